// Starting and stopping rank-word runs: the worker chosen by the site, the article folder, the
// typed domain appended, one run at a time, and the stop.
#include <gmock/gmock.h>

#include <future>

#include "cli/cli_view.h"
#include "tests/collect/collect_harness.h"

namespace ciku::testing
{
namespace
{

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using cli::forwarding_view;

class rank_word_runs_test : public collect_test
{
protected:
    // A runs object whose every run records into a view of its own (views[n] for run n).
    std::unique_ptr<rank_word_runs> make_runs()
    {
        rank_word_runs::setup s;
        s.library = &library;
        s.domains = &domains;
        s.home = home();
        s.hosts = hosts;
        s.make_pacer = [] { return std::make_unique<recording_pacer>(); };
        return std::make_unique<rank_word_runs>(s, [this](run_guard& run_guard_of) {
            std::lock_guard lock(m_views_mutex);
            m_views.push_back(std::make_unique<recording_view>(&run_guard_of));
            m_views.back()->set_text(control_id::domain_box, m_typed);
            return std::make_unique<forwarding_view>(*m_views.back());
        });
    }

    recording_view& run_view_of(size_t n)
    {
        std::lock_guard lock(m_views_mutex);
        return *m_views.at(n);
    }

    // A callback that fulfils a promise, to wait for a run's end without a clock.
    static std::function<void()> signal(std::promise<void>& done)
    {
        return [&done] { done.set_value(); };
    }

    std::string m_typed = "typed.com";
    std::mutex m_views_mutex;
    std::vector<std::unique_ptr<recording_view>> m_views;
};

TEST_F(rank_word_runs_test, the_site_chooses_the_collector)
{
    server().on_default(fixture_response::ok(""));
    const std::vector<std::pair<rank_word_site, std::string>> sites{
        {rank_word_site::site_a, "晴岚网：词条0页码0"},
        {rank_word_site::site_b, "云梯：词条0页码0"},
        {rank_word_site::site_c, "去查网：词条0页码0"},
    };
    auto runs = make_runs();
    for (size_t n = 0; n < sites.size(); ++n) {
        std::promise<void> done;
        ASSERT_TRUE(runs->start_rank_word_run(sites[n].first, false, "typed.com", signal(done)));
        done.get_future().wait();
        EXPECT_THAT(run_view_of(n).captions_of(control_id::hint_label),
                    ElementsAre(g(sites[n].second)));
        EXPECT_THAT(domains.snapshot(), IsEmpty());
    }
}

// No site selected: no worker, but the folder is made and the domain appended all the same.
TEST_F(rank_word_runs_test, no_site_starts_no_worker)
{
    auto runs = make_runs();
    EXPECT_TRUE(runs->start_rank_word_run(rank_word_site::none, true, "Some.com"));
    EXPECT_FALSE(runs->running());
    EXPECT_THAT(domains.snapshot(), ElementsAre("Some.com"));
    EXPECT_TRUE(std::filesystem::is_directory(home() / "some.com"));
    EXPECT_EQ(server().request_count(), 0u);
    // A stop after no run at all changes nothing.
    EXPECT_FALSE(runs->stop_rank_word_run());
    EXPECT_THAT(domains.snapshot(), ElementsAre("Some.com"));
}

struct folder_case {
    const char* name;
    std::string typed;
    std::optional<std::string> folder; // made directly inside the home; none: no folder
};

class article_folder : public rank_word_runs_test, public ::testing::WithParamInterface<folder_case>
{
};

TEST_P(article_folder, is_a_direct_child_of_the_home)
{
    const folder_case& c = GetParam();
    auto runs = make_runs();
    runs->start_rank_word_run(rank_word_site::none, true, c.typed);

    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home()))
        if (entry.is_directory())
            made.push_back(std::filesystem::relative(entry.path(), home()).string());
    if (c.folder)
        EXPECT_THAT(made, ElementsAre(*c.folder));
    else
        EXPECT_THAT(made, IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(home().parent_path() / "escaped"));
}

INSTANTIATE_TEST_SUITE_P(
    typed, article_folder,
    ::testing::Values(folder_case{"scheme_case_port_path", "HTTP://Www.Example.COM:8080/a/b.html",
                                  "www.example.com"},
                      folder_case{"bare_domain", "example.com", "example.com"},
                      folder_case{"dotdot_host", "http://../escaped", std::nullopt},
                      folder_case{"empty_box", "", std::nullopt},
                      folder_case{"chinese_host", g("中文.com"), "中文.com"},
                      folder_case{"backslash_host", "a\\..\\..\\escaped", "a_.._.._escaped"}),
    [](const auto& test) { return std::string(test.param.name); });

// While a run works on the queue a second collect click is ignored as a whole; after a stop
// a new run may start at once, and the stopped run, still winding down, neither empties the
// new run's queue nor touches the controls.
TEST_F(rank_word_runs_test, one_run_at_a_time_and_a_stopped_run_leaves_the_next_alone)
{
    std::promise<void> first_asked;
    fixture_response hang;
    hang.hang = true;
    std::atomic<bool> asked{false};
    server().on("/baidu/typed.com/1/position/", [&](const fixture_request&) {
        if (!asked.exchange(true))
            first_asked.set_value();
        return hang;
    });
    server().on_default(hang);

    auto runs = make_runs();
    std::promise<void> first_done;
    ASSERT_TRUE(
        runs->start_rank_word_run(rank_word_site::site_a, false, "typed.com", signal(first_done)));
    first_asked.get_future().wait();
    EXPECT_TRUE(runs->running());
    EXPECT_FALSE(runs->start_rank_word_run(rank_word_site::site_b, true, "second.com"));
    EXPECT_THAT(domains.snapshot(), ElementsAre("typed.com"));
    EXPECT_FALSE(std::filesystem::exists(home() / "second.com"));

    EXPECT_TRUE(runs->stop_rank_word_run());
    EXPECT_THAT(domains.snapshot(), IsEmpty());

    // The next run: its own domain, waiting on its count page.
    m_typed = "next.com";
    std::promise<void> second_done;
    ASSERT_TRUE(
        runs->start_rank_word_run(rank_word_site::site_c, false, "next.com", signal(second_done)));
    first_done.get_future().wait();
    EXPECT_THAT(domains.snapshot(), ElementsAre("next.com"));
    const auto first_calls = run_view_of(0).calls();
    EXPECT_EQ(std::count_if(first_calls.begin(), first_calls.end(),
                            [](const std::string& call) { return call.starts_with("enable "); }),
              0);

    EXPECT_TRUE(runs->stop_rank_word_run());
    second_done.get_future().wait();
    EXPECT_FALSE(runs->running());
    EXPECT_THAT(domains.snapshot(), IsEmpty());
}

// A stop after a run has finished still empties the queue (domains imported since are
// dropped) and reports that a run was started.
TEST_F(rank_word_runs_test, stop_after_the_run_empties_the_queue)
{
    server().on_default(fixture_response::ok(""));
    auto runs = make_runs();
    std::promise<void> done;
    ASSERT_TRUE(
        runs->start_rank_word_run(rank_word_site::site_c, false, "typed.com", signal(done)));
    done.get_future().wait();
    domains.append("imported.com");
    EXPECT_TRUE(runs->stop_rank_word_run());
    EXPECT_THAT(domains.snapshot(), IsEmpty());
}

} // namespace
} // namespace ciku::testing
