// The queue of runs that workers share (see run_queue.h).
#include "library/run_queue.h"

#include <unordered_set>

#include "library/sql_text.h"
#include "text/gbk_text.h"

namespace ciku
{
namespace
{

// The database's clock in milliseconds since 1970: leases are compared on one clock, the
// library's, whatever the workers' own clocks say.
std::string now_ms(const keyword_library& library)
{
    // On PostgreSQL clock_timestamp() is the time at the moment of the call (epoch seconds scaled
    // to milliseconds); on SQLite the Julian day of the Unix epoch, 2440587.5, is subtracted and
    // days are scaled by 86,400,000. Either way this is SQL text, not a value, so the database
    // reads its clock when the statement runs.
    return library.on_server() ? "cast(extract(epoch from clock_timestamp()) * 1000 as bigint)"
                               : "cast((julianday('now') - 2440587.5) * 86400000.0 as integer)";
}

// The lease's end as an SQL expression, the database's now plus the lease; a 30,000 ms lease gives
// "(<now> + 30000)", evaluated by the database.
std::string lease_end(const keyword_library& library, std::chrono::milliseconds lease)
{
    return "(" + now_ms(library) + " + " + std::to_string(lease.count()) + ")";
}

// The claim's own row of run_domains: still the same attempt of the same worker, still working.
std::string claim_held(const domain_claim& claim)
{
    // Run, position, attempt, worker and state must all match, so a worker whose domain was
    // claimed again (attempt counted on) or already ended matches no row; its updates then change
    // nothing and callers report lost.
    return "run_id = " + std::to_string(claim.run_id) +
           " and position = " + std::to_string(claim.position) +
           " and attempt = " + std::to_string(claim.attempt) +
           " and worker = " + sql_value(claim.worker) + " and state = 'working'";
}

std::string delete_domain_rows(const domain_claim& claim)
{
    // The domain is compared by its domain_key, not as queued; only rows of this run and site go,
    // not rows other runs stored for the same domain.
    return "delete from ciku where domain = " + sql_value(domain_key(claim.domain)) +
           " and site = " + sql_value(claim.site) + " and run_id = " + std::to_string(claim.run_id);
}

// Rows of the domains added at once: a long queue goes in a few statements, not one per domain.
constexpr size_t domains_per_insert = 200;

} // namespace

// Keeps entries in their order and queues the entry itself, not its key; three entries whose
// second has the same key as the first yield the first and the third.
std::vector<std::string> queueable_domains(const std::vector<std::string>& entries)
{
    std::vector<std::string> domains;
    std::unordered_set<std::string> seen;
    for (const std::string& entry : entries) {
        const std::string key = domain_key(entry);
        // insert's second member is false when the key was already seen, so one lookup both tests
        // and records it.
        if (key.empty() || !seen.insert(key).second)
            continue;
        domains.push_back(entry);
    }
    return domains;
}

std::optional<int64_t> queue_run(keyword_library& library, std::string_view site,
                                 const std::vector<std::string>& domains, const std::string& now,
                                 std::string* error)
{
    int64_t id = 0;
    const bool ok = library.transaction(
        [&](keyword_library::transaction_scope& scope) {
            std::vector<std::vector<std::string>> rows;
            // returning id yields the new run's id from the insert itself; anything but one row
            // with a value fails the transaction.
            if (!scope.select("insert into runs(site, started, state, worker) values(" +
                                  sql_value(site) + ", " + sql_value(now) + ", 'queued', " +
                                  sql_value(queue_run_worker) + ") returning id",
                              rows) ||
                rows.size() != 1 || rows[0].empty())
                return false;
            id = sql_integer(rows[0][0]);
            // Domains go in batches of domains_per_insert, so 450 domains make three statements of
            // 200, 200 and 50 tuples. Positions are 1-based in the order of domains.
            for (size_t first = 0; first < domains.size(); first += domains_per_insert) {
                std::string insert = "insert into run_domains(run_id, position, domain, state, "
                                     "rows, pages, attempt) values";
                for (size_t i = first; i < domains.size() && i < first + domains_per_insert; ++i) {
                    // The first tuple of a batch opens with "(" and later ones with ", (", so the
                    // VALUES list has no leading comma.
                    insert += i == first ? "(" : ", (";
                    insert += std::to_string(id) + ", " + std::to_string(i + 1) + ", " +
                              sql_value(domains[i]) + ", 'pending', 0, 0, 0)";
                }
                if (!scope.execute(insert))
                    return false;
            }
            // A non-positive id fails the transaction even when every insert went in.
            return id > 0;
        },
        {}, error);
    if (!ok)
        return std::nullopt;
    return id;
}

claim_result claim_queued_domain(keyword_library& library, std::string_view site,
                                 const std::string& worker, std::chrono::milliseconds lease,
                                 const std::string& now, std::stop_token stop)
{
    claim_result result;
    const bool server = library.on_server();
    // coalesce turns a NULL attempt into 0, so the check below sees no earlier attempt. Column 3
    // is the earlier attempt and column 4 the run's site, which becomes the claim's site.
    std::string pick = "select d.run_id, d.position, d.domain, coalesce(d.attempt, 0), r.site "
                       "from run_domains d join runs r on r.id = d.run_id "
                       "where r.worker = " +
                       sql_value(queue_run_worker) + " and r.state in ('queued', 'running')";
    if (!site.empty())
        pick += " and r.site = " + sql_value(site);
    // A working domain counts as pending only once lease_until lies before the database's now;
    // ordering by run then position with limit 1 takes the oldest run's first open domain.
    pick += " and (d.state = 'pending' or (d.state = 'working' and d.lease_until < " +
            now_ms(library) + ")) order by d.run_id, d.position limit 1";
    // Workers that claim at once each take another domain instead of waiting for each other.
    if (server)
        pick += " for update of d skip locked";

    std::optional<domain_claim> claimed;
    result.ok = library.transaction(
        [&](keyword_library::transaction_scope& scope) {
            // Cleared at each pass so that, if the lambda runs again, a claim from an earlier pass
            // is not kept.
            claimed.reset();
            std::vector<std::vector<std::string>> rows;
            if (!scope.select(pick, rows))
                return false;
            // No open domain is a success without a claim: claimed stays empty.
            if (rows.empty())
                return true;
            if (rows[0].size() != 5)
                return false;
            domain_claim claim;
            claim.run_id = sql_integer(rows[0][0]);
            claim.position = sql_integer(rows[0][1]);
            claim.domain = rows[0][2];
            claim.site = rows[0][4];
            claim.worker = worker;
            // Rows of an earlier attempt may be incomplete: they go before this one stores.
            if (sql_integer(rows[0][3]) > 0 && !scope.execute(delete_domain_rows(claim)))
                return false;
            rows.clear();
            // attempt is counted on and rows, pages and reason cleared; returning attempt gives
            // this claim's number. A domain last claimed as attempt 2 is claimed as 3, and the
            // worker of attempt 2 fails claim_held from then on.
            if (!scope.select(
                    "update run_domains set state = 'working', worker = " + sql_value(worker) +
                        ", lease_until = " + lease_end(library, lease) +
                        ", attempt = coalesce(attempt, 0) + 1, rows = 0, pages = 0, "
                        "reason = null where run_id = " +
                        std::to_string(claim.run_id) +
                        " and position = " + std::to_string(claim.position) + " returning attempt",
                    rows) ||
                rows.size() != 1 || rows[0].empty())
                return false;
            claim.attempt = sql_integer(rows[0][0]);
            // Only a queued run turns running and takes started = now; a run already running keeps
            // its start.
            if (!scope.execute("update runs set state = 'running', started = " + sql_value(now) +
                               " where id = " + std::to_string(claim.run_id) +
                               " and state = 'queued'"))
                return false;
            claimed = std::move(claim);
            return true;
        },
        std::move(stop), &result.error);
    // The claim is handed out only when the transaction succeeded; otherwise result.claim stays
    // empty even if the lambda had set claimed.
    if (result.ok)
        result.claim = std::move(claimed);
    return result;
}

claim_step renew_lease(keyword_library& library, const domain_claim& claim,
                       std::chrono::milliseconds lease)
{
    // held starts true so a failure before the update has run reports failed, not lost.
    bool held = true;
    const bool ok = library.transaction([&](keyword_library::transaction_scope& scope) {
        std::vector<std::vector<std::string>> rows;
        if (!scope.select("update run_domains set lease_until = " + lease_end(library, lease) +
                              " where " + claim_held(claim) + " returning position",
                          rows))
            return false;
        // No row updated means the claim no longer holds; returning false fails the transaction
        // and the step becomes lost.
        held = !rows.empty();
        return held;
    });
    // Transaction ok gives done; not ok with held still true means the library failed; not ok with
    // held false means lost.
    return ok ? claim_step::done : held ? claim_step::failed : claim_step::lost;
}

claim_step finish_claimed_domain(keyword_library& library, const domain_claim& claim,
                                 domain_state state, int64_t rows, int64_t pages,
                                 const std::string& reason, const std::string& now)
{
    const std::string run = std::to_string(claim.run_id);
    const bool server = library.on_server();
    bool held = true;
    const bool ok = library.transaction([&](keyword_library::transaction_scope& scope) {
        std::vector<std::vector<std::string>> found;
        // The run's row first: two workers finishing its last two domains at once then count
        // its unfinished domains one after the other, and one of them ends the run.
        if (server && !scope.select("select id from runs where id = " + run + " for update", found))
            return false;
        found.clear();
        if (!scope.select(
                "update run_domains set state = " + sql_value(state_text(state)) +
                    ", rows = " + std::to_string(rows) + ", pages = " + std::to_string(pages) +
                    ", reason = " + (reason.empty() ? std::string("null") : sql_value(reason)) +
                    ", lease_until = null where " + claim_held(claim) + " returning position",
                found))
            return false;
        // A claim that no longer holds stops here, before the run's domains are counted.
        held = !found.empty();
        if (!held)
            return false;
        found.clear();
        // Counts the run's domains still pending, working or blocked, and how many of those are
        // blocked; the just-updated domain counts under its new state.
        if (!scope.select("select count(*), coalesce(sum(case when state = 'blocked' then 1 else 0 "
                          "end), 0) from run_domains where run_id = " +
                              run + " and state in ('pending', 'working', 'blocked')",
                          found) ||
            found.size() != 1 || found[0].size() != 2)
            return false;
        const int64_t blocked = sql_integer(found[0][1]);
        // Five counted with two blocked leaves three unfinished, so the run goes on. At zero the
        // run ends stopped when any domain is blocked, else done.
        const int64_t unfinished = sql_integer(found[0][0]) - blocked;
        if (unfinished > 0)
            return true;
        // The state condition leaves a run that has already ended untouched.
        return scope.execute(
            "update runs set state = " + sql_value(blocked > 0 ? "stopped" : "done") +
            ", ended = " + sql_value(now) + " where id = " + run +
            " and state in ('queued', 'running')");
    });
    return ok ? claim_step::done : held ? claim_step::failed : claim_step::lost;
}

claim_step release_claimed_domain(keyword_library& library, const domain_claim& claim)
{
    bool held = true;
    const bool ok = library.transaction([&](keyword_library::transaction_scope& scope) {
        std::vector<std::vector<std::string>> rows;
        // Resets the domain to pending and clears its worker and lease; the delete of this
        // attempt's rows runs only when this update matched the claim.
        if (!scope.select("update run_domains set state = 'pending', worker = null, lease_until = "
                          "null, rows = 0, pages = 0, reason = null where " +
                              claim_held(claim) + " returning position",
                          rows))
            return false;
        held = !rows.empty();
        return held && scope.execute(delete_domain_rows(claim));
    });
    return ok ? claim_step::done : held ? claim_step::failed : claim_step::lost;
}

claim_step store_claimed_row(keyword_library& library, const domain_claim& claim,
                             const rank_word_row& row, row_form form, const row_origin& origin,
                             std::stop_token stop, std::string* error)
{
    // An empty statement means a figure is not a number; this is found before any transaction, so
    // the library is not touched.
    const std::string insert = insert_statement(row, form, &origin);
    if (insert.empty()) {
        if (error)
            *error = "a figure of the row is not a number";
        return claim_step::failed;
    }
    // On PostgreSQL the domain's row is locked for share: a new claim (which locks it for update)
    // waits until this row is in and then removes it with the rest of the attempt's rows, or
    // this check waits for the claim and then finds the claim gone.
    const std::string check = "select position from run_domains where " + claim_held(claim) +
                              (library.on_server() ? " for share" : "");
    bool held = true;
    const bool ok = library.transaction(
        [&](keyword_library::transaction_scope& scope) {
            std::vector<std::vector<std::string>> rows;
            if (!scope.select(check, rows))
                return false;
            held = !rows.empty();
            // The insert runs only after the check found the claim, in the same transaction.
            return held && scope.execute(insert);
        },
        std::move(stop), error);
    // When the claim is gone this text replaces any error the transaction wrote.
    if (!held && error)
        *error = "the domain's lease has run out; another worker collects it again";
    return ok ? claim_step::done : held ? claim_step::failed : claim_step::lost;
}

std::optional<std::vector<queue_line>> queue_status(keyword_library& library,
                                                    std::optional<int64_t> run)
{
    // With a run, that run alone is listed whatever its worker; otherwise every queue run.
    const std::string which =
        run ? "r.id = " + std::to_string(*run) : "r.worker = " + sql_value(queue_run_worker);
    std::vector<std::vector<std::string>> runs;
    if (!library.select_rows(
            "select r.id, r.site, r.state from runs r where " + which + " order by r.id", runs))
        return std::nullopt;
    std::vector<std::vector<std::string>> domains;
    // Column 4 is 1 for a working domain whose lease has run out by the database's clock, the same
    // test claim_queued_domain uses.
    if (!library.select_rows(
            "select d.run_id, d.domain, d.state, coalesce(d.rows, 0), case when d.state = "
            "'working' and d.lease_until < " +
                now_ms(library) +
                " then 1 else 0 end from run_domains d join runs r on r.id = d.run_id where " +
                which + " order by d.run_id, d.position",
            domains))
        return std::nullopt;

    std::vector<queue_line> lines;
    lines.reserve(runs.size());
    // A run row of an unexpected width is skipped; an unknown state text reads as stopped.
    for (const auto& row : runs) {
        if (row.size() != 3)
            continue;
        queue_line line;
        line.run_id = sql_integer(row[0]);
        line.site = row[1];
        line.state = run_state_from_text(row[2]).value_or(run_state::stopped);
        lines.push_back(std::move(line));
    }
    // Both results are ordered by run id, so one forward cursor matches each domain row to its run
    // in a single pass; a domain whose run is not in lines is skipped.
    size_t at = 0;
    for (const auto& row : domains) {
        if (row.size() != 5)
            continue;
        const int64_t id = sql_integer(row[0]);
        while (at < lines.size() && lines[at].run_id < id)
            ++at;
        if (at == lines.size() || lines[at].run_id != id)
            continue;
        queue_line& line = lines[at];
        const std::string& state = row[2];
        // An expired working domain counts as pending, as a claim would treat it.
        if (state == "pending" || (state == "working" && row[4] == "1")) {
            ++line.pending;
        } else if (state == "working") {
            ++line.working;
            // Rows of a domain under way are counted in the library: its own count is written
            // when it ends.
            std::vector<std::vector<std::string>> counted;
            // A failed count query adds nothing to rows instead of failing the whole status.
            if (library.select_rows(
                    "select count(*) from ciku where domain = " + sql_value(domain_key(row[1])) +
                        " and site = " + sql_value(line.site) + " and run_id = " + row[0],
                    counted) &&
                counted.size() == 1 && !counted[0].empty())
                line.rows += sql_integer(counted[0][0]);
        } else {
            // An ended domain uses its stored row count (NULL read as 0); a state other than done,
            // failed or blocked adds its rows but no count.
            line.rows += sql_integer(row[3]);
            if (state == "done")
                ++line.done;
            else if (state == "failed")
                ++line.failed;
            else if (state == "blocked")
                ++line.blocked;
        }
    }
    return lines;
}

} // namespace ciku
