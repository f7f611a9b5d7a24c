// A queue worker (see queue_worker.h).
#include "collect/queue_worker.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "mining/network_route.h"
#include "net/web_client.h"
#include "run/folders.h"
#include "text/charset.h"
#include "text/gbk_text.h"

namespace ciku
{
namespace
{

std::string now_text()
{
    return time_to_text(std::nullopt, time_style::dashes);
}

// Waits for the given time, or less when stop is requested meanwhile; false then.
bool wait_or_stop(std::chrono::milliseconds time, std::stop_token stop)
{
    std::mutex mutex;
    std::unique_lock lock(mutex);
    std::condition_variable_any().wait_for(lock, stop, time, [] { return false; });
    return !stop.stop_requested();
}

// The queue's steps are short transactions. One that the library refuses for a passing reason
// (a lock it gave up waiting for, a deadlock the server broke, a moment without the server) is
// tried again after each of these pauses before the worker gives up.
constexpr std::chrono::milliseconds retry_pauses[] = {std::chrono::milliseconds(250),
                                                      std::chrono::seconds(2)};

// Runs step until it succeeds (succeeded(result)), the pauses are spent or stop is requested.
template <class Step, class Succeeded>
auto with_retries(Step step, Succeeded succeeded, std::stop_token stop)
{
    auto result = step();
    for (const auto pause : retry_pauses) {
        if (succeeded(result) || !wait_or_stop(pause, stop))
            break;
        result = step();
    }
    return result;
}

claim_step step_with_retries(const std::function<claim_step()>& step, std::stop_token stop)
{
    return with_retries(
        step, [](claim_step s) { return s != claim_step::failed; }, std::move(stop));
}

// The view of one claimed domain's run: the boxes as a worker has them, the list kept to itself
// (its rows are in the library), everything else passed on to the worker's own view.
class domain_view final : public run_view
{
public:
    domain_view(run_view& target, const run_guard& guard, std::string domain, bool articles)
        : m_target(target), m_guard(guard), m_domain(std::move(domain)), m_articles(articles)
    {
    }

    std::string text(control_id box) override
    {
        return box == control_id::domain_box ? m_domain : m_target.text(box);
    }
    bool ticked(control_id box) override
    {
        if (box == control_id::store_box)
            return true;
        if (box == control_id::articles_box)
            return m_articles;
        return m_target.ticked(box);
    }
    void set_enabled(control_id, bool) override {}
    void set_caption(control_id label, const std::string& text) override
    {
        m_target.set_caption(label, text);
    }
    void set_focus(control_id) override {}
    void clear_list(list_id, bool) override { m_rows = 0; }
    void add_column(list_id, const std::string&, int) override {}
    int append_row(list_id) override { return m_guard.stop_requested() ? -1 : m_rows++; }
    void set_row(list_id, int, const std::vector<std::string>&) override {}
    void append_rows(list_id, std::vector<std::vector<std::string>>) override {}
    void fit_columns(list_id) override {}
    void message(const std::string& text, const std::string& caption) override
    {
        m_target.message(text, caption);
    }
    void browse(const std::string& url) override { m_target.browse(url); }
    void report_reason(reason_code code, const std::string& text,
                       const std::string& address) override
    {
        m_target.report_reason(code, text, address);
    }
    void report_progress(const run_progress& progress) override
    {
        m_target.report_progress(progress);
    }

private:
    run_view& m_target;
    const run_guard& m_guard;
    std::string m_domain;
    bool m_articles;
    int m_rows = 0;
};

// What became of one claimed domain.
enum class domain_end { finished, blocked, lost, stopped, library_failed };

class queue_worker
{
public:
    queue_worker(const queue_worker_setup& setup, std::stop_token stop)
        : m_setup(setup), m_stop(std::move(stop)),
          m_worker(setup.worker.empty() ? this_worker() : setup.worker)
    {
    }

    worker_end run(std::string& why);

private:
    domain_end collect(const domain_claim& claim, std::string& why);
    // Pending again; when even that fails, its lease runs out and another worker takes it.
    void give_back(const domain_claim& claim)
    {
        step_with_retries([&] { return release_claimed_domain(*m_setup.library, claim); }, {});
    }
    domain_end end_domain(const domain_claim& claim, const run_record& record, std::string& why);

    const queue_worker_setup& m_setup;
    std::stop_token m_stop;
    std::string m_worker;
};

worker_end queue_worker::run(std::string& why)
{
    const std::string site = site_code(m_setup.site);
    while (true) {
        if (m_stop.stop_requested())
            return worker_end::stopped;
        claim_result claimed = with_retries(
            [&] {
                return claim_queued_domain(*m_setup.library, site, m_worker, m_setup.lease,
                                           now_text(), m_stop);
            },
            [](const claim_result& result) { return result.ok; }, m_stop);
        if (m_stop.stop_requested()) {
            if (claimed.claim)
                give_back(*claimed.claim);
            return worker_end::stopped;
        }
        if (!claimed.ok) {
            why = "the library refused the queue: " + gbk_to_utf8(claimed.error);
            return worker_end::library_failed;
        }
        if (!claimed.claim) {
            if (!m_setup.wait)
                return worker_end::drained;
            if (!wait_or_stop(m_setup.poll, m_stop))
                return worker_end::stopped;
            continue;
        }
        switch (collect(*claimed.claim, why)) {
        case domain_end::finished:
        case domain_end::lost:
            break;
        case domain_end::blocked:
            return worker_end::blocked;
        case domain_end::stopped:
            return worker_end::stopped;
        case domain_end::library_failed:
            return worker_end::library_failed;
        }
        if (m_setup.once)
            return worker_end::once;
    }
}

domain_end queue_worker::collect(const domain_claim& claim, std::string& why)
{
    const rank_word_site site = site_of_code(claim.site);
    run_guard guard;
    // The worker's stop is the stop button of the domain's run.
    const std::stop_callback stop_run(m_stop, [&guard] { guard.request_stop(); });

    run_record record;
    record.site = site;
    record.resuming = true;
    record.queue = {run_domain{claim.position, claim.domain, domain_state::working}};
    record.run_id = claim.run_id;
    record.claim = &claim;
    domain_list domains;
    domains.append(claim.domain);

    const collector_body collector = collector_of(site);
    if (!collector) {
        // A run of no site this program knows: it fails here rather than in a loop of claims.
        record.outcome = domain_state::failed;
        record.reason = "unknown site " + claim.site;
        return end_domain(claim, record, why);
    }
    if (m_setup.articles) {
        if (auto folder = safe_file_name(url_host(claim.domain))) {
            std::string path = (m_setup.home / *folder).string();
            make_folder_path(path);
        }
    }

    {
        auto target = m_setup.make_view(guard);
        domain_view view(*target, guard, claim.domain, m_setup.articles);
        web_client web(guard.token());
        // Each domain goes out by the next proxy of a proxy list, as a run's next domain does.
        const network_setup network_start =
            prepare_network(web, m_setup.network.get(), network_site_of(site));
        auto pace = m_setup.make_pacer ? m_setup.make_pacer() : std::make_unique<system_pacer>();
        run_context context{view,  web,   m_setup.library, domains,
                            guard, *pace, m_setup.home,    m_setup.hosts};
        context.record = &record;
        context.run_kind = "worker";
        context.network = m_setup.network.get();
        context.site = network_site_of(site);
        context.network_start = network_start;
        if (m_setup.clock)
            context.clock = m_setup.clock;

        // The lease is renewed at a third of its length, so two renewals can fail before it
        // runs out.
        const auto every = std::max(m_setup.lease / 3, std::chrono::milliseconds(1));
        std::jthread renewal([&](std::stop_token done) {
            while (wait_or_stop(every, done)) {
                if (renew_lease(*m_setup.library, claim, m_setup.lease) == claim_step::lost) {
                    record.claim_lost = true;
                    guard.request_stop();
                    return;
                }
            }
        });
        try {
            collector(context);
        } catch (const std::exception& failure) {
            // A run never takes the worker down: the domain goes back, as after a stop.
            guard.request_stop();
            why = failure.what();
        }
        renewal.request_stop();
    }

    if (record.claim_lost)
        return domain_end::lost;
    if (guard.stop_requested()) {
        give_back(claim);
        return m_stop.stop_requested() || why.empty() ? domain_end::stopped
                                                      : domain_end::library_failed;
    }
    return end_domain(claim, record, why);
}

domain_end queue_worker::end_domain(const domain_claim& claim, const run_record& record,
                                    std::string& why)
{
    // Ended even while the worker is being stopped: the domain has been collected.
    const claim_step finished = step_with_retries(
        [&] {
            return finish_claimed_domain(*m_setup.library, claim, record.outcome, record.rows,
                                         record.pages, record.reason, now_text());
        },
        {});
    switch (finished) {
    case claim_step::lost:
        return domain_end::lost;
    case claim_step::failed:
        why = "the library refused the end of domain " + gbk_to_utf8(claim.domain) + " of run " +
              std::to_string(claim.run_id);
        return domain_end::library_failed;
    case claim_step::done:
        break;
    }
    if (m_setup.on_domain)
        m_setup.on_domain(
            {claim.run_id, claim.site, claim.domain, record.outcome, record.rows, record.pages});
    return record.outcome == domain_state::blocked ? domain_end::blocked : domain_end::finished;
}

} // namespace

worker_end run_queue_worker(const queue_worker_setup& setup, std::stop_token stop, std::string& why)
{
    return queue_worker(setup, std::move(stop)).run(why);
}

} // namespace ciku
