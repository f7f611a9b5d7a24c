// Runs remembered: a storing run records itself and its domains, and a run stopped at any
// stage (between domains, in the middle of a domain, during a pause) and resumed any number of
// times ends holding each row exactly once, as one uninterrupted run would.
#include <gmock/gmock.h>

#include <future>
#include <map>
#include <set>

#include "cli/cli_view.h"
#include "library/run_store.h"
#include "tests/collect/collect_harness.h"

namespace ciku::testing
{
namespace
{

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

using table = std::vector<std::vector<std::string>>;

// Where a run is stopped: at the first request of a target, or in a pause (the nth pause of
// the whole test, counting from 1).
struct stop_point {
    std::string target; // empty: a pause
    // The pause to hold in, counted from 1 across every run of the test because stopping_pacer
    // keeps counting; read only when target is empty.
    size_t pause = 0;
};

struct resume_case {
    const char* name;
    // The run after the last stop point is not listed: the test resumes it to its end itself.
    std::vector<stop_point> stops; // one per run before the last, which runs to its end
};

// Pauses end at once, except the one a stop point waits in: that one lasts until the stop.
class stopping_pacer : public pacer
{
public:
    // Always the lowest length, so the drawn length never matters here.
    int draw_seconds(int low, int, bool) override { return low; }
    // Counts each pause under the lock; every pause but the armed one returns at once.
    void pace_delay(int64_t, std::stop_token stop) override
    {
        std::unique_lock lock(m_mutex);
        const size_t number = ++m_pauses;
        if (number != m_hold_at)
            return;
        // Flags the hold and wakes wait_until_holding while still holding the lock, which the wait
        // below then releases.
        m_holding = true;
        m_changed.notify_all();
        // Nobody notifies this variable and its predicate is always false, so only a stop request
        // on the token ends the wait.
        std::condition_variable_any wake;
        wake.wait(lock, stop, [] { return false; });
    }
    // Arms the hold for one pause number and clears the flag left by an earlier hold.
    void hold_at(size_t pause)
    {
        std::lock_guard lock(m_mutex);
        m_hold_at = pause;
        m_holding = false;
    }
    bool wait_until_holding()
    {
        std::unique_lock lock(m_mutex);
        // Gives up after ten seconds, so a hold that never comes fails the ASSERT instead of
        // hanging the test.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_holding; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_pauses = 0;
    // 0 arms nothing, since pause numbers start at 1.
    size_t m_hold_at = 0;
    bool m_holding = false;
};

class resume_test : public collect_test, public ::testing::WithParamInterface<resume_case>
{
protected:
    void SetUp() override
    {
        collect_test::SetUp();
        // Three domains of two site C pages each (20 rows make a page): one row on each page.
        for (const std::string domain : {"d1.com", "d2.com", "d3.com"})
            for (int p = 1; p <= 2; ++p) {
                // Keyword from the domain's first two characters, 词 and the page: d2.com page 2
                // gives "d2词2".
                const std::string keyword = domain.substr(0, 2) + "词" + std::to_string(p);
                // Expected rows pair the GBK keyword with its domain, one row per page, six in
                // all.
                m_expected.push_back({g(keyword), domain});
                // A count of 21 makes each domain two pages, each page listing one row.
                serve_page("/baidu/" + domain + "/1/" + std::to_string(p) + "/",
                           site_c_page("21", {{keyword, std::to_string(p), "10", "", "", "5",
                                               "/link/" + keyword, "T"}}));
            }
    }

    void serve_page(const std::string& target, const std::string& body)
    {
        m_pages[target] = body;
        server().on(target, [this, target](const fixture_request&) {
            bool stop_here = false;
            {
                std::lock_guard lock(m_mutex);
                // The stop target is matched and cleared under the lock, so only its first request
                // hangs; a resumed run asking for the same page again gets the body.
                stop_here = target == m_stop_target;
                if (stop_here)
                    m_stop_target.clear();
            }
            if (stop_here) {
                // Tells run_until the run has reached the stop point; the hanging answer keeps it
                // there until the stop.
                m_asked.set_value();
                fixture_response hang;
                hang.hang = true;
                return hang;
            }
            return fixture_response::ok(m_pages[target], "text/html; charset=gbk");
        });
    }

    // Each run gets a fresh recording view kept in m_views, with the store ticked and d3.com in
    // the box; its pacer forwards to m_pacer, so pauses are counted across runs.
    std::unique_ptr<rank_word_runs> make_runs()
    {
        rank_word_runs::setup s;
        s.library = &library;
        s.domains = &domains;
        s.home = home();
        s.hosts = hosts;
        s.make_pacer = [this] { return std::make_unique<forwarding_pacer>(m_pacer); };
        return std::make_unique<rank_word_runs>(s, [this](run_guard& guard_of_run) {
            m_views.push_back(std::make_unique<recording_view>(&guard_of_run));
            m_views.back()->set_ticked(control_id::store_box, true);
            // The typed domain d3.com is queued after d1 and d2, which the queue table expects in
            // position 3.
            m_views.back()->set_text(control_id::domain_box, "d3.com");
            return std::make_unique<cli::forwarding_view>(*m_views.back());
        });
    }

    // Runs until the stop point, then stops the run as the stop button does.
    void run_until(rank_word_runs& runs, const stop_point& at,
                   const std::function<bool(std::function<void()>)>& start)
    {
        // A fresh promise per run, because a promise's future can be taken only once.
        m_asked = {};
        {
            std::lock_guard lock(m_mutex);
            m_stop_target = at.target;
        }
        if (at.target.empty())
            m_pacer.hold_at(at.pause);
        std::promise<void> done;
        // Start must report that the run began; done fires when the run has ended.
        ASSERT_TRUE(start([&done] { done.set_value(); }));
        if (at.target.empty())
            ASSERT_TRUE(m_pacer.wait_until_holding());
        else
            m_asked.get_future().wait();
        ASSERT_TRUE(runs.stop_rank_word_run());
        // Waits for the stopped run to wind down before the next one starts.
        done.get_future().wait();
    }

    // The library's rows: keyword and domain, with the run of each.
    table stored(std::set<std::string>* runs_seen = nullptr)
    {
        table rows;
        // Ordered by id so the library's rows come in insertion order; run_id is collected apart
        // from the compared columns.
        library.select_rows("select keyword, domain, run_id from ciku order by id", rows);
        table out;
        for (auto& row : rows) {
            if (runs_seen)
                runs_seen->insert(row[2]);
            out.push_back({row[0], row[1]});
        }
        return out;
    }

    // Each run's pacer forwards to the fixture's single stopping_pacer, so one pause count spans
    // all runs.
    class forwarding_pacer : public pacer
    {
    public:
        explicit forwarding_pacer(pacer& to) : m_to(to) {}
        int draw_seconds(int low, int high, bool reseed) override
        {
            return m_to.draw_seconds(low, high, reseed);
        }
        void pace_delay(int64_t ms, std::stop_token stop) override { m_to.pace_delay(ms, stop); }

    private:
        pacer& m_to;
    };

    stopping_pacer m_pacer;
    table m_expected;
    std::map<std::string, std::string> m_pages;
    std::mutex m_mutex;
    std::string m_stop_target;
    std::promise<void> m_asked;
    std::vector<std::unique_ptr<recording_view>> m_views;
};

TEST_P(resume_test, each_row_is_held_once_after_any_number_of_stops_and_resumes)
{
    auto runs = make_runs();
    const auto& stops = GetParam().stops;
    // The first run: d1 and d2 queued before the start, d3 typed.
    run_until(*runs, stops.front(), [&](std::function<void()> done) {
        domains.append("d1.com");
        domains.append("d2.com");
        return runs->start_rank_word_run(rank_word_site::site_c, false, "d3.com", done);
    });
    // A first stop must leave a resumable run recorded as stopped.
    const auto run = runs->resumable_run(rank_word_site::site_c);
    ASSERT_TRUE(run);
    EXPECT_EQ(find_run(library, *run)->state, run_state::stopped);

    for (size_t n = 1; n < stops.size(); ++n) {
        // Resumes without naming a run; the resumable run must remain the same one after each
        // stop.
        run_until(*runs, stops[n], [&](std::function<void()> done) {
            return runs->resume_rank_word_run(rank_word_site::site_c, false, std::nullopt, done) ==
                   rank_word_runs::resume_result::started;
        });
        EXPECT_EQ(runs->resumable_run(rank_word_site::site_c), run);
    }

    std::promise<void> done;
    // The last resume names the run and runs to its end.
    ASSERT_EQ(runs->resume_rank_word_run(rank_word_site::site_c, false, *run,
                                         [&done] { done.set_value(); }),
              rank_word_runs::resume_result::started);
    done.get_future().wait();

    std::set<std::string> runs_seen;
    // Every expected row exactly once, whatever the stops.
    EXPECT_THAT(stored(&runs_seen), UnorderedElementsAreArray(m_expected));
    // All rows carry the one run's id: a resume makes no new run.
    EXPECT_THAT(runs_seen, ElementsAre(std::to_string(*run)));
    const auto info = find_run(library, *run);
    EXPECT_EQ(info->state, run_state::done);
    EXPECT_FALSE(info->ended.empty());
    table queue;
    library.select_rows("select position, domain, state, rows, pages from run_domains order by "
                        "position",
                        queue);
    // Each domain is done with its two rows over two pages, in queue order.
    EXPECT_EQ(queue, (table{{"1", "d1.com", "done", "2", "2"},
                            {"2", "d2.com", "done", "2", "2"},
                            {"3", "d3.com", "done", "2", "2"}}));
    // A finished run leaves nothing to resume, and a resume without an id reports no_run.
    EXPECT_EQ(runs->resumable_run(rank_word_site::site_c), std::nullopt);
    EXPECT_EQ(runs->resume_rank_word_run(rank_word_site::site_c, false),
              rank_word_runs::resume_result::no_run);
}

// Pauses come after each page: d1 page 1 is pause 1, d1 page 2 pause 2, d2 page 1 pause 3. The
// second stop cuts d3 off in its middle.
INSTANTIATE_TEST_SUITE_P(
    stages, resume_test,
    ::testing::Values(resume_case{"between_domains",
                                  {{"/baidu/d2.com/1/1/"}, {"/baidu/d3.com/1/2/"}}},
                      resume_case{"mid_domain", {{"/baidu/d2.com/1/2/"}, {"/baidu/d3.com/1/2/"}}},
                      resume_case{"during_a_pause", {{"", 3}, {"/baidu/d3.com/1/2/"}}},
                      resume_case{"after_the_last_page_of_a_domain", {{"", 4}}},
                      resume_case{"twice_in_the_same_domain", {{"/baidu/d2.com/1/2/"}, {"", 5}}}),
    [](const ::testing::TestParamInfo<resume_case>& row) { return row.param.name; });

TEST_F(resume_test, a_run_without_the_store_ticked_records_nothing)
{
    // Views here never tick the store box, so the run must record neither itself nor rows.
    auto runs = rank_word_runs(
        [this] {
            rank_word_runs::setup s;
            s.library = &library;
            s.domains = &domains;
            s.home = home();
            s.hosts = hosts;
            s.make_pacer = [this] { return std::make_unique<forwarding_pacer>(m_pacer); };
            return s;
        }(),
        [this](run_guard& guard_of_run) {
            m_views.push_back(std::make_unique<recording_view>(&guard_of_run));
            return std::make_unique<cli::forwarding_view>(*m_views.back());
        });
    std::promise<void> done;
    ASSERT_TRUE(runs.start_rank_word_run(rank_word_site::site_c, false, "d1.com",
                                         [&done] { done.set_value(); }));
    done.get_future().wait();
    table rows;
    library.select_rows("select count(*) from runs", rows);
    EXPECT_EQ(rows, table{{"0"}});
    EXPECT_TRUE(stored().empty());
}

} // namespace
} // namespace ciku::testing
