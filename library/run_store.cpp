// The record of rank-word runs (see run_store.h).
#include "library/run_store.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "library/keyword_library.h"
#include "library/sql_text.h"
#include "text/charset.h"
#include "text/gbk_text.h"

namespace ciku
{
namespace
{

// Indexed by the enumerator's value, so this order must match run_state's declaration (queued 0 to
// stopped 3); the domain texts likewise match domain_state.
constexpr std::array<std::string_view, 4> run_state_texts{"queued", "running", "done", "stopped"};
constexpr std::array<std::string_view, 5> domain_state_texts{"pending", "working", "done", "failed",
                                                             "blocked"};

// A text that matches no entry gives nothing; callers choose the state to assume.
std::optional<domain_state> domain_state_from_text(std::string_view text)
{
    for (size_t i = 0; i < domain_state_texts.size(); ++i)
        if (domain_state_texts[i] == text)
            return static_cast<domain_state>(i);
    return std::nullopt;
}

std::string host_name()
{
    char name[256] = {};
    // The buffer is zeroed and one byte is kept back, so the name is terminated even when
    // gethostname truncates it; on failure "localhost" stands in.
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

// False only when worker names a process of this host that no longer exists.
bool worker_may_be_alive(const std::string& worker)
{
    // The last colon splits host from process id, as this_worker writes them. A worker of another
    // host, or one with no colon, cannot be checked here and counts as alive.
    const size_t colon = worker.rfind(':');
    if (colon == std::string::npos || worker.substr(0, colon) != host_name())
        return true;
    // A part that is not a positive number (sql_integer gives 0) also counts as alive.
    const int64_t pid = sql_integer(std::string_view(worker).substr(colon + 1));
    if (pid <= 0)
        return true;
    // Signal 0 sends nothing and only checks the process. EPERM means it exists under another
    // user, so only ESRCH counts as gone.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

std::string_view state_text(run_state state)
{
    // The state must be one of the declared enumerators; the value indexes the table directly.
    return run_state_texts[static_cast<size_t>(state)];
}

std::string_view state_text(domain_state state)
{
    return domain_state_texts[static_cast<size_t>(state)];
}

std::optional<run_state> run_state_from_text(std::string_view text)
{
    for (size_t i = 0; i < run_state_texts.size(); ++i)
        if (run_state_texts[i] == text)
            return static_cast<run_state>(i);
    return std::nullopt;
}

std::string run_state_caption(run_state state)
{
    switch (state) {
    case run_state::queued:
        return CIKU_GBK("排队中");
    case run_state::running:
        return CIKU_GBK("进行中");
    case run_state::done:
        return CIKU_GBK("完成");
    case run_state::stopped:
        return CIKU_GBK("已停止");
    }
    // Reached only by a value outside the enumerators, since the switch returns for each one.
    return {};
}

std::string domain_key(std::string_view domain_text)
{
    return ascii_lower(url_host(strip_blanks(domain_text)));
}

std::string this_worker()
{
    // The form worker_may_be_alive splits at the last colon.
    return host_name() + ":" + std::to_string(::getpid());
}

std::optional<int64_t> record_run(keyword_library& library, std::string_view site,
                                  const std::vector<std::string>& domains,
                                  const std::string& started)
{
    int64_t id = 0;
    // The run row and all its domain rows are written in one transaction; the lambda returns false
    // on any failed statement or when the returning clause gives no id.
    const bool ok = library.transaction([&](keyword_library::transaction_scope& scope) {
        std::vector<std::vector<std::string>> rows;
        if (!scope.select("insert into runs(site, started, state, worker) values(" +
                              sql_value(site) + ", " + sql_value(started) + ", 'running', " +
                              sql_value(this_worker()) + ") returning id",
                          rows) ||
            rows.size() != 1 || rows[0].empty())
            return false;
        id = sql_integer(rows[0][0]);
        // Positions are 1-based: domains {x, y} become positions 1 and 2, each pending with zero
        // rows, pages and attempts.
        for (size_t i = 0; i < domains.size(); ++i)
            if (!scope.execute("insert into run_domains(run_id, position, domain, state, rows, "
                               "pages, attempt) values(" +
                               std::to_string(id) + ", " + std::to_string(i + 1) + ", " +
                               sql_value(domains[i]) + ", 'pending', 0, 0, 0)"))
                return false;
        // An id that does not parse as a positive number is taken as failure.
        return id > 0;
    });
    if (!ok)
        return std::nullopt;
    return id;
}

bool start_run_domain(keyword_library& library, int64_t run_id, const run_domain& domain)
{
    const std::string run = std::to_string(run_id);
    // The delete and the update share one transaction, so old rows are removed only together with
    // marking the domain working.
    return library.transaction([&](keyword_library::transaction_scope& scope) {
        // Anything but pending means an earlier attempt stored rows that may be incomplete.
        if (domain.state != domain_state::pending &&
            !scope.execute("delete from ciku where run_id = " + run +
                           " and domain = " + sql_value(domain_key(domain.domain))))
            return false;
        // Counters and reason are reset and attempt grows by one, so each start counts as a new
        // attempt.
        return scope.execute("update run_domains set state = 'working', rows = 0, pages = 0, "
                             "reason = null, worker = " +
                             sql_value(this_worker()) + ", attempt = attempt + 1 where run_id = " +
                             run + " and position = " + std::to_string(domain.position));
    });
}

bool finish_run_domain(keyword_library& library, int64_t run_id, int64_t position,
                       domain_state state, int64_t rows, int64_t pages, const std::string& reason)
{
    return library.run_sql(
        "update run_domains set state = " + sql_value(state_text(state)) +
        ", rows = " + std::to_string(rows) + ", pages = " + std::to_string(pages) +
        ", reason = " + (reason.empty() ? std::string("null") : sql_value(reason)) +
        " where run_id = " + std::to_string(run_id) +
        " and position = " + std::to_string(position));
}

bool finish_run(keyword_library& library, int64_t run_id, run_state state, const std::string& ended)
{
    return library.run_sql("update runs set state = " + sql_value(state_text(state)) +
                           ", ended = " + sql_value(ended) +
                           " where id = " + std::to_string(run_id) + " and state = 'running'");
}

bool reopen_run(keyword_library& library, int64_t run_id)
{
    // No state condition: any run is reopened, its end time cleared and its worker replaced by
    // this process.
    return library.run_sql("update runs set state = 'running', ended = null, worker = " +
                           sql_value(this_worker()) + " where id = " + std::to_string(run_id));
}

void settle_abandoned_runs(keyword_library& library)
{
    std::vector<std::vector<std::string>> rows;
    // A failed select leaves every run as it is.
    if (!library.select_rows("select id, worker from runs where state = 'running'", rows))
        return;
    for (const auto& row : rows)
        if (row.size() == 2 && !worker_may_be_alive(row[1]))
            // Only if it is still running and still that worker's: a resume may have taken it.
            library.run_sql("update runs set state = 'stopped' where id = " + row[0] +
                            " and state = 'running' and worker = " + sql_value(row[1]));
}

std::optional<run_info> find_run(keyword_library& library, int64_t run_id)
{
    std::vector<std::vector<std::string>> rows;
    if (!library.select_rows(
            "select id, site, started, ended, state, worker from runs where id = " +
                std::to_string(run_id),
            rows) ||
        rows.size() != 1 || rows[0].size() != 6)
        return std::nullopt;
    const auto& row = rows[0];
    run_info info;
    info.id = sql_integer(row[0]);
    info.site = row[1];
    info.started = row[2];
    info.ended = row[3];
    info.state = run_state_from_text(row[4]).value_or(run_state::stopped);
    info.worker = row[5];
    return info;
}

std::optional<int64_t> latest_stopped_run(keyword_library& library, std::string_view site)
{
    // Settled first, so a run whose process died while it was still marked running can be found
    // and resumed.
    settle_abandoned_runs(library);
    std::vector<std::vector<std::string>> rows;
    if (!library.select_rows("select max(id) from runs where state = 'stopped' and site = " +
                                 sql_value(site),
                             rows) ||
        rows.size() != 1 || rows[0].empty() || rows[0][0].empty())
        return std::nullopt;
    return sql_integer(rows[0][0]);
}

std::vector<run_domain> unfinished_domains(keyword_library& library, int64_t run_id)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<run_domain> domains;
    // Pending, working, failed and blocked domains are all returned; a failed select gives the
    // same empty list as a run with none left.
    if (!library.select_rows("select position, domain, state from run_domains where run_id = " +
                                 std::to_string(run_id) + " and state <> 'done' order by position",
                             rows))
        return domains;
    for (const auto& row : rows) {
        if (row.size() != 3)
            continue;
        run_domain domain;
        domain.position = sql_integer(row[0]);
        domain.domain = row[1];
        // An unknown state is read as working, so start_run_domain will delete that domain's
        // earlier rows before collecting it again.
        domain.state = domain_state_from_text(row[2]).value_or(domain_state::working);
        domains.push_back(std::move(domain));
    }
    return domains;
}

} // namespace ciku
