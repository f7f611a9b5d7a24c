// The list export: the worksheet's bytes, the limits of each type, and the rule that a file
// appears under its name only complete.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <fstream>
#include <iterator>

#include "library/list_export.h"
#include "library/xls_writer.h"
#include "tests/library/temp_folder.h"
#include "tests/library/zip_entry.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

using testing::temp_folder;

// Binary mode keeps the bytes exactly as written, since the tests compare whole files byte for
// byte. If the file cannot be opened, the result is an empty string.
std::string read_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian 16-bit values as bytes.
std::string words(std::initializer_list<uint16_t> values)
{
    // Low byte first. For example, 0x0204 becomes the bytes 0x04 then 0x02, and 936 (0x03A8)
    // becomes 0xA8 then 0x03.
    std::string bytes;
    for (uint16_t v : values) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>(v >> 8);
    }
    return bytes;
}

// A label record is type 0x0204 and a length field, then four words (row, column, 0, n) and the
// text. The length field therefore counts 8 plus the text bytes. For "url" it is 11, and the whole
// record is 15 bytes. n counts bytes, not characters, so each GBK character adds two.
std::string label(uint16_t row, uint16_t column, const std::string& text)
{
    const auto n = static_cast<uint16_t>(text.size());
    return words({0x0204, static_cast<uint16_t>(n + 8), row, column, 0, n}) + text;
}

// Every worksheet starts so: beginning of file, then the code page (936, GBK).
std::string head()
{
    // The BOF record takes 4 + 8 bytes and the code page record takes 4 + 2, so every expected
    // file starts with 18 fixed bytes.
    return words({0x0809, 8, 0, 0x0010, 0, 0}) + words({0x0042, 2, 936});
}

std::string blank(uint16_t row, uint16_t column)
{
    // A blank record is 10 bytes in all: type, length 6, row, column and a format word. Empty
    // cells are written this way instead of as empty labels.
    return words({0x0201, 6, row, column, 0x0017});
}

// Each of the two data rows has one empty cell, so the expected bytes mix label records and blank
// records.
list_snapshot two_by_three()
{
    list_snapshot list;
    list.headings = {CIKU_GBK("序号"), CIKU_GBK("关键词"), "url"};
    list.rows = {{"1", CIKU_GBK("手机"), ""}, {"2", "", "http://a.com/"}};
    return list;
}

// The names in a folder other than the ones given.
std::vector<std::string> leftovers(const std::filesystem::path& folder,
                                   std::vector<std::string> expected)
{
    // An empty result means the folder holds nothing beyond the expected names. The tests use this
    // to show that no temporary or partial file is left beside the target.
    std::vector<std::string> extra;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            extra.push_back(name);
    }
    return extra;
}

TEST(list_export, a_two_by_three_list_gives_these_bytes)
{
    temp_folder folder;
    const auto file = folder / "list.xls";
    ASSERT_TRUE(export_list(two_by_three(), file, export_type::xls).ok);

    // Headings fill row 0 and data starts at row 1. Cells follow row by row, left to right, and
    // the file ends with the EOF record 0x000A with length 0.
    const std::string expected =
        head() + label(0, 0, CIKU_GBK("序号")) + label(0, 1, CIKU_GBK("关键词")) +
        label(0, 2, "url") + label(1, 0, "1") + label(1, 1, CIKU_GBK("手机")) + blank(1, 2) +
        label(2, 0, "2") + blank(2, 1) + label(2, 2, "http://a.com/") + words({0x000A, 0});
    // The second check reads 16 bytes at offset 18 because head() is 18 bytes long: BOF is a
    // 4-byte header plus 8 data bytes, and the code page record is 4 plus 2. The first label then
    // needs 12 header bytes before its 4 GBK bytes.
    EXPECT_EQ(read_file(file), expected);
    // 序号: a label of 4 text bytes, length field 12.
    EXPECT_EQ(read_file(file).substr(18, 16), words({0x0204, 12, 0, 0, 0, 4}) + CIKU_GBK("序号"));
}

TEST(list_export, rows_are_cut_or_padded_to_the_headings)
{
    temp_folder folder;
    list_snapshot list;
    list.headings = {"a", "b"};
    // The short row is padded with a blank in column 1, and the long row loses its third cell,
    // "3", because only two headings exist.
    list.rows = {{"1"}, {"1", "2", "3"}};
    ASSERT_TRUE(export_list(list, folder / "l.xls", export_type::xls).ok);
    EXPECT_EQ(read_file(folder / "l.xls"), head() + label(0, 0, "a") + label(0, 1, "b") +
                                               label(1, 0, "1") + blank(1, 1) + label(2, 0, "1") +
                                               label(2, 1, "2") + words({0x000A, 0}));
}

TEST(list_export, the_writer_keeps_to_its_table)
{
    xls_writer writer;
    writer.set_rows(2);
    writer.set_columns(2);
    // Indices start at 1. In a 2 by 2 table, (1, 2) is accepted, while row 0, column 3 and row 3
    // are refused. A refused cell reads back as "" afterwards.
    EXPECT_TRUE(writer.set_cell(1, 2, "x"));
    EXPECT_FALSE(writer.set_cell(0, 1, "x"));
    EXPECT_FALSE(writer.set_cell(1, 3, "x"));
    EXPECT_FALSE(writer.set_cell(3, 1, "x"));
    EXPECT_EQ(writer.get_cell(1, 2), "x");
    EXPECT_EQ(writer.get_cell(1, 3), "");
    // add_row grows the table to three rows, which is what lets row 3 be set on the next line.
    writer.add_row();
    EXPECT_TRUE(writer.set_cell(3, 1, "y"));
    // With true, widening to 3 columns keeps the existing cells. Without it, as the next call
    // shows, the cells read back empty.
    writer.set_columns(3, true);
    EXPECT_EQ(writer.get_cell(1, 2), "x");
    writer.set_columns(3);
    EXPECT_EQ(writer.get_cell(1, 2), "");
}

TEST(list_export, an_existing_file_is_replaced_not_appended_to)
{
    temp_folder folder;
    const auto file = folder / "list.xls";
    // The old file is 10000 bytes, far longer than the new one. Writing over it in place without
    // truncating would leave x bytes at the end, and the check on the last four bytes would catch
    // that.
    std::ofstream(file) << std::string(10000, 'x');
    ASSERT_TRUE(export_list(two_by_three(), file, export_type::xls).ok);
    const std::string bytes = read_file(file);
    EXPECT_EQ(bytes.substr(0, 4), words({0x0809, 8}));
    EXPECT_EQ(bytes.substr(bytes.size() - 4), words({0x000A, 0}));
    EXPECT_EQ(leftovers(folder.path(), {"list.xls"}), std::vector<std::string>{});
}

TEST(list_export, more_rows_than_an_xls_row_number_holds_are_refused)
{
    temp_folder folder;
    list_snapshot list;
    list.headings = {"k"};
    // The 65535 data rows plus the heading row make 65536 rows. Each one is a one-letter label of
    // 4 + 8 + 1 = 13 bytes, which gives the size expected on the next line.
    list.rows.assign(65535, {"x"});
    ASSERT_TRUE(export_list(list, folder / "full.xls", export_type::xls).ok);
    EXPECT_EQ(std::filesystem::file_size(folder / "full.xls"), 12u + 6u + 65536u * 13u + 4u);

    // With one more row the xls export is refused before anything is created. The message names
    // the limit and both other formats.
    list.rows.emplace_back(std::vector<std::string>{"y"});
    const auto result = export_list(list, folder / "over.xls", export_type::xls);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(std::filesystem::exists(folder / "over.xls"));
    EXPECT_NE(result.message.find("65535"), std::string::npos);
    EXPECT_NE(result.message.find(".xlsx"), std::string::npos);
    EXPECT_NE(result.message.find(".csv"), std::string::npos);

    // The ways out take it.
    EXPECT_TRUE(export_list(list, folder / "over.xlsx", export_type::xlsx).ok);
    EXPECT_TRUE(export_list(list, folder / "over.csv", export_type::csv).ok);
    EXPECT_EQ(leftovers(folder.path(), {"full.xls", "over.xlsx", "over.csv"}),
              std::vector<std::string>{});
}

TEST(list_export, xlsx_is_a_zip_package)
{
    temp_folder folder;
    list_snapshot list = two_by_three();
    // A control character and the XML special characters < & > " go into the package. This test
    // checks only the zip signature and the worksheet entry name.
    list.rows.push_back({"3", std::string("ctl\x01", 4), "<&>\""});
    ASSERT_TRUE(export_list(list, folder / "list.xlsx", export_type::xlsx).ok);
    const std::string bytes = read_file(folder / "list.xlsx");
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes.substr(0, 2), "PK");
    EXPECT_NE(bytes.find("xl/worksheets/sheet1.xml"), std::string::npos);
    EXPECT_EQ(leftovers(folder.path(), {"list.xlsx"}), std::vector<std::string>{});
}

TEST(list_export, csv_is_utf8_with_a_byte_order_mark_and_quoted_cells)
{
    temp_folder folder;
    list_snapshot list;
    list.headings = {CIKU_GBK("关键词"), "b"};
    list.rows = {{"plain", "a,b"}, {"say \"hi\"", "two\nlines"}, {"cr\r", ""}};
    ASSERT_TRUE(export_list(list, folder / "l.csv", export_type::csv).ok);
    // The heading is given in GBK but comes out as UTF-8 after the BOM. Cells holding a comma,
    // quote, LF or CR are quoted, and inner quotes are doubled. Every row ends with CRLF, and an
    // empty cell stays empty and unquoted.
    EXPECT_EQ(read_file(folder / "l.csv"), "\xEF\xBB\xBF"
                                           "关键词,b\r\n"
                                           "plain,\"a,b\"\r\n"
                                           "\"say \"\"hi\"\"\",\"two\nlines\"\r\n"
                                           "\"cr\r\",\r\n");
}

// The worksheet part of an .xlsx file.
std::string xlsx_sheet(const std::filesystem::path& file)
{
    // A missing entry becomes "", which the caller rejects with ASSERT_FALSE(sheet.empty()).
    return testing::zip_entry(read_file(file), "xl/worksheets/sheet1.xml").value_or("");
}

TEST(list_export, xlsx_figure_columns_hold_numbers_and_columns_fit)
{
    temp_folder folder;
    list_snapshot list;
    list.headings = {CIKU_GBK("序号"), CIKU_GBK("关键词"), CIKU_GBK("搜索量"),
                     CIKU_GBK("网页标题")};
    // "12306" sits in the keyword column and "007" has a leading zero. Both must stay text, while
    // "1380" and "-2.5" become numbers.
    list.rows = {{"1", "12306", "1380", CIKU_GBK("一个相当长的网页标题")},
                 {"2", CIKU_GBK("手机"), "--", ""},
                 {"3", "x", "007", "t"},
                 {"4", "y", "-2.5", "t"}};
    ASSERT_TRUE(export_list(list, folder / "l.xlsx", export_type::xlsx).ok);
    const std::string sheet = xlsx_sheet(folder / "l.xlsx");
    ASSERT_FALSE(sheet.empty());
    // Plain numbers of the figure columns are numbers; a keyword is text even when it looks
    // like one; what a figure column holds that is no plain number stays text.
    EXPECT_NE(sheet.find("<c r=\"A2\"><v>1</v></c>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<c r=\"C2\"><v>1380</v></c>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<c r=\"C5\"><v>-2.5</v></c>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<c r=\"B2\" t=\"inlineStr\"><is><t>12306</t>"), std::string::npos);
    EXPECT_NE(sheet.find("<c r=\"C3\" t=\"inlineStr\"><is><t>--</t>"), std::string::npos);
    EXPECT_NE(sheet.find("<c r=\"C4\" t=\"inlineStr\"><is><t>007</t>"), std::string::npos);
    // The headings stay text.
    EXPECT_NE(sheet.find("<c r=\"A1\" t=\"inlineStr\"><is><t>序号</t>"), std::string::npos);
    // Each column as wide as its longest text (a Chinese character counting two) plus two.
    EXPECT_NE(sheet.find("<col min=\"4\" max=\"4\" width=\"22.7109375\""), std::string::npos)
        << sheet;
    // Column 4's longest text is the 10-character title: 10 × 2 + 2 = 22. Column 2's longest is
    // 关键词: 3 × 2 + 2 = 8, which beats "12306". Both widths are written with the .7109375 fraction
    // the test expects.
    EXPECT_NE(sheet.find("<col min=\"2\" max=\"2\" width=\"8.7109375\""), std::string::npos);
}

// A list streamed through list_writer gives the same file as the same list exported whole.
TEST(list_export, a_streamed_list_is_the_same_file_as_an_exported_one)
{
    temp_folder folder;
    const list_snapshot list = two_by_three();
    // Only xls and csv are compared here. Each name is exported whole under a "whole-" prefix,
    // then streamed row by row with the headings passed on every add_row.
    for (const char* name : {"s.xls", "s.csv"}) {
        const auto type = export_type_for(name);
        ASSERT_TRUE(export_list(list, folder / (std::string("whole-") + name), type).ok);
        list_writer writer(folder / name, type);
        for (const auto& row : list.rows)
            ASSERT_TRUE(writer.add_row(list.headings, row));
        ASSERT_TRUE(writer.finish().ok);
        EXPECT_EQ(read_file(folder / name), read_file(folder / (std::string("whole-") + name)))
            << name;
    }
}

TEST(list_export, a_streamed_list_without_rows_or_unfinished_writes_no_file)
{
    temp_folder folder;
    {
        // finish with no rows still reports success but creates no file.
        list_writer none(folder / "none.xlsx", export_type::xlsx);
        EXPECT_TRUE(none.finish().ok);
    }
    {
        // This writer is destroyed without finish after one row, and nothing may appear.
        list_writer cut(folder / "cut.xlsx", export_type::xlsx);
        ASSERT_TRUE(cut.add_row({"a"}, {"1"}));
    }
    EXPECT_EQ(leftovers(folder.path(), {}), std::vector<std::string>{});
}

TEST(list_export, a_streamed_xls_refuses_the_row_past_its_limit)
{
    temp_folder folder;
    list_writer writer(folder / "big.xls", export_type::xls);
    // The headings take one of xls_writer::max_rows rows, so max_rows - 1 data rows fit and the
    // next add_row fails. finish after that refusal fails too and leaves the folder empty.
    for (size_t r = 0; r < xls_writer::max_rows - 1; ++r)
        ASSERT_TRUE(writer.add_row({"a"}, {"1"}));
    EXPECT_FALSE(writer.add_row({"a"}, {"1"}));
    const auto result = writer.finish();
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("65535"), std::string::npos);
    EXPECT_EQ(leftovers(folder.path(), {}), std::vector<std::string>{});
    EXPECT_TRUE(refuse_xls_rows(65535) == std::nullopt);
    EXPECT_TRUE(refuse_xls_rows(65536).has_value());
}

TEST(list_export, a_stop_request_abandons_the_file)
{
    temp_folder folder;
    // The stop is requested before the export starts, so the export must fail and leave neither
    // the target nor a temporary file.
    std::stop_source stop;
    stop.request_stop();
    const list_snapshot list = two_by_three();
    const auto result =
        export_list(snapshot_source(list), folder / "l.csv", export_type::csv, stop.get_token());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(leftovers(folder.path(), {}), std::vector<std::string>{});
}

TEST(list_export, the_type_follows_the_extension)
{
    // Matching ignores case and looks only at the last path component, so "dir.csv/a.Csv" is csv.
    // An unknown or missing extension falls back to xls.
    EXPECT_EQ(export_type_for("a.xls"), export_type::xls);
    EXPECT_EQ(export_type_for("a.XLSX"), export_type::xlsx);
    EXPECT_EQ(export_type_for("dir.csv/a.Csv"), export_type::csv);
    EXPECT_EQ(export_type_for("a.txt"), export_type::xls);
    EXPECT_EQ(export_type_for("a"), export_type::xls);
}

TEST(list_export, an_export_that_fails_while_writing_leaves_the_old_file_untouched)
{
    temp_folder folder;
    const auto file = folder / "list.xls";
    std::ofstream(file) << "old content";
    list_snapshot big;
    big.headings = {"a", "b"};
    big.rows.assign(5000, {"some text", "more text"});

    // Writes past 4 KiB fail (EFBIG instead of the signal), as on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    // The soft limit of 4096 bytes sits above "old content" but below what 5000 rows of two cells
    // need in every format. Both the limit and the signal are restored after the three exports.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<export_result> results;
    for (auto type : {export_type::xls, export_type::xlsx, export_type::csv})
        results.push_back(export_list(big, file, type));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, SIG_DFL);

    // Each failure message must contain the GBK form of 导出, and the old file must survive byte for
    // byte.
    for (const auto& result : results) {
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.message.find(CIKU_GBK("导出")), std::string::npos);
    }
    EXPECT_EQ(read_file(file), "old content");
    EXPECT_EQ(leftovers(folder.path(), {"list.xls"}), std::vector<std::string>{});
}

TEST(list_export, a_target_that_cannot_be_replaced_keeps_its_content)
{
    // A folder under the chosen name: the complete temporary file cannot be renamed over it.
    temp_folder folder;
    const auto target = folder / "taken.xls";
    // A non-empty folder under the target name makes the final rename fail for every type. The
    // folder's file keeps its content, and no temporary file is left next to it.
    std::filesystem::create_directory(target);
    std::ofstream(target / "inside") << "keep";
    for (auto type : {export_type::xls, export_type::xlsx, export_type::csv}) {
        const auto result = export_list(two_by_three(), target, type);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.message.find(CIKU_GBK("导出")), std::string::npos);
    }
    EXPECT_EQ(read_file(target / "inside"), "keep");
    EXPECT_EQ(leftovers(folder.path(), {"taken.xls"}), std::vector<std::string>{});
}

TEST(list_export, a_missing_folder_is_reported)
{
    temp_folder folder;
    // The parent folder "no" does not exist, so the export has to fail and give a non-empty
    // message.
    const auto result = export_list(two_by_three(), folder / "no" / "list.xls", export_type::xls);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.message.empty());
}

} // namespace
} // namespace ciku
