// A rank-word run on the test's thread against the fixture server: a recording view, a real
// keyword library in a temporary home, the domain queue, a pacer that records its draws and
// waits, and every host pointed at the server.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collect/rank_word_run.h"
#include "library/keyword_library.h"
#include "net/web_client.h"
#include "run/folders.h"
#include "tests/collect/site_pages.h"
#include "tests/support/fixture_test.h"
#include "tests/support/recording_view.h"

namespace ciku::testing
{

// Draws the lowest second unless told otherwise; records every draw and wait. With
// real_wait the wait is the real pace_delay, so a stop has to end it.
class recording_pacer : public pacer
{
public:
    int draw_seconds(int low, int high, bool reseed) override
    {
        std::lock_guard lock(m_mutex);
        m_draws.push_back(std::to_string(low) + "-" + std::to_string(high) +
                          (reseed ? " reseed" : ""));
        return m_seconds > 0 ? m_seconds : low;
    }

    void pace_delay(int64_t ms, std::stop_token stop) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_delays.push_back(ms);
        }
        m_changed.notify_all();
        if (m_real_wait)
            ciku::pace_delay(ms, stop);
    }

    void set_seconds(int seconds) { m_seconds = seconds; }
    void set_real_wait(bool real) { m_real_wait = real; }

    std::vector<std::string> draws() const
    {
        std::lock_guard lock(m_mutex);
        return m_draws;
    }
    std::vector<int64_t> delays() const
    {
        std::lock_guard lock(m_mutex);
        return m_delays;
    }
    // Waits until count waits have begun; false after ten seconds.
    bool wait_for_delays(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return m_delays.size() >= count; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_draws;
    std::vector<int64_t> m_delays;
    int m_seconds = 0;
    bool m_real_wait = false;
};

class collect_test : public fixture_test
{
protected:
    // The time the runs of these tests stamp their stored rows with.
    static constexpr date_time collection_time{2024, 5, 6, 7, 8, 9};

    using collector = void (*)(run_context&);

    void SetUp() override
    {
        fixture_test::SetUp();
        m_home = std::filesystem::temp_directory_path() /
                 ("ciku_collect_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_home);
        std::filesystem::create_directories(m_home);
        ASSERT_TRUE(keyword_library::create(library_file(m_home)));
        ASSERT_TRUE(library.open(library_file(m_home)));
        hosts.site_a = hosts.site_b = hosts.site_c = server().host();
        view.set_text(control_id::domain_box, "typed.com");
        view.set_ticked(control_id::store_box, true);
    }

    void TearDown() override
    {
        library.close();
        std::filesystem::remove_all(m_home);
    }

    const std::filesystem::path& home() const { return m_home; }

    // The folder the collect click makes for the typed domain when articles are ticked.
    std::filesystem::path make_article_folder()
    {
        std::string path = (m_home / "typed.com").string();
        make_folder_path(path);
        return m_home / "typed.com";
    }

    // Runs the collector on this thread with the given view (default: the guarded view).
    void run(collector body, run_view* on = nullptr)
    {
        web_client web(guard.token());
        run_context context{on ? *on : view, web, &library, domains, guard, pace, m_home, hosts};
        context.match_budget = match_budget;
        context.clock = [] { return collection_time; };
        body(context);
    }

    // The library's rows, in the order stored: keyword, rank, search volume, PC volume, mobile
    // volume, indexed pages, real link, title, collection time (GBK).
    std::vector<std::vector<std::string>> library_rows()
    {
        std::vector<std::vector<std::string>> rows;
        library.query("select keyword, paiming, sousuoliang, pc, mobile, shoulu, trueurl, title, "
                      "gettime from ciku order by id",
                      {"keyword", "paiming", "sousuoliang", "pc", "mobile", "shoulu", "trueurl",
                       "title", "gettime"},
                      [&](std::vector<std::vector<std::string>>&& batch) {
                          for (auto& row : batch)
                              rows.push_back(std::move(row));
                      });
        return rows;
    }

    // The targets of the requests received, in order.
    std::vector<std::string> targets() const
    {
        std::vector<std::string> out;
        for (const auto& request : server().requests())
            out.push_back(request.target);
        return out;
    }

    // The list's rows with column 0 dropped; GBK.
    std::vector<std::vector<std::string>> list_rows() const
    {
        return view.list(list_id::rank_words).rows;
    }

    // Serves a Baidu link that redirects to target (a path on the server, or "" for a 200
    // without Location).
    void serve_link(const std::string& link, const std::string& target)
    {
        server().on(link, target.empty() ? fixture_response::ok("no redirect")
                                         : fixture_response::redirect(server().url(target)));
    }

    keyword_library library;
    domain_list domains;
    run_guard guard;
    recording_view view{&guard};
    recording_pacer pace;
    site_hosts hosts;
    std::chrono::milliseconds match_budget{4000};

private:
    std::filesystem::path m_home;
};

// GBK of a UTF-8 text, short for the expectations.
inline std::string g(const std::string& utf8)
{
    return utf8_to_gbk_text(utf8);
}

// GBK texts from UTF-8 texts.
inline std::vector<std::string> g_all(std::initializer_list<std::string> texts)
{
    std::vector<std::string> out;
    for (const auto& text : texts)
        out.push_back(g(text));
    return out;
}

// GBK rows from UTF-8 rows.
inline std::vector<std::vector<std::string>> g(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::vector<std::string>> out;
    for (const auto& row : rows) {
        out.emplace_back();
        for (const auto& cell : row)
            out.back().push_back(g(cell));
    }
    return out;
}

} // namespace ciku::testing
