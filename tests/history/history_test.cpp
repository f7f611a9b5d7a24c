// Runs compared: two site A runs of a domain whose pages differ (a keyword new, one lost, one
// up, one down, one unchanged) and a run of a second domain, then history, diff, trend and gap
// over the library they leave.
#include <gmock/gmock.h>

#include <future>

#include "cli/cli_view.h"
#include "history/run_history.h"
#include "tests/collect/collect_harness.h"
#include "tests/support/postgres_server.h"

namespace ciku::testing
{
namespace
{

using table = std::vector<std::vector<std::string>>;

// Both backends: the home's SQLite file and a team library on the private PostgreSQL server.
enum class backend { sqlite, postgresql };

class history_test : public collect_test, public ::testing::WithParamInterface<backend>
{
protected:
    void SetUp() override
    {
        collect_test::SetUp();
        if (GetParam() == backend::postgresql) {
            // The SQLite library collect_test opened is closed, and the server library is opened
            // in its place.
            library.close();
            auto& server = postgres_server::shared();
            ASSERT_TRUE(server.running()) << server.error();
            const std::string uri = server.fresh_database();
            ASSERT_FALSE(uri.empty()) << server.error();
            std::string error;
            // The fresh database is prepared as a library before library is opened on it.
            ASSERT_TRUE(keyword_library::create_on_server(uri, error)) << error;
            ASSERT_TRUE(library.open_server(uri)) << library.last_error();
        }
        // The setup comes from a lambda called at once; each run gets a new recording_pacer.
        m_runs = std::make_unique<rank_word_runs>(
            [this] {
                rank_word_runs::setup s;
                s.library = &library;
                s.domains = &domains;
                s.home = home();
                s.hosts = hosts;
                s.make_pacer = [] { return std::make_unique<recording_pacer>(); };
                return s;
            }(),
            [this](run_guard& guard_of_run) {
                // The recording_view stays owned by m_views for the fixture's life; the run gets a
                // forwarding_view built on it.
                m_views.push_back(std::make_unique<recording_view>(&guard_of_run));
                m_views.back()->set_ticked(control_id::store_box, true);
                // m_typed is read only when a run asks for its view, so collect sets it before
                // starting the run.
                m_views.back()->set_text(control_id::domain_box, m_typed);
                return std::make_unique<cli::forwarding_view>(*m_views.back());
            });
    }

    // One finished site A run of domain over one page of rows: keyword, rank, volume.
    void collect(const std::string& domain,
                 const std::vector<std::tuple<std::string, std::string, std::string>>& rows)
    {
        std::vector<site_row> page;
        for (const auto& [keyword, rank, volume] : rows) {
            // Each link is unique to domain and keyword, and its redirect target carries keyword
            // and rank, so the link columns show which run a link came from.
            const std::string link = "/link/" + domain + "/" + keyword;
            serve_link(link, "/real/" + keyword + "/" + rank);
            // keyword, rank and volume fill the first three site_row fields; the rest are fixed.
            page.push_back({keyword, rank, volume, "1", "1", "9", link, "T"});
        }
        // The page declares as many records as rows are given.
        server().on("/baidu/" + domain + "/1/position/",
                    site_a_response(site_a_page(std::to_string(rows.size()), page)));
        m_typed = domain;
        std::promise<void> done;
        // The completion callback fulfils done, and the wait keeps the next collect from starting
        // before this run is over.
        ASSERT_TRUE(m_runs->start_rank_word_run(rank_word_site::site_a, false, domain,
                                                [&done] { done.set_value(); }));
        done.get_future().wait();
    }

    void collect_both_runs()
    {
        // Run 1 holds k1 to k4. Run 3 adds k5, loses k4, moves k1 from 3 to 1, moves k2 from 5 to
        // 8 and keeps k3 at 7.
        collect("www.D.com",
                {{"k1", "3", "100"}, {"k2", "5", "200"}, {"k3", "7", "50"}, {"k4", "2", "10"}});
        collect("other.com", {{"k1", "9", "100"}, {"k6", "2", "20"}});
        collect("www.D.com",
                {{"k1", "1", "100"}, {"k2", "8", "200"}, {"k3", "7", "50"}, {"k5", "4", "300"}});
    }

    // The server's full URL for path, as the expected link cells are written.
    std::string real(const std::string& path) const { return server().url(path); }

    std::string m_typed;
    std::vector<std::unique_ptr<recording_view>> m_views;
    std::unique_ptr<rank_word_runs> m_runs;
};

TEST_P(history_test, history_lists_the_runs_of_a_domain_named_in_any_form)
{
    collect_both_runs();
    const auto runs = domain_runs(library, "http://WWW.d.com/");
    ASSERT_EQ(runs.size(), 2u);
    const table rows = history_of(runs).rows;
    ASSERT_EQ(rows.size(), 2u);
    // Column 0 is the run id, 1 and then 3; column 3 is the keyword count, 4 for run 1.
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_EQ(rows[1][0], "3");
    EXPECT_EQ(rows[0][2], g("晴岚"));
    EXPECT_EQ(rows[0][3], "4");
    EXPECT_EQ(rows[0][4], g("完成"));
    EXPECT_EQ(history_of(runs).headings, g_all({"批次", "采集时间", "站点", "词数", "状态"}));
    // www.d.com and d.com are different domains; another site has no runs of it.
    EXPECT_TRUE(domain_runs(library, "d.com").empty());
    EXPECT_TRUE(domain_runs(library, "www.d.com", "b").empty());
}

TEST_P(history_test, diff_sorts_new_lost_up_down_and_unchanged_keywords)
{
    collect_both_runs();
    // With the optional arguments empty, runs 1 and 3 are chosen.
    const auto compared = runs_to_compare(library, "www.d.com", std::nullopt, {}, {});
    ASSERT_TRUE(compared);
    EXPECT_EQ(*compared, std::make_pair(int64_t{1}, int64_t{3}));
    const history_table diff = diff_table(diff_runs(library, "www.d.com", 1, 3));
    EXPECT_EQ(diff.headings, g_all({"变化", "关键字", "原排名", "现排名", "排名变化", "搜索量",
                                    "原链接", "现链接"}));
    // Rank change is old minus new: k1 going from 3 to 1 gives 2, and k2 going from 5 to 8 gives
    // -3. New and lost rows leave the cells of the side they are missing from empty.
    EXPECT_EQ(
        diff.rows,
        (table{{g("新增"), "k5", "", "4", "", "300", "", real("/real/k5/4")},
               {g("消失"), "k4", "2", "", "", "10", real("/real/k4/2"), ""},
               {g("上升"), "k1", "3", "1", "2", "100", real("/real/k1/3"), real("/real/k1/1")},
               {g("下降"), "k2", "5", "8", "-3", "200", real("/real/k2/5"), real("/real/k2/8")},
               {g("不变"), "k3", "7", "7", "0", "50", real("/real/k3/7"), real("/real/k3/7")}}));
}

TEST_P(history_test, trend_has_a_point_per_run_and_gap_puts_domains_side_by_side)
{
    collect_both_runs();
    // k4 is at rank 2 in run 1 and absent from run 3, so its second point has no rank.
    const auto lost = keyword_trend(library, "www.d.com", "k4");
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[0].rank, 2);
    EXPECT_EQ(lost[1].rank, std::nullopt);
    // Columns 1 to 3 of each trend row are compared: rank, volume and link.
    const table trend = trend_table(keyword_trend(library, "WWW.D.COM", "k1")).rows;
    ASSERT_EQ(trend.size(), 2u);
    EXPECT_EQ(
        (table{{trend[0][1], trend[0][2], trend[0][3]}, {trend[1][1], trend[1][2], trend[1][3]}}),
        (table{{"3", "100", real("/real/k1/3")}, {"1", "100", real("/real/k1/1")}}));

    const history_table gap = keyword_gap(library, {"www.D.com", "http://other.com/"});
    EXPECT_EQ(gap.headings,
              (std::vector<std::string>{g("关键字"), g("搜索量"), "www.d.com", "other.com"}));
    EXPECT_EQ(gap.rows, (table{{"k5", "300", "4", ""},
                               {"k2", "200", "8", ""},
                               {"k1", "100", "1", "9"},
                               {"k3", "50", "7", ""},
                               {"k6", "20", "", "2"}}));
}

TEST_P(history_test, a_stopped_run_is_listed_but_not_compared)
{
    collect_both_runs();
    // The last run is marked stopped directly in SQL.
    ASSERT_TRUE(library.run_sql("update runs set state = 'stopped' where id = 3"));
    EXPECT_EQ(history_of(domain_runs(library, "www.d.com")).rows[1][4], g("已停止"));
    // The stopped run is skipped when runs are chosen, so nothing is compared; naming 3 in the
    // last argument still compares 1 with 3.
    EXPECT_EQ(runs_to_compare(library, "www.d.com", std::nullopt, {}, {}), std::nullopt);
    EXPECT_EQ(runs_to_compare(library, "www.d.com", std::nullopt, {}, int64_t{3}),
              std::make_pair(int64_t{1}, int64_t{3}));
}

INSTANTIATE_TEST_SUITE_P(both, history_test,
                         ::testing::Values(backend::sqlite, backend::postgresql),
                         [](const ::testing::TestParamInfo<backend>& row) {
                             return row.param == backend::sqlite ? "sqlite" : "postgresql";
                         });

} // namespace
} // namespace ciku::testing
