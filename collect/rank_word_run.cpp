/*
 * Maps each rank-word site to its library code, network entry and collector, and runs a rank-word
 * run's start, resume and stop for one controlling thread. A collect or resume click first
 * prepares the article folder and domain_list on that thread. start_worker then hands m_slot a
 * body that, on the run's own thread, builds the view, web client, network setup and pacer, fills
 * a run_context around the shared run_record, calls the collector and records the run's end.
 * m_slot alone decides whether a run is busy, so a refused click changes nothing.
 */
#include "collect/rank_word_run.h"

#include "collect/rank_word_steps.h"
#include "library/keyword_library.h"
#include "mining/network_route.h"
#include "net/web_client.h"
#include "run/folders.h"
#include "text/gbk_text.h"

namespace ciku
{
// Any value other than B or C, none included, gets site A's entry, so every run has a network
// entry.
network_site network_site_of(rank_word_site site)
{
    switch (site) {
    case rank_word_site::site_b:
        return network_site::site_b;
    case rank_word_site::site_c:
        return network_site::site_c;
    default:
        return network_site::site_a;
    }
}

std::string site_code(rank_word_site site)
{
    switch (site) {
    case rank_word_site::site_a:
        return "a";
    case rank_word_site::site_b:
        return "b";
    case rank_word_site::site_c:
        return "c";
    case rank_word_site::none:
        break;
    }
    // none yields an empty code, which site_of_code maps back to none.
    return {};
}

rank_word_site site_of_code(std::string_view code)
{
    // Only exact lower-case codes match: "A" or " a" give none.
    return code == "a"   ? rank_word_site::site_a
           : code == "b" ? rank_word_site::site_b
           : code == "c" ? rank_word_site::site_c
                         : rank_word_site::none;
}

collector_body collector_of(rank_word_site site)
{
    switch (site) {
    case rank_word_site::site_a:
        return collect_site_a;
    case rank_word_site::site_b:
        return collect_site_b;
    case rank_word_site::site_c:
        return collect_site_c;
    case rank_word_site::none:
        break;
    }
    // A null collector makes start_rank_word_run do its folder and list work but start no worker.
    return nullptr;
}

rank_word_runs::rank_word_runs(setup s, view_factory make_view)
    : m_setup(std::move(s)), m_make_view(std::move(make_view))
{
}

bool rank_word_runs::start_rank_word_run(rank_word_site site, bool articles_ticked,
                                         const std::string& domain_text,
                                         std::function<void()> on_finished)
{
    // Checked before anything else, so a click during a run makes no folder and appends no domain.
    if (m_slot.busy())
        return false;

    const collector_body collector = collector_of(site);

    // The folder and the typed domain come first; the worker then finds both in place.
    if (articles_ticked) {
        // A host that gives no usable file name makes no folder; the run still starts.
        if (auto folder = safe_file_name(url_host(domain_text))) {
            std::string path = (m_setup.home / *folder).string();
            make_folder_path(path);
        }
    }
    // Empty text appends nothing; the run then collects whatever the list already holds.
    if (!domain_text.empty())
        m_setup.domains->append(domain_text);

    // Site none still returns true: the click did its setup, only without a worker.
    if (!collector)
        return true;
    // A fresh record for each run; the worker body shares it through the shared_ptr it captures.
    auto record = std::make_shared<run_record>();
    record->site = site;
    return start_worker(collector, std::move(record), std::move(on_finished));
}

std::optional<int64_t> rank_word_runs::resumable_run(rank_word_site site)
{
    if (!m_setup.library || !m_setup.library->is_open() || site == rank_word_site::none)
        return std::nullopt;
    return latest_stopped_run(*m_setup.library, site_code(site));
}

rank_word_runs::resume_result
rank_word_runs::resume_rank_word_run(rank_word_site site, bool articles_ticked,
                                     std::optional<int64_t> run_id,
                                     std::function<void()> on_finished)
{
    (void)articles_ticked; // the rows' articles follow the articles box as the run reads it
    if (m_slot.busy())
        return resume_result::busy;
    const collector_body collector = collector_of(site);
    if (!collector)
        return resume_result::no_run;
    // Checked after the collector, so site none gives no_run even when the library is closed.
    if (!m_setup.library || !m_setup.library->is_open())
        return resume_result::no_library;
    keyword_library& library = *m_setup.library;

    // Settled first, so a run left running by an ended process is not taken below as a live one.
    settle_abandoned_runs(library);
    if (!run_id)
        run_id = latest_stopped_run(library, site_code(site));
    if (!run_id)
        return resume_result::no_run;
    const std::optional<run_info> run = find_run(library, *run_id);
    if (!run)
        return resume_result::no_run;
    // A run still running belongs to a live process (abandoned ones were settled above), and a
    // queued one to the workers.
    if (run->site != site_code(site) || run->state == run_state::running ||
        run->state == run_state::queued)
        return resume_result::not_resumable;

    auto record = std::make_shared<run_record>();
    record->site = site;
    record->resuming = true;
    // Checked before reopen_run, so a run with nothing left keeps its stopped state.
    record->queue = unfinished_domains(library, *run_id);
    if (record->queue.empty())
        return resume_result::nothing_left;
    if (!reopen_run(library, *run_id))
        return resume_result::no_library;
    record->run_id = *run_id;

    // The list is replaced with exactly the unfinished domains, because show_progress divides by
    // the list's size.
    m_setup.domains->update([&](std::vector<std::string>& entries) {
        entries.clear();
        for (const run_domain& domain : record->queue)
            entries.push_back(domain.domain);
    });
    return start_worker(collector, std::move(record), std::move(on_finished))
               ? resume_result::started
               : resume_result::busy;
}

bool rank_word_runs::start_worker(collector_body collector, std::shared_ptr<run_record> record,
                                  std::function<void()> on_finished)
{
    return m_slot.start(
        [this, collector, record, network = m_setup.network](run_guard& guard) {
            auto view = m_make_view(guard);
            web_client web(guard.token());
            const network_site site = network_site_of(record->site);
            // Its result is kept in network_start and told later, once the collector's
            // report_scope has a reporter.
            const network_setup network_start = prepare_network(web, network.get(), site);
            auto pace =
                m_setup.make_pacer ? m_setup.make_pacer() : std::make_unique<system_pacer>();
            run_context context{*view, web,   m_setup.library, *m_setup.domains,
                                guard, *pace, m_setup.home,    m_setup.hosts};
            if (m_setup.clock)
                context.clock = m_setup.clock;
            context.record = record.get();
            context.network = network.get();
            context.site = site;
            context.network_start = network_start;
            collector(context);
            // Runs after the collector returns, a stopped run included.
            end_recorded_run(context);
        },
        std::move(on_finished));
}

bool rank_word_runs::stop_rank_word_run()
{
    // Nothing is cleared when the slot had no run to stop.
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
