// run/: the article folder (make_folder_path, safe_file_name), the pacing wait and the pacer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "run/folders.h"
#include "run/pacing.h"
#include "run/settings.h"
#include "tests/library/temp_folder.h"
#include "text/charset.h"

namespace fs = std::filesystem;

namespace ciku
{
namespace
{

class temp_folder
{
public:
    temp_folder()
    {
        m_path =
            fs::temp_directory_path() /
            ("ciku_run_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~temp_folder() { fs::remove_all(m_path); }
    std::string str() const { return m_path.string(); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// The three results and the path written back.
TEST(make_folder_path, results_and_path_written_back)
{
    temp_folder home;

    std::string blank = " \xA1\xA1 ";
    EXPECT_EQ(make_folder_path(blank), -1);
    std::string empty;
    EXPECT_EQ(make_folder_path(empty), -1);

    std::string existing = home.str() + "/";
    EXPECT_EQ(make_folder_path(existing), 0);
    EXPECT_EQ(existing, home.str() + "/");
    std::string existing_bare = home.str();
    EXPECT_EQ(make_folder_path(existing_bare), 0);
    EXPECT_EQ(existing_bare, home.str() + "/");

    std::string deep = home.str() + "/a/b/c";
    EXPECT_EQ(make_folder_path(deep), 1);
    EXPECT_EQ(deep, home.str() + "/a/b/c/");
    EXPECT_TRUE(fs::is_directory(home.path() / "a" / "b" / "c"));

    // Only one trailing separator is taken off and put back.
    std::string trailing = home.str() + "/d/";
    EXPECT_EQ(make_folder_path(trailing), 1);
    EXPECT_EQ(trailing, home.str() + "/d/");
}

TEST(make_folder_path, relative_path_makes_its_first_level_too)
{
    temp_folder home;
    const fs::path before = fs::current_path();
    fs::current_path(home.path());
    std::string path = "top";
    const int result = make_folder_path(path);
    const bool made = fs::is_directory(home.path() / "top");
    fs::current_path(before);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(path, "top/");
    EXPECT_TRUE(made);
}

// A level that cannot be made: a file in the way, or a name longer than the file system
// allows. Below the second level with an existing level above, the first folder this call
// made goes again, with its contents; what existed before stays.
TEST(make_folder_path, failure_removes_only_what_this_call_made)
{
    temp_folder home;
    const std::string too_long(300, 'x');

    std::string blocked = home.str() + "/file/sub";
    std::ofstream(home.path() / "file") << "x";
    EXPECT_EQ(make_folder_path(blocked), -1);
    EXPECT_TRUE(fs::is_regular_file(home.path() / "file"));

    fs::create_directories(home.path() / "kept" / "old");
    std::string deep = home.str() + "/kept/new1/new2/" + too_long;
    EXPECT_EQ(make_folder_path(deep), -1);
    EXPECT_FALSE(fs::exists(home.path() / "kept" / "new1"));
    EXPECT_TRUE(fs::is_directory(home.path() / "kept" / "old"));

    std::string existing_deep = home.str() + "/kept/old/" + too_long;
    EXPECT_EQ(make_folder_path(existing_deep), -1);
    EXPECT_TRUE(fs::is_directory(home.path() / "kept" / "old"));
}

TEST(make_folder_path, failure_at_the_second_level_or_without_an_existing_level_removes_nothing)
{
    temp_folder home;
    const fs::path before = fs::current_path();
    fs::current_path(home.path());
    const std::string too_long(300, 'x');

    // Level 2 fails: nothing was made, nothing goes.
    std::string second = "first/" + too_long;
    const int second_result = make_folder_path(second);
    const bool first_made = fs::is_directory(home.path() / "first");
    // No level existed before: the folders made stay.
    std::string fresh = "n1/n2/" + too_long;
    const int fresh_result = make_folder_path(fresh);
    const bool fresh_kept = fs::is_directory(home.path() / "n1" / "n2");
    fs::current_path(before);

    EXPECT_EQ(second_result, -1);
    EXPECT_TRUE(first_made);
    EXPECT_EQ(fresh_result, -1);
    EXPECT_TRUE(fresh_kept);
}

struct file_name_case {
    const char* name;
    std::string gbk;
    std::string suffix;
    std::optional<std::string> expected; // UTF-8
};

class safe_file_name_test : public ::testing::TestWithParam<file_name_case>
{
};

TEST_P(safe_file_name_test, stays_in_its_folder)
{
    const file_name_case& c = GetParam();
    EXPECT_EQ(safe_file_name(c.gbk, c.suffix), c.expected);
}

std::vector<file_name_case> file_name_cases()
{
    std::vector<file_name_case> cases{
        {"chinese_becomes_utf8", CIKU_GBK("网页标题"), ".txt", std::string("网页标题.txt")},
        {"separators_replaced", "a/b\\c", ".txt", std::string("a_b_c.txt")},
        {"control_bytes_replaced", std::string("a\0b\tc\x7f", 6), "", std::string("a_b_c_")},
        {"dot_refused", ".", ".txt", std::nullopt},
        {"dotdot_refused", "..", "", std::nullopt},
        {"empty_refused", "", "", std::nullopt},
        {"dotdot_with_separator_is_harmless", "../x", "", std::string(".._x")},
        {"markup_kept", "<b>t</b>", ".txt", std::string("<b>t<_b>.txt")},
    };
    return cases;
}

INSTANTIATE_TEST_SUITE_P(names, safe_file_name_test, ::testing::ValuesIn(file_name_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

// Two 100-character titles that differ only in their last character: cut to fit, they would
// name one file, the second article replacing the first.
TEST(safe_file_name, cut_names_keep_different_titles_apart)
{
    std::string common;
    for (int i = 0; i < 99; ++i)
        common += CIKU_GBK("文");
    const std::string first = common + CIKU_GBK("甲");
    const std::string second = common + CIKU_GBK("乙");

    const std::optional<std::string> a = safe_file_name(first, ".txt");
    const std::optional<std::string> b = safe_file_name(second, ".txt");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(safe_file_name(first, ".txt"), a); // the same title, the same file
    for (const std::string& name : {*a, *b}) {
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(name.ends_with(".txt"));
        // Whole characters of the title first, then the mark of the whole title.
        EXPECT_TRUE(name.starts_with("文文文文文文文文文文"));
        const size_t mark = name.rfind('~');
        ASSERT_NE(mark, std::string::npos);
        EXPECT_EQ(mark % 3, 0u) << "cut inside a character";
        EXPECT_EQ(name.size() - mark, 1 + 16 + 4u);
    }
}

TEST(pace_delay, says_whether_a_stop_ended_the_wait)
{
    EXPECT_TRUE(pace_delay(0, {}));
    EXPECT_TRUE(pace_delay(-5, {}));
    EXPECT_TRUE(pace_delay(1, {}));

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(pace_delay(3'600'000, stopped.get_token()));
    EXPECT_FALSE(pace_delay(0, stopped.get_token()));

    // A stop from another thread ends an hour's wait, whether it comes before or during it.
    std::stop_source later;
    std::jthread stopper([&] { later.request_stop(); });
    EXPECT_FALSE(pace_delay(3'600'000, later.get_token()));
}

TEST(system_pacer, draws_every_whole_second_of_the_range_and_nothing_else)
{
    system_pacer pacer;
    for (bool reseed : {false, true}) {
        std::set<int> seen;
        for (int n = 0; n < 2000; ++n) {
            const int s = pacer.draw_seconds(2, 7, reseed);
            ASSERT_GE(s, 2);
            ASSERT_LE(s, 7);
            seen.insert(s);
        }
        EXPECT_EQ(seen, (std::set<int>{2, 3, 4, 5, 6, 7})) << "reseed " << reseed;
    }
}

// Where the home is, by the environment and the executable's folder.
struct home_rule {
    const char* name;
    std::string ciku_home;
    std::string xdg_data_home;
    bool folder_known;
    bool writable;
    bool installed; // the installed data folder lies beside the executable's folder
    home_kind kind;
    std::string expected; // "EXE" stands for the executable's folder
};

void PrintTo(const home_rule& row, std::ostream* os)
{
    *os << row.name;
}

class choose_home_test : public ::testing::TestWithParam<home_rule>
{
};

TEST_P(choose_home_test, picks_the_home)
{
    const home_rule& rule = GetParam();
    testing::temp_folder folder;
    const auto executable_folder = folder / "bin";
    std::filesystem::create_directories(executable_folder);
    if (rule.installed)
        std::filesystem::create_directories(executable_folder / CIKU_INSTALLED_DATA_FROM_BIN);

    home_inputs inputs;
    inputs.ciku_home = rule.ciku_home;
    inputs.xdg_data_home = rule.xdg_data_home;
    inputs.user_home = "/home/u";
    inputs.executable_folder = rule.folder_known ? executable_folder : std::filesystem::path();
    inputs.executable_folder_writable = rule.writable;
    const home_location home = choose_home(inputs);
    EXPECT_EQ(home.kind, rule.kind);
    EXPECT_EQ(home.path,
              rule.expected == "EXE" ? executable_folder : std::filesystem::path(rule.expected));
}

INSTANTIATE_TEST_SUITE_P(
    rules, choose_home_test,
    ::testing::Values(
        home_rule{"ciku_home_wins", "/h", "/x", true, true, false, home_kind::environment, "/h"},
        home_rule{"build_tree", "", "/x", true, true, false, home_kind::executable_folder, "EXE"},
        // An administrator may write to /usr/bin; an installed program still gets a home
        // of its own.
        home_rule{"installed_and_writable", "", "", true, true, true, home_kind::user_data,
                  "/home/u/.local/share/ciku"},
        home_rule{"unwritable_folder", "", "", true, false, false, home_kind::user_data,
                  "/home/u/.local/share/ciku"},
        home_rule{"xdg_data_home", "", "/x", true, false, false, home_kind::user_data, "/x/ciku"},
        home_rule{"relative_xdg_data_home_ignored", "", "x", true, false, true,
                  home_kind::user_data, "/home/u/.local/share/ciku"},
        home_rule{"unknown_executable_folder", "", "", false, true, false, home_kind::user_data,
                  "/home/u/.local/share/ciku"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace ciku
