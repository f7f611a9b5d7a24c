// Rank-word runs: the three collectors, and the start and stop that the collect and stop
// buttons trigger around them. The window and ciku-cli both drive runs through rank_word_runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/keyword_library.h"
#include "library/run_queue.h"
#include "library/run_store.h"
#include "mining/network_route.h"

#include "run/domain_list.h"
#include "run/network_plan.h"
#include "run/pacing.h"
#include "run/reasons.h"
#include "run/run_guard.h"
#include "run/run_slot.h"
#include "run/run_view.h"
#include "run/settings.h"
#include "text/time_text.h"

namespace ciku
{

class keyword_library;
class web_client;

enum class rank_word_site { none, site_a, site_b, site_c };
// The site's code in the library's site columns: "a", "b", "c" (empty for none).
std::string site_code(rank_word_site site);
// The site of a code as site_code writes it; none for any other text.
rank_word_site site_of_code(std::string_view code);
// The site's entry of the network plan (its proxy and cookie file); site A's for none.
network_site network_site_of(rank_word_site site);

// The record a storing run keeps of itself in the library (runs, run_domains, and the origin of
// each stored row). Made by rank_word_runs for each run; the collector's steps fill it on the run's
// thread.
struct run_record {
    rank_word_site site = rank_word_site::none;
    // A resumed run: its domains not yet done, in queue order; the run's domains then come from
    // here instead of domain_list, and the domain box is not checked.
    bool resuming = false;
    std::vector<run_domain> queue;
    int64_t run_id = 0; // 0 until the run is recorded (never, when it does not store)
    size_t domains_total = 0, domains_finished = 0;

    // The domain being collected.
    int64_t position = 0;
    row_origin origin;
    int64_t rows = 0, pages = 0;
    domain_state outcome = domain_state::done;
    std::string reason;

    // A queue worker's domain (collect/queue_worker.h): the claim that holds it. Its claim has
    // already marked it working, its rows are stored only while the claim holds, and the
    // worker, not the collector, ends the domain and leaves the run to the queue.
    const domain_claim* claim = nullptr;
    // Set once the claim turned out lost (another worker has claimed the domain again): the
    // run is then stopped and the domain left to that worker. Any thread.
    std::atomic<bool> claim_lost{false};
};

// What a collector works with; all of it the run's own or shared and thread-safe.
struct run_context {
    run_view& view;
    web_client& web;
    keyword_library* library; // the program's library (may be closed); null: no store at all
    domain_list& domains;
    run_guard& guard;
    pacer& pace;
    std::filesystem::path home;
    site_hosts hosts;
    run_record* record = nullptr; // null: nothing recorded (tests that drive a collector alone)
    // Time allowed for matching the row pattern over one page; a page whose search runs
    // longer yields the rows found so far.
    std::chrono::milliseconds match_budget{4000};
    // The time a stored row is stamped with; tests fix it.
    std::function<date_time()> clock = local_now;
    // The kind of run for the log ("rank-words", or "worker" for a queue worker).
    std::string run_kind = "rank-words";
    // The run's reporter of reasons and progress; a collector makes its own when none is set.
    run_report* report = nullptr;
    // The proxies and cookie file of the run's site; null: direct, no cookie file.
    network_plan* network = nullptr;
    network_site site = network_site::site_a;
    // What setting the client up came to (a cookie file that could not be loaded is told once
    // the run has its reporter).
    network_setup network_start = {};
};

// The bodies of the rank-word workers.
void collect_site_a(run_context& context);
void collect_site_b(run_context& context);
void collect_site_c(run_context& context);
// The body that collects for site; null for none.
using collector_body = void (*)(run_context&);
collector_body collector_of(rank_word_site site);

// Starts a rank-word run on its worker and stops it: what the collect and stop buttons do.
// Called from one controlling thread (the window thread, or ciku-cli's main thread).
class rank_word_runs
{
public:
    // Makes the view a run talks to; the view honours the run's guard (run/run_view.h).
    using view_factory = std::function<std::unique_ptr<run_view>(run_guard& guard)>;
    using pacer_factory = std::function<std::unique_ptr<pacer>()>;

    struct setup {
        keyword_library* library = nullptr;
        domain_list* domains = nullptr;
        std::filesystem::path home;
        site_hosts hosts;
        pacer_factory make_pacer;              // empty: system_pacer
        std::function<date_time()> clock;      // empty: the local time
        std::shared_ptr<network_plan> network; // null: every request direct
    };

    rank_word_runs(setup s, view_factory make_view);

    // The collect click: starts the worker of site (none: no worker), makes the article folder
    // when articles_ticked, appends domain_text when it is not empty. A click while a run is
    // working on the queue is ignored as a whole: false, nothing done. on_finished is called
    // on the worker when its run has ended (it must not wait for the controlling thread).
    bool start_rank_word_run(rank_word_site site, bool articles_ticked,
                             const std::string& domain_text,
                             std::function<void()> on_finished = {});

    // The resume click: continues run_id, or the latest stopped run of site, with the domains it
    // has not finished, as the collect click would with them in domain_list (which they
    // replace). A domain that was cut off loses its rows of that run before it is collected
    // again. Nothing is started when a run is working, the library is closed, the run is not
    // of site, another live process runs it, or it has nothing left to collect.
    enum class resume_result { started, busy, no_library, no_run, not_resumable, nothing_left };
    resume_result resume_rank_word_run(rank_word_site site, bool articles_ticked,
                                       std::optional<int64_t> run_id = std::nullopt,
                                       std::function<void()> on_finished = {});
    // The run a resume click would continue: the latest stopped run of site; none when the
    // library is closed or has no such run.
    std::optional<int64_t> resumable_run(rank_word_site site);
    // The stop click: false when no run was ever started (then nothing changes). Otherwise the
    // run is stopped and domain_list emptied; the caller then enables 编辑框_域名 and 按钮_采集.
    bool stop_rank_word_run();
    bool running() const;
    bool wait_for(std::chrono::milliseconds timeout) const;
    // The plan the next runs go out by (a run keeps the plan it started with).
    void set_network(std::shared_ptr<network_plan> plan);

private:
    bool start_worker(void (*collector)(run_context&), std::shared_ptr<run_record> record,
                      std::function<void()> on_finished);

    setup m_setup;
    view_factory m_make_view;
    run_slot m_slot;
};

} // namespace ciku
