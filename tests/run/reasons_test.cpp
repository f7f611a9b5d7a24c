// Reasons and run state: the state line's texts, the log's lines and its cap.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "run/reasons.h"
#include "tests/support/recording_view.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

std::string read_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class temp_home : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_home = std::filesystem::temp_directory_path() /
                 ("ciku_reasons_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_home);
        std::filesystem::create_directories(m_home);
    }
    void TearDown() override { std::filesystem::remove_all(m_home); }
    std::filesystem::path m_home;
};

struct state_case {
    const char* name;
    run_progress progress;
    const char* text; // UTF-8
};

run_progress state(run_progress::phase phase, int domain, int domains, int page, int pages,
                   int wait, int64_t rows, int reasons, const char* reason_utf8)
{
    run_progress p;
    p.state = phase;
    p.domain = domain;
    p.domains = domains;
    p.page = page;
    p.pages = pages;
    p.wait_seconds = wait;
    p.rows = rows;
    p.reasons = reasons;
    p.reason = utf8_to_gbk_text(reason_utf8);
    return p;
}

using phase = run_progress::phase;

class state_text : public ::testing::TestWithParam<state_case>
{
};

TEST_P(state_text, reads_as_the_run_stands)
{
    EXPECT_EQ(gbk_to_utf8(progress_text(GetParam().progress)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    run_progress, state_text,
    ::testing::Values(
        state_case{"before_any_page", state(phase::working, 1, 3, 0, 0, 0, 0, 0, ""),
                   "域名 1/3  已采集 0 条"},
        state_case{"on_a_page", state(phase::working, 2, 3, 1, 4, 0, 25, 0, ""),
                   "域名 2/3  第 1/4 页  已采集 25 条"},
        state_case{"in_a_pause", state(phase::waiting, 1, 1, 2, 2, 5, 40, 0, ""),
                   "域名 1/1  第 2/2 页  已采集 40 条  等待 5 秒"},
        state_case{"with_a_reason", state(phase::working, 1, 2, 3, 4, 0, 50, 1, "HTTP 500"),
                   "域名 1/2  第 3/4 页  已采集 50 条  最近原因：HTTP 500"},
        state_case{"baidu_without_domains", state(phase::working, 0, 0, 3, 7, 0, 20, 0, ""),
                   "第 3/7 页  已采集 20 条"},
        state_case{"done", state(phase::done, 2, 2, 4, 4, 0, 90, 2, "x"), "完成：90 条，原因 2 条"},
        state_case{"stopped", state(phase::stopped, 1, 2, 1, 4, 3, 12, 0, ""),
                   "已停止：12 条，原因 0 条"}),
    [](const auto& test_row) { return std::string(test_row.param.name); });

TEST(reason_names, are_the_codes_of_the_events_and_the_log)
{
    EXPECT_STREQ(reason_name(reason_code::fetch_failed), "fetch_failed");
    EXPECT_STREQ(reason_name(reason_code::blocked), "blocked");
    EXPECT_STREQ(reason_name(reason_code::no_rows), "no_rows");
    EXPECT_STREQ(reason_name(reason_code::store_failed), "store_failed");
    EXPECT_STREQ(reason_name(reason_code::article_failed), "article_failed");
    EXPECT_STREQ(reason_name(reason_code::export_failed), "export_failed");
    EXPECT_STREQ(reason_name(reason_code::cookies_failed), "cookies_failed");
}

using reason_log_test = temp_home;

TEST_F(reason_log_test, one_utf8_line_per_reason_with_every_field)
{
    testing::recording_view view;
    run_report report(view, m_home, "rank-words", CIKU_GBK("晴岚"));
    report.set_subject("a.com");
    report.reason(reason_code::blocked, CIKU_GBK("HTTP 429\t第二行\n"), "http://x/1");

    const std::string log = read_file(reason_log_file(m_home));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    const std::string line = log.substr(0, log.size() - 1);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line, line breaks flattened";
    // time, code, kind, site, subject, address, text
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');)
        fields.push_back(field);
    ASSERT_EQ(fields.size(), 7u) << line;
    EXPECT_EQ(fields[0].size(), 19u) << "yyyy-mm-dd hh:mm:ss: " << fields[0];
    EXPECT_EQ(fields[1], "blocked");
    EXPECT_EQ(fields[2], "rank-words");
    EXPECT_EQ(fields[3], "晴岚");
    EXPECT_EQ(fields[4], "a.com");
    EXPECT_EQ(fields[5], "http://x/1");
    EXPECT_EQ(fields[6], "HTTP 429 第二行 ");

    ASSERT_EQ(view.reasons().size(), 1u);
    EXPECT_EQ(view.reasons()[0].code, reason_code::blocked);
    EXPECT_EQ(view.reasons()[0].address, "http://x/1");
    ASSERT_FALSE(view.progress().empty());
    EXPECT_EQ(view.progress().back().reasons, 1);
}

TEST_F(reason_log_test, grows_past_its_cap_and_keeps_its_last_whole_lines)
{
    const auto file = reason_log_file(m_home);
    reason_log log(file, 1000);
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(log.write({reason_code::no_rows, "baidu", "b", "k", "addr",
                               "line " + std::to_string(i) + std::string(40, 'x')}));
    const std::string kept = read_file(file);
    EXPECT_LE(kept.size(), 1000u);
    EXPECT_GT(kept.size(), 800u) << "the cut keeps close to the cap, not less";
    EXPECT_EQ(kept.substr(19, 9), "\tno_rows\t") << "starts at a whole line";
    EXPECT_NE(kept.find("line 39x"), std::string::npos) << "the newest line stays";
    EXPECT_EQ(kept.find("line 0x"), std::string::npos);
}

TEST_F(reason_log_test, a_log_that_cannot_be_written_is_skipped)
{
    // A folder where the file should be: it can never be opened for appending.
    const auto file = reason_log_file(m_home);
    std::filesystem::create_directories(file);
    reason_log log(file);
    EXPECT_FALSE(log.write({reason_code::fetch_failed, "rank-words", "s", "d", "a", "t"}));

    testing::recording_view view;
    run_report report(view, m_home, "rank-words", "s");
    report.reason(reason_code::fetch_failed, "t", "a");
    EXPECT_EQ(view.reasons().size(), 1u) << "the view still hears of it";
}

} // namespace
} // namespace ciku
