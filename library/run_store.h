// The record of rank-word runs in the library (schema 2): a row of runs per run, its domain
// queue in run_domains, and the lookups that resume a run and compare runs. Plain SQL over
// keyword_library's statements and transactions, so that another database can stand behind
// the same functions.
//
// Any thread may call any function at once (the library serialises them). Texts are GBK.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ciku
{

class keyword_library;

enum class run_state { queued, running, done, stopped };
enum class domain_state { pending, working, done, failed, blocked };

// The texts the tables hold for the states ("queued", "pending", ...).
std::string_view state_text(run_state state);
std::string_view state_text(domain_state state);
std::optional<run_state> run_state_from_text(std::string_view text);
// A run's state as the lists show it: 排队中, 进行中, 完成, 已停止.
std::string run_state_caption(run_state state);

// How a domain is compared across runs: its host as url_host gives it, lower-cased
// ("http://WWW.A.com/x" gives "www.a.com"; "www.a.com" and "a.com" stay different).
std::string domain_key(std::string_view domain_text);

// This process, as runs.worker names it: host name and process id.
std::string this_worker();

struct run_info {
    int64_t id = 0;
    std::string site; // 'a', 'b' or 'c'
    std::string started, ended;
    run_state state = run_state::running;
    std::string worker;
};

struct run_domain {
    int64_t position = 0; // 1-based place in the run's queue
    std::string domain;   // as queued (typed or imported)
    domain_state state = domain_state::pending;
};

// Records a new run of site in state running, started at started, with domains as its pending
// queue; its id, or nothing when the library refused it.
std::optional<int64_t> record_run(keyword_library& library, std::string_view site,
                                  const std::vector<std::string>& domains,
                                  const std::string& started);

// Marks the domain at position working. When it was cut off before (working, failed or blocked
// in an earlier attempt), its rows of this run are removed in the same transaction, so
// collecting it again stores each row once.
bool start_run_domain(keyword_library& library, int64_t run_id, const run_domain& domain);

// Marks the domain at position with its outcome: state, rows stored, result pages read, reason.
bool finish_run_domain(keyword_library& library, int64_t run_id, int64_t position,
                       domain_state state, int64_t rows, int64_t pages, const std::string& reason);

// Ends a run that is still running: state done or stopped, ended at ended. A run that has
// already ended keeps its state (a stop that comes after the run's own end changes nothing).
bool finish_run(keyword_library& library, int64_t run_id, run_state state,
                const std::string& ended);

// Puts a run that is to be resumed back into state running under this process.
bool reopen_run(keyword_library& library, int64_t run_id);

// Runs left running by a process of this host that no longer exists (killed, crashed) count as
// stopped: they are marked so.
void settle_abandoned_runs(keyword_library& library);

std::optional<run_info> find_run(keyword_library& library, int64_t run_id);
// The latest stopped run of site, after settling abandoned ones.
std::optional<int64_t> latest_stopped_run(keyword_library& library, std::string_view site);
// The run's domains not yet done, in queue order.
std::vector<run_domain> unfinished_domains(keyword_library& library, int64_t run_id);

} // namespace ciku
