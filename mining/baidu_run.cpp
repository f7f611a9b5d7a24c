/*
 * Runs Baidu collection on a worker held by m_slot: start_baidu_run gives the slot a body that
 * builds the view and a web client tied to the run's stop token, sets the client up from the
 * network plan and calls collect_baidu, while stop, running and wait_for just forward to the slot.
 */
#include "mining/baidu_run.h"

#include "mining/network_route.h"
#include "net/web_client.h"

namespace ciku
{

baidu_runs::baidu_runs(site_hosts hosts, view_factory make_view, std::filesystem::path home)
    : m_hosts(std::move(hosts)), m_make_view(std::move(make_view)), m_home(std::move(home))
{
}

bool baidu_runs::start_baidu_run(std::function<void()> on_finished)
{
    return m_slot.start(
        [this, network = m_network](run_guard& guard) {
            auto view = m_make_view(guard);
            web_client web(guard.token());
            // One keyword a run: the run takes the plan's next proxy.
            baidu_context context{*view,  web,
                                  guard,  m_hosts,
                                  m_home, prepare_network(web, network.get(), network_site::baidu)};
            collect_baidu(context);
        },
        std::move(on_finished));
}

bool baidu_runs::stop_baidu_run()
{
    return m_slot.stop();
}

void baidu_runs::set_network(std::shared_ptr<network_plan> plan)
{
    m_network = std::move(plan);
}

bool baidu_runs::running() const
{
    return m_slot.running();
}

bool baidu_runs::wait_for(std::chrono::milliseconds timeout) const
{
    return m_slot.wait_for(timeout);
}

} // namespace ciku
