// A queue worker (ciku-cli worker): takes the domains of queued runs (library/run_queue.h) one at
// a time and collects each exactly as a rank-word run of its run's site collects a domain (the
// pauses, the sites' notices, the articles, the reasons, logged with run kind "worker"), storing
// its rows only while its claim holds. Several workers, in one process or many, on one machine or
// many, share one queue: each domain is collected by one of them, and no row is stored twice.
//
// While a domain is collected a second thread renews its lease every third of the lease. A claim
// found lost (the lease ran out and another worker claimed the domain again) stops that domain's
// collection at once and leaves the domain to the other worker. A stop of the worker gives its
// domain back, pending again without the rows it stored.
//
// run_queue_worker runs on the calling thread until the worker ends; stop may be requested from
// any thread. The library is the worker's own or shared; views are made on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "collect/rank_word_run.h"

namespace ciku
{

// A domain the worker ended.
struct worked_domain {
    int64_t run_id = 0;
    std::string site; // 'a', 'b' or 'c'
    std::string domain;
    domain_state state = domain_state::done; // done, failed or blocked
    int64_t rows = 0;                        // rows stored
    int64_t pages = 0;                       // result pages read
};

struct queue_worker_setup {
    keyword_library* library = nullptr;
    std::filesystem::path home;
    site_hosts hosts;
    rank_word_site site = rank_word_site::none; // none: the domains of any site
    std::string worker;                         // run_domains.worker; empty: this_worker()
    std::chrono::milliseconds lease{std::chrono::seconds(120)};
    bool articles = false;
    bool once = false; // end after one domain
    bool wait = false; // keep looking at a queue with nothing pending, every poll
    std::chrono::milliseconds poll{std::chrono::seconds(1)};
    std::function<std::unique_ptr<pacer>()> make_pacer; // empty: system_pacer
    std::function<date_time()> clock;                   // empty: the local time
    std::shared_ptr<network_plan> network;              // null: every request direct
    // The view a domain's run talks to, made for that run's guard; it gets the run's labels,
    // messages, reasons and progress. The worker itself answers the domain box (the claimed
    // domain), the store box (ticked) and the articles box, and keeps the list (rows are in the
    // library; a worker's list is never shown).
    std::function<std::unique_ptr<run_view>(run_guard& guard)> make_view;
    // Called on the worker's thread after each domain it ended (not one given back or lost).
    std::function<void(const worked_domain&)> on_domain;
};

enum class worker_end {
    drained,        // nothing pending for the worker (and no wait)
    once,           // one domain taken, as asked
    blocked,        // a site refused the worker: it takes no more domains
    stopped,        // the worker was stopped; its domain, if any, went back to pending
    library_failed, // the library refused the queue's statements or could not be reached
};

// Works the queue until the worker ends. why (UTF-8) says what failed with library_failed.
worker_end run_queue_worker(const queue_worker_setup& setup, std::stop_token stop,
                            std::string& why);

} // namespace ciku
