#include "collect/rank_word_run.h"

#include "mining/network_route.h"
#include "net/web_client.h"
#include "run/folders.h"
#include "text/gbk_text.h"

namespace ciku
{

rank_word_runs::rank_word_runs(setup s, view_factory make_view)
    : m_setup(std::move(s)), m_make_view(std::move(make_view))
{
}

bool rank_word_runs::start_rank_word_run(rank_word_site site, bool articles_ticked,
                                         const std::string& domain_text,
                                         std::function<void()> on_finished)
{
    if (m_slot.busy())
        return false;

    void (*collector)(run_context&) = nullptr;
    network_site network_of_site = network_site::site_a;
    switch (site) {
    case rank_word_site::site_a:
        collector = collect_site_a;
        break;
    case rank_word_site::site_b:
        collector = collect_site_b;
        network_of_site = network_site::site_b;
        break;
    case rank_word_site::site_c:
        collector = collect_site_c;
        network_of_site = network_site::site_c;
        break;
    case rank_word_site::none:
        break;
    }

    // The folder and the typed domain come first; the worker then finds both in place.
    if (articles_ticked) {
        if (auto folder = safe_file_name(url_host(domain_text))) {
            std::string path = (m_setup.home / *folder).string();
            make_folder_path(path);
        }
    }
    if (!domain_text.empty())
        m_setup.domains->append(domain_text);

    if (!collector)
        return true;
    return m_slot.start(
        [this, collector, network = m_setup.network, network_of_site](run_guard& guard) {
            auto view = m_make_view(guard);
            web_client web(guard.token());
            prepare_network(web, network.get(), network_of_site, *view);
            auto pace =
                m_setup.make_pacer ? m_setup.make_pacer() : std::make_unique<system_pacer>();
            run_context context{*view, web,   m_setup.library, *m_setup.domains,
                                guard, *pace, m_setup.home,    m_setup.hosts};
            context.network = network.get();
            context.site = network_of_site;
            collector(context);
        },
        std::move(on_finished));
}

bool rank_word_runs::stop_rank_word_run()
{
    if (!m_slot.stop())
        return false;
    m_setup.domains->clear();
    return true;
}

void rank_word_runs::set_network(std::shared_ptr<network_plan> plan)
{
    m_setup.network = std::move(plan);
}

bool rank_word_runs::running() const
{
    return m_slot.running();
}

bool rank_word_runs::wait_for(std::chrono::milliseconds timeout) const
{
    return m_slot.wait_for(timeout);
}

} // namespace ciku
