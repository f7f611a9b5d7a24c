// The queue of runs that workers share: queue add, the claim, the lease and its renewal, a claim
// taken again once its lease ran out, the end of a domain and of its run, and queue status, on
// the home's SQLite file and on a team library of the private PostgreSQL server. Each "worker"
// here is a connection of its own, as a worker process has.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <libpq-fe.h>

#include "library/keyword_library.h"
#include "library/run_queue.h"
#include "tests/library/temp_folder.h"
#include "tests/support/postgres_server.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

using namespace std::chrono_literals;
using testing::temp_folder;

constexpr auto long_lease = std::chrono::milliseconds(60s);
constexpr const char* now = "2024-05-06 07:08:09";

enum class backend { sqlite, postgresql };

class run_queue_test : public ::testing::TestWithParam<backend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == backend::sqlite) {
            ASSERT_TRUE(keyword_library::create(library_file(m_home.path())));
        } else {
            auto& server = testing::postgres_server::shared();
            ASSERT_TRUE(server.running()) << server.error();
            m_uri = server.fresh_database();
            ASSERT_FALSE(m_uri.empty()) << server.error();
            std::string error;
            ASSERT_TRUE(keyword_library::create_on_server(m_uri, error)) << error;
        }
        open(m_library);
    }

    // Another connection to the same library: another worker.
    void open(keyword_library& library)
    {
        if (GetParam() == backend::sqlite)
            ASSERT_TRUE(library.open(library_file(m_home.path())));
        else
            ASSERT_TRUE(library.open_server(m_uri)) << library.last_error();
    }

    int64_t queue(const std::vector<std::string>& domains, const std::string& site = "a")
    {
        const auto run = queue_run(m_library, site, domains, now);
        EXPECT_TRUE(run.has_value());
        return run.value_or(0);
    }

    std::optional<domain_claim> claim(keyword_library& library, const std::string& worker,
                                      std::chrono::milliseconds lease = long_lease,
                                      const std::string& site = {})
    {
        const claim_result result = claim_queued_domain(library, site, worker, lease, now);
        EXPECT_TRUE(result.ok) << gbk_to_utf8(result.error);
        return result.claim;
    }

    // Claims until a claim comes (a lease that has just been given may take a moment of the
    // database's clock to run out); none after ten seconds.
    std::optional<domain_claim> claim_when_free(keyword_library& library, const std::string& worker)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline)
            if (auto claimed = claim(library, worker))
                return claimed;
        return std::nullopt;
    }

    claim_step store(keyword_library& library, const domain_claim& claim,
                     const std::string& keyword)
    {
        rank_word_row row;
        row.keyword = keyword;
        row.rank = "1";
        row.search_volume = "10";
        row.indexed_pages = "5";
        row.collected_at = now;
        const row_origin origin{domain_key(claim.domain), claim.site, claim.run_id};
        return store_claimed_row(library, claim, row, row_form::without_device_volumes, origin);
    }

    // The keywords stored for a run, in the order stored.
    std::vector<std::string> keywords(int64_t run)
    {
        std::vector<std::vector<std::string>> rows;
        EXPECT_TRUE(m_library.select_rows(
            "select keyword from ciku where run_id = " + std::to_string(run) + " order by id",
            rows));
        std::vector<std::string> found;
        for (const auto& row : rows)
            found.push_back(row.at(0));
        return found;
    }

    queue_line status_of(int64_t run)
    {
        const auto lines = queue_status(m_library, run);
        EXPECT_TRUE(lines && lines->size() == 1);
        return lines && !lines->empty() ? lines->front() : queue_line{};
    }

    temp_folder m_home;
    std::string m_uri;
    keyword_library m_library;
};

std::string backend_name(const ::testing::TestParamInfo<backend>& info)
{
    return info.param == backend::sqlite ? "sqlite" : "postgresql";
}

TEST_P(run_queue_test, a_queued_run_waits_with_its_domains_pending)
{
    const int64_t run = queue({"a.com", "b.com", "c.com"});
    const auto info = find_run(m_library, run);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, run_state::queued);
    EXPECT_EQ(info->worker, queue_run_worker);
    EXPECT_EQ(info->site, "a");

    const queue_line line = status_of(run);
    EXPECT_EQ(line.run_id, run);
    EXPECT_EQ(line.state, run_state::queued);
    EXPECT_EQ(line.pending, 3);
    EXPECT_EQ(line.working + line.done + line.failed + line.blocked + line.rows, 0);

    // A rank-word run of the same library is no queue run: queue status leaves it out, and no
    // worker takes its domains.
    const auto own = record_run(m_library, "a", {"own.com"}, now);
    ASSERT_TRUE(own);
    const auto lines = queue_status(m_library);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_EQ(lines->front().run_id, run);
    EXPECT_EQ(status_of(*own).pending, 1) << "asked for by its number, it is shown";
    keyword_library worker;
    open(worker);
    std::set<std::string> claimed;
    while (auto c = claim(worker, "w"))
        claimed.insert(c->domain);
    EXPECT_EQ(claimed, (std::set<std::string>{"a.com", "b.com", "c.com"}));
}

// The next pending domain, oldest run first; a claimed domain is not pending for anyone else;
// a worker of one site takes only that site's domains; the first claim starts the run.
TEST_P(run_queue_test, claims_take_each_domain_once_in_queue_order)
{
    const int64_t first = queue({"a.com", "b.com"}, "b");
    const int64_t second = queue({"c.com"}, "a");
    keyword_library other;
    open(other);

    EXPECT_FALSE(claim(m_library, "w1", long_lease, "c")) << "no run of site c";
    const auto c1 = claim(m_library, "w1", long_lease, "a");
    ASSERT_TRUE(c1);
    EXPECT_EQ(c1->run_id, second);
    EXPECT_EQ(c1->domain, "c.com");
    EXPECT_EQ(c1->attempt, 1);
    EXPECT_EQ(find_run(m_library, second)->state, run_state::running);
    EXPECT_EQ(find_run(m_library, first)->state, run_state::queued);

    const auto c2 = claim(other, "w2");
    const auto c3 = claim(m_library, "w1");
    ASSERT_TRUE(c2 && c3);
    EXPECT_EQ(std::make_pair(c2->run_id, c2->domain), std::make_pair(first, std::string("a.com")));
    EXPECT_EQ(std::make_pair(c3->run_id, c3->domain), std::make_pair(first, std::string("b.com")));
    EXPECT_EQ(c2->site, "b");
    EXPECT_FALSE(claim(other, "w2")) << "every domain is under a live lease";

    const queue_line line = status_of(first);
    EXPECT_EQ(line.state, run_state::running);
    EXPECT_EQ(line.pending, 0);
    EXPECT_EQ(line.working, 2);
}

// A worker that lost its lease (killed, cut off) loses its domain: the next claim removes the
// rows of the lost attempt, and everything the old claim still tries is refused.
TEST_P(run_queue_test, a_domain_whose_lease_ran_out_is_claimed_again_without_its_rows)
{
    const int64_t run = queue({"a.com"});
    keyword_library other;
    open(other);

    const auto lost = claim(m_library, "w1", 1ms);
    ASSERT_TRUE(lost);
    EXPECT_EQ(store(m_library, *lost, "k1"), claim_step::done);
    EXPECT_EQ(store(m_library, *lost, "k2"), claim_step::done);
    EXPECT_EQ(keywords(run), (std::vector<std::string>{"k1", "k2"}));

    const auto again = claim_when_free(other, "w2");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->position, lost->position);
    EXPECT_EQ(again->attempt, 2);
    EXPECT_TRUE(keywords(run).empty()) << "the lost attempt's rows are gone";

    EXPECT_EQ(store(m_library, *lost, "late"), claim_step::lost);
    EXPECT_EQ(renew_lease(m_library, *lost, long_lease), claim_step::lost);
    EXPECT_EQ(finish_claimed_domain(m_library, *lost, domain_state::done, 2, 1, {}, now),
              claim_step::lost);
    EXPECT_EQ(release_claimed_domain(m_library, *lost), claim_step::lost);

    EXPECT_EQ(store(other, *again, "k1"), claim_step::done);
    EXPECT_EQ(finish_claimed_domain(other, *again, domain_state::done, 1, 1, {}, now),
              claim_step::done);
    EXPECT_EQ(keywords(run), (std::vector<std::string>{"k1"}));
    EXPECT_EQ(find_run(m_library, run)->state, run_state::done);
    const queue_line line = status_of(run);
    EXPECT_EQ(line.done, 1);
    EXPECT_EQ(line.rows, 1);
}

TEST_P(run_queue_test, a_renewed_lease_keeps_the_domain)
{
    queue({"a.com"});
    keyword_library other;
    open(other);
    const auto held = claim(m_library, "w1", 1ms);
    ASSERT_TRUE(held);
    EXPECT_EQ(renew_lease(m_library, *held, long_lease), claim_step::done);
    EXPECT_FALSE(claim(other, "w2"));
    EXPECT_EQ(store(m_library, *held, "k"), claim_step::done);
}

// Given back (the worker was stopped): pending again without its rows, and the next claim counts
// another attempt.
TEST_P(run_queue_test, a_released_domain_is_pending_again_without_its_rows)
{
    const int64_t run = queue({"a.com", "b.com"});
    const auto held = claim(m_library, "w1");
    ASSERT_TRUE(held);
    EXPECT_EQ(store(m_library, *held, "k1"), claim_step::done);
    EXPECT_EQ(store(m_library, *held, "k2"), claim_step::done);
    const queue_line under_way = status_of(run);
    EXPECT_EQ(under_way.working, 1);
    EXPECT_EQ(under_way.rows, 2) << "rows of a domain under way count as they come";

    EXPECT_EQ(release_claimed_domain(m_library, *held), claim_step::done);
    EXPECT_TRUE(keywords(run).empty());
    const queue_line released = status_of(run);
    EXPECT_EQ(released.pending, 2);
    EXPECT_EQ(released.rows, 0);
    const auto again = claim(m_library, "w2");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->domain, "a.com");
    EXPECT_EQ(again->attempt, 2);
}

// A run ends with the last of its domains: done when every domain was collected or failed,
// stopped (so that a resume can collect them again) when some were blocked.
struct run_end_case {
    const char* name;
    std::vector<domain_state> outcomes;
    run_state run_end;
};

TEST_P(run_queue_test, a_run_ends_with_its_last_domain)
{
    const run_end_case cases[] = {
        {"collected", {domain_state::done, domain_state::done}, run_state::done},
        {"one_failed", {domain_state::failed, domain_state::done}, run_state::done},
        {"one_blocked", {domain_state::done, domain_state::blocked}, run_state::stopped},
    };
    for (const run_end_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t run = queue({"a.com", "b.com"});
        const auto first = claim(m_library, "w");
        const auto second = claim(m_library, "w");
        ASSERT_TRUE(first && second);
        EXPECT_EQ(finish_claimed_domain(m_library, *first, c.outcomes[0], 3, 1, {}, now),
                  claim_step::done);
        EXPECT_EQ(find_run(m_library, run)->state, run_state::running);
        EXPECT_EQ(finish_claimed_domain(m_library, *second, c.outcomes[1], 4, 1, {}, now),
                  claim_step::done);
        const auto info = find_run(m_library, run);
        EXPECT_EQ(info->state, c.run_end);
        EXPECT_EQ(info->ended, now);
        const queue_line line = status_of(run);
        EXPECT_EQ(line.rows, 7);
        EXPECT_EQ(line.done + line.failed + line.blocked, 2);
    }
}

// Workers claiming at once, each on a connection of its own, never hold one domain together:
// every domain is claimed exactly once.
TEST_P(run_queue_test, workers_claiming_at_once_never_share_a_domain)
{
    std::vector<std::string> domains;
    for (int i = 0; i < 60; ++i)
        domains.push_back("d" + std::to_string(i) + ".com");
    const int64_t run = queue(domains);

    std::mutex mutex;
    std::map<std::string, int> claims;
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            keyword_library library;
            open(library);
            const std::string name = "w" + std::to_string(w);
            while (true) {
                const claim_result result = claim_queued_domain(library, "", name, long_lease, now);
                if (!result.ok)
                    failed = true;
                if (!result.ok || !result.claim)
                    return;
                {
                    std::lock_guard lock(mutex);
                    ++claims[result.claim->domain];
                }
                if (store(library, *result.claim, "k " + result.claim->domain) !=
                        claim_step::done ||
                    finish_claimed_domain(library, *result.claim, domain_state::done, 1, 1, {},
                                          now) != claim_step::done)
                    failed = true;
            }
        });
    for (auto& worker : workers)
        worker.join();

    EXPECT_FALSE(failed);
    EXPECT_EQ(claims.size(), domains.size());
    for (const auto& [domain, count] : claims)
        EXPECT_EQ(count, 1) << domain;
    EXPECT_EQ(keywords(run).size(), domains.size());
    EXPECT_EQ(find_run(m_library, run)->state, run_state::done);
}

INSTANTIATE_TEST_SUITE_P(both, run_queue_test,
                         ::testing::Values(backend::sqlite, backend::postgresql), backend_name);

// A worker runs for days: a server that restarts meanwhile does not end it; its next claim
// connects again.
TEST(run_queue_on_a_server, the_claim_after_a_server_restart_connects_again)
{
    testing::postgres_server server;
    ASSERT_TRUE(server.running()) << server.error();
    const std::string uri = server.fresh_database();
    std::string error;
    ASSERT_TRUE(keyword_library::create_on_server(uri, error)) << error;
    keyword_library library;
    ASSERT_TRUE(library.open_server(uri)) << library.last_error();
    ASSERT_TRUE(queue_run(library, "a", {"a.com"}, now));
    // The test server keeps commits without waiting for the disk; a checkpoint keeps them over
    // its immediate stop.
    PGconn* admin = PQconnectdb(uri.c_str());
    PQclear(PQexec(admin, "checkpoint"));
    PQfinish(admin);

    server.stop();
    ASSERT_TRUE(server.start()) << server.error();
    const claim_result again = claim_queued_domain(library, "", "w", long_lease, now);
    EXPECT_TRUE(again.ok) << gbk_to_utf8(again.error);
    ASSERT_TRUE(again.claim);
    EXPECT_EQ(again.claim->domain, "a.com");
}

// What queue add takes from its lines: no blank line, and each domain once, at its first place
// (two forms of one host are one domain).
TEST(queueable_domains, blank_lines_and_repeated_domains_are_left_out)
{
    EXPECT_EQ(queueable_domains({"a.com", "", "  ", "http://WWW.B.com/x", "A.COM", "www.b.com",
                                 "b.com", "a.com"}),
              (std::vector<std::string>{"a.com", "http://WWW.B.com/x", "b.com"}));
}

} // namespace
} // namespace ciku
