// ciku as installed: `cmake --install` into a temporary prefix, then the installed programs
// run from there with HOME in a temporary folder, no CIKU_HOME, as a user who just installed
// the package would start them.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "library/keyword_library.h"
#include "tests/collect/site_pages.h"
#include "tests/library/temp_folder.h"
#include "tests/support/fixture_test.h"
#include "tests/support/spawn_program.h"

namespace ciku::testing
{
namespace
{

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Reads the whole file as bytes. A file that cannot be opened gives the empty text.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

struct run_result {
    // Stays -1 when the program could not be started.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program with exactly this environment, standard output and error into files.
run_result run(const fs::path& folder, std::vector<std::string> args,
               std::vector<std::string> environment)
{
    // Only the given variables plus this fixed PATH and LANG reach the child. HOME, CIKU_HOME and
    // the rest of the test's environment are not passed on.
    environment.push_back("PATH=/usr/bin:/bin");
    environment.push_back("LANG=C.UTF-8");
    const pid_t pid =
        spawn_program(std::move(args), std::move(environment), folder / "out", folder / "err");
    run_result result;
    if (pid < 0)
        return result;
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit gives its exit code, and a signal gives 128 plus its number. A crash on signal
    // 11 reports 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The files are read only after waitpid, so they hold all of the child's output.
    result.out = read_file(folder / "out");
    result.err = read_file(folder / "err");
    return result;
}

class installed_program : public fixture_test
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so the fixture server is up before any program starts.
        fixture_test::SetUp();
        ASSERT_FALSE(m_folder.path().empty());
        // The user's home folder exists from the start, but nothing is inside it.
        fs::create_directories(user_home());
        // Every test installs afresh into its own prefix below the temporary folder. A failed
        // install stops the test and shows the install's output.
        const run_result installed = run(
            m_folder.path(),
            {CIKU_CMAKE_COMMAND, "--install", CIKU_BUILD_DIR, "--prefix", prefix().string()}, {});
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    }

    fs::path prefix() const { return m_folder / "prefix"; }
    fs::path user_home() const { return m_folder / "user"; }
    fs::path folder() const { return m_folder.path(); }

    // The installed ciku-cli with HOME at the temporary user's folder and the given extra
    // environment.
    run_result cli(std::vector<std::string> args, std::vector<std::string> environment = {})
    {
        // The installed program path goes in front as the first argument.
        args.insert(args.begin(), (prefix() / "bin" / "ciku-cli").string());
        // HOME is appended after the caller's extra variables, so every cli() run gets the
        // temporary user's home.
        environment.push_back("HOME=" + user_home().string());
        return run(m_folder.path(), args, environment);
    }

private:
    // The prefix, the user's home and the out and err files all live below this folder.
    temp_folder m_folder;
};

TEST_F(installed_program, both_programs_print_the_version)
{
    const run_result cli_version = cli({"--version"});
    EXPECT_EQ(cli_version.status, 0);
    // CIKU_VERSION is pasted into the expected text, so the output must match the built version
    // exactly.
    EXPECT_EQ(cli_version.out, "ciku-cli " CIKU_VERSION "\n");
    // The window program is checked only in builds that include it.
    if (CIKU_WITH_GUI) {
        const run_result window_version =
            run(folder(), {(prefix() / "bin" / "ciku").string(), "--version"}, {});
        EXPECT_EQ(window_version.status, 0);
        EXPECT_EQ(window_version.out, "ciku " CIKU_VERSION "\n");
    }
}

TEST_F(installed_program, the_rest_of_the_install_is_in_place)
{
    for (const char* path :
         {"share/man/man1/ciku-cli.1.gz", "share/ciku/guide.html", "share/doc/ciku/copyright"})
        EXPECT_TRUE(fs::is_regular_file(prefix() / path)) << path;
    if (CIKU_WITH_GUI) {
        for (const char* path :
             {"share/man/man1/ciku.1.gz", "share/applications/org.ciku.Ciku.desktop",
              "share/metainfo/org.ciku.Ciku.metainfo.xml",
              "share/icons/hicolor/48x48/org.ciku.Ciku.png",
              "share/icons/hicolor/256x256/org.ciku.Ciku.png"})
            EXPECT_TRUE(fs::is_regular_file(prefix() / path)) << path;
    }
}

// Where the first start makes the home, by the environment; every row starts from a user
// without one.
struct home_case {
    // Names the test instance and is what PrintTo prints.
    const char* name;
    std::vector<std::string> environment; // "@" stands for the test's temporary folder
    const char* home;                     // below the temporary folder
};

// Failure messages name the row instead of dumping its bytes.
void PrintTo(const home_case& row, std::ostream* os)
{
    *os << row.name;
}

// Each row runs the full installed-program setup, then its own environment.
class installed_home : public installed_program, public ::testing::WithParamInterface<home_case>
{
};

TEST_P(installed_home, first_start_makes_it_with_an_empty_library)
{
    std::vector<std::string> environment;
    // Only the first "@" is replaced: "XDG_DATA_HOME=@/xdg" becomes the temporary folder's path
    // followed by "/xdg".
    for (std::string text : GetParam().environment) {
        if (const auto at = text.find('@'); at != std::string::npos)
            text.replace(at, 1, folder().string());
        environment.push_back(text);
    }
    const fs::path home = folder() / GetParam().home;
    // The home must not exist yet, so the one found afterwards was made by this run.
    ASSERT_FALSE(fs::exists(home));

    // A simple count is enough to make the home and its library on a first start, with nothing
    // written to standard error.
    const run_result count = cli({"library", "count"}, environment);
    EXPECT_EQ(count.status, 0) << count.err;
    EXPECT_TRUE(fs::is_regular_file(library_file(home)));
    EXPECT_EQ(count.err, "");
    keyword_library library;
    // Opening the file directly checks that it is a working library with no rows.
    ASSERT_TRUE(library.open(library_file(home)));
    EXPECT_EQ(library.count_library_rows(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    homes, installed_home,
    ::testing::Values(
        home_case{"data_home_default", {}, "user/.local/share/ciku"},
        home_case{"xdg_data_home", {"XDG_DATA_HOME=@/xdg"}, "xdg/ciku"},
        // A relative XDG_DATA_HOME is no place, as the XDG rules say.
        home_case{"relative_xdg_ignored", {"XDG_DATA_HOME=relative"}, "user/.local/share/ciku"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(installed_program, library_init_makes_the_library_of_a_new_home_once)
{
    const fs::path home = user_home() / ".local/share/ciku";
    // The first init runs with no extra environment, so the library goes under HOME's
    // .local/share.
    EXPECT_EQ(cli({"library", "init"}).status, 0);
    EXPECT_TRUE(fs::is_regular_file(library_file(home)));
    const run_result again = cli({"library", "init"});
    // A second init on the same home fails with status 1 instead of overwriting the library.
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.err, HasSubstr("already exists"));
}

TEST_F(installed_program, a_run_stores_into_the_home_it_made)
{
    server().on("/baidu/typed.com/1/position/",
                site_a_response(site_a_page("1", {{"网站优化", "3", "1200", "800", "400", "5000",
                                                   "/link/1", "标题"}}),
                                "text/html; charset=utf-8"));
    server().on("/link/1", fixture_response::ok(""));

    // CIKU_SITE_A points site "a" at the fixture server.
    const run_result result =
        cli({"rank-words", "--site", "a", "typed.com"}, {"CIKU_SITE_A=" + server().host()});
    EXPECT_EQ(result.status, 0) << result.err;
    // The printed row is tab-separated, and the field between 5000 and the title comes out empty.
    EXPECT_THAT(result.out, HasSubstr("1\t网站优化\t3\t1200\t800\t400\t5000\t\t标题\n"));

    // A later run without the site variable finds the stored row in the home the first run made.
    const run_result count = cli({"library", "count"});
    EXPECT_EQ(count.status, 0);
    EXPECT_THAT(count.out, HasSubstr("1"));
    keyword_library library;
    ASSERT_TRUE(library.open(library_file(user_home() / ".local/share/ciku")));
    // Opening the library directly confirms that exactly one row was stored.
    EXPECT_EQ(library.count_library_rows(), 1);
}

} // namespace
} // namespace ciku::testing
