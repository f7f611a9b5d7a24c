// The queue of runs that workers share (ciku-cli queue add, queue status, worker): a run added in
// state queued with its domains pending, and the steps by which any number of worker processes,
// on one machine or many sharing a team library, take its domains one at a time.
//
// A worker claims a domain in one short transaction (on PostgreSQL the claim skips domains that
// another worker's claim holds locked; on the embedded file transactions run one after another),
// which marks it working under a lease: lease_until, in milliseconds since 1970 by the database's
// own clock, so machines whose clocks differ agree on when a lease has run out. The worker renews
// the lease while it works, stores the domain's rows only while its claim holds, and ends the
// domain done, failed or blocked, or gives it back pending when it is stopped. A domain whose
// lease ran out (its worker was killed or lost the library) is claimed again: the rows of the lost
// attempt are removed in the claim's own transaction, and each claim counts one more attempt, so
// a worker that comes back after losing its claim can no longer store or finish anything.
//
// Queue runs carry "queue" in runs.worker: no single process owns them. A run is done once none
// of its domains is pending or working; when some ended blocked it ends stopped instead, so that
// `rank-words --resume RUN` can collect those again.
//
// Plain SQL over keyword_library's statements and transactions. Any thread may call any function
// at once (the library serialises them). Texts are GBK.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "library/keyword_library.h"
#include "library/run_store.h"

namespace ciku
{

// runs.worker of a queue run.
inline constexpr std::string_view queue_run_worker = "queue";

// The domains a queue run takes from the entries of queue add (imports first, then the typed
// ones): blank entries are left out, and so is an entry whose domain (domain_key) came earlier,
// since two places of one run holding one domain would share, and lose, each other's rows.
std::vector<std::string> queueable_domains(const std::vector<std::string>& entries);

// Records a run of site in state queued, started at now, with domains as its pending queue; its
// id, or nothing when the library refused it (error: why, GBK).
std::optional<int64_t> queue_run(keyword_library& library, std::string_view site,
                                 const std::vector<std::string>& domains, const std::string& now,
                                 std::string* error = nullptr);

// A domain held by one worker's claim.
struct domain_claim {
    int64_t run_id = 0;
    int64_t position = 0;
    std::string domain;  // as queued
    std::string site;    // 'a', 'b' or 'c'
    std::string worker;  // the worker that holds it (run_domains.worker)
    int64_t attempt = 0; // this claim's attempt: 1 for the domain's first
};

struct claim_result {
    bool ok = false;                   // false: the library refused the claim (error: why)
    std::optional<domain_claim> claim; // none: no domain is pending for this worker
    std::string error;                 // GBK
};

// Claims the next pending domain (queue order: oldest run first, then its positions) of any
// queued or running queue run, of site when it is not empty. Pending: state pending, or working
// under a lease that has run out. The domain is marked working for worker with a lease of lease
// from now, its attempt counted; rows of an earlier attempt are removed first. A queued run turns
// running, started at now. The claim stops at once, claiming nothing, when stop is requested.
claim_result claim_queued_domain(keyword_library& library, std::string_view site,
                                 const std::string& worker, std::chrono::milliseconds lease,
                                 const std::string& now, std::stop_token stop = {});

// What became of a step on a claimed domain.
enum class claim_step {
    done,   // the claim held and the step was taken
    lost,   // the claim no longer holds: another worker has claimed the domain again
    failed, // the library refused (or could not be reached); nothing changed
};

// Moves the lease on to lease from now, while the claim holds.
claim_step renew_lease(keyword_library& library, const domain_claim& claim,
                       std::chrono::milliseconds lease);

// Ends the claimed domain with its outcome (done, failed or blocked), the rows stored and the
// result pages read; when it was the run's last unfinished domain, the run ends too, at now.
claim_step finish_claimed_domain(keyword_library& library, const domain_claim& claim,
                                 domain_state state, int64_t rows, int64_t pages,
                                 const std::string& reason, const std::string& now);

// Gives the claimed domain back: pending again, its rows of this attempt removed.
claim_step release_claimed_domain(keyword_library& library, const domain_claim& claim);

// Stores one row of the claimed domain, as keyword_library::store_row would, in a transaction
// that first checks that the claim still holds (on PostgreSQL with the domain's row locked
// against a new claim until the row is in). lost: the claim no longer holds (nothing stored).
claim_step store_claimed_row(keyword_library& library, const domain_claim& claim,
                             const rank_word_row& row, row_form form, const row_origin& origin,
                             std::stop_token stop = {}, std::string* error = nullptr);

// One line of queue status.
struct queue_line {
    int64_t run_id = 0;
    std::string site; // 'a', 'b' or 'c'
    run_state state = run_state::queued;
    int64_t pending = 0; // pending, and working under a lease that has run out
    int64_t working = 0;
    int64_t done = 0, failed = 0, blocked = 0;
    int64_t rows = 0; // rows stored so far: of the finished domains and the ones under way
};

// The queue runs, oldest first; with run, that run alone (whether queued or not). Nothing when
// the library refused the queries.
std::optional<std::vector<queue_line>> queue_status(keyword_library& library,
                                                    std::optional<int64_t> run = std::nullopt);

} // namespace ciku
