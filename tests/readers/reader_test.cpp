// The exported lists as a spreadsheet program reads them: each file is converted back to CSV
// by LibreOffice Calc (headless) and every cell compared with the list that was exported.
// Run by `make test-readers`, which installs the reader when it is missing.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/list_export.h"
#include "tests/library/temp_folder.h"
#include "text/charset.h"

extern char** environ;

namespace ciku
{
namespace
{

using testing::temp_folder;
using table = std::vector<std::vector<std::string>>;

// Texts a reader gets wrong when it guesses the code page or splits a cell: Chinese, quotes,
// commas, a tab, a figure beyond 32 bits, and empty cells inside and at the end of a row.
list_snapshot awkward_list()
{
    list_snapshot list;
    list.headings = {CIKU_GBK("序号"), CIKU_GBK("关键词"), CIKU_GBK("指数"), "url"};
    list.rows = {
        {"1", CIKU_GBK("手机报价1"), "4294967296", "http://a.com/x?a=1,b=2"},
        {"2", CIKU_GBK("说\"真的\"，好"), "", ""},
        {"3", "tab\there", "12345678901", CIKU_GBK("引号\"与,逗号")},
        {"", CIKU_GBK("空"), "7", ""},
    };
    return list;
}

std::vector<std::string> as_utf8(const std::vector<std::string>& gbk_cells)
{
    std::vector<std::string> cells;
    for (const auto& text : gbk_cells)
        cells.push_back(gbk_to_utf8(text));
    return cells;
}

// The list as a reader shows it: the headings' row, then the rows, in UTF-8.
table as_shown(const list_snapshot& list)
{
    table cells{as_utf8(list.headings)};
    for (const auto& row : list.rows)
        cells.push_back(as_utf8(row));
    return cells;
}

// Comma-separated, double-quoted where needed, quotes doubled, CRLF or LF line ends.
table parse_csv(const std::string& text)
{
    table rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    bool any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row.push_back(std::move(cell));
            cell.clear();
            any = true;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            row.push_back(std::move(cell));
            rows.push_back(std::move(row));
            row.clear();
            cell.clear();
            any = false;
        } else {
            cell += c;
            any = true;
        }
    }
    if (any || !cell.empty()) {
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Runs the program with its arguments; its exit status, or -1 when it could not be started.
int run_program(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct reader_case {
    const char* name;
    export_type type;
    const char* extension;
};

void PrintTo(const reader_case& c, std::ostream* os)
{
    *os << c.name;
}

class spreadsheet_reader : public ::testing::TestWithParam<reader_case>
{
};

TEST_P(spreadsheet_reader, reads_every_cell_as_exported)
{
    const reader_case& c = GetParam();
    temp_folder folder;
    const auto exported = folder / (std::string("list") + c.extension);
    ASSERT_TRUE(export_list(awkward_list(), exported, c.type).ok);

    // A profile of its own, so the conversion neither uses nor disturbs the user's one and
    // runs while another instance is open. Comma, double quote, UTF-8 (76) both ways.
    const auto out = folder / "out";
    std::filesystem::create_directory(out);
    const std::string csv_options = "44,34,76,1";
    std::vector<std::string> command = {
        "timeout",      "300",
        "soffice",      "-env:UserInstallation=file://" + (folder / "profile").string(),
        "--headless",   "--norestore",
        "--convert-to", "csv:Text - txt - csv (StarCalc):" + csv_options,
        "--outdir",     out.string(),
    };
    if (c.type == export_type::csv)
        command.push_back("--infilter=CSV:" + csv_options);
    command.push_back(exported.string());
    ASSERT_EQ(run_program(command), 0) << "soffice (LibreOffice Calc) missing or failed; "
                                          "`make test-readers` installs it";

    const auto back = out / "list.csv";
    ASSERT_TRUE(std::filesystem::exists(back)) << "no conversion written for " << exported;
    EXPECT_EQ(parse_csv(read_file(back)), as_shown(awkward_list()));
}

INSTANTIATE_TEST_SUITE_P(exports, spreadsheet_reader,
                         ::testing::Values(reader_case{"xls", export_type::xls, ".xls"},
                                           reader_case{"xlsx", export_type::xlsx, ".xlsx"},
                                           reader_case{"csv", export_type::csv, ".csv"}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace ciku
