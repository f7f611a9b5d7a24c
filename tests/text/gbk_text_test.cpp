// Tests of the GBK text helpers: boundary-aware searching, the marker cuts, address hosts,
// number texts and the text-file writer.
#include "text/gbk_text.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <random>

#include <gtest/gtest.h>
#include <unistd.h>

#include "text/charset.h"

namespace ciku
{
namespace
{

// Characters whose trail byte is an ASCII byte: 碅 B4 41 ("A"), 碼 B4 61 ("a"),
// 丄 81 41 ("A"), 乗 81 5C ("\").

TEST(gbk_find, never_reports_a_match_that_begins_on_a_trail_byte)
{
    // The text is B4 41 78: byte 1 reads as "A" in ASCII but is the trail byte of 碅, so searches
    // for "A", "Ax" and a folded "a" must all step over it, while "x" at byte 2 is found.
    const std::string text = CIKU_GBK("碅x");
    EXPECT_EQ(text, std::string("\xB4\x41x"));
    EXPECT_EQ(gbk_find(text, "A"), text_npos);
    EXPECT_EQ(gbk_find(text, "Ax"), text_npos);
    EXPECT_EQ(gbk_find(text, "a", 0, true), text_npos);
    EXPECT_EQ(gbk_find(text, "x"), 2u);

    // The same needle right after the character is found there.
    const std::string both = CIKU_GBK("碅A");
    // Here the text is B4 41 41: the second 41 starts a character of its own, so both the exact
    // and the folded search land on byte 2.
    EXPECT_EQ(gbk_find(both, "A"), 2u);
    EXPECT_EQ(gbk_find(both, "a", 0, true), 2u);

    // A search that starts on a trail byte still skips it.
    EXPECT_EQ(gbk_find(CIKU_GBK("丄丄A"), "A", 1), 4u);
    // 乗 is 81 5C, so the only backslash byte is a trail byte and does not count as contained.
    EXPECT_FALSE(gbk_contains(CIKU_GBK("乗"), "\\"));
}

// Folding lowers only single-byte ASCII letters; a lead byte in the needle makes the following
// byte part of a character that must match exactly.
TEST(gbk_find, case_folding_leaves_chinese_bytes_alone)
{
    // 碅 (B4 41) and 碼 (B4 61) differ only in the case of their trail byte's ASCII reading.
    EXPECT_EQ(gbk_find(CIKU_GBK("碼"), CIKU_GBK("碅"), 0, true), text_npos);
    // The x and X differ only in case and fold together; 碅 matches itself byte for byte.
    EXPECT_EQ(gbk_find(CIKU_GBK("x碅"), CIKU_GBK("X碅"), 0, true), 0u);
    EXPECT_EQ(gbk_find(CIKU_GBK("<TD>中文"), CIKU_GBK("<td>中文"), 0, true), 0u);
    EXPECT_EQ(gbk_find(CIKU_GBK("<TD>中文"), CIKU_GBK("<td>中文"), 0, false), text_npos);
    // Folding finds "ABC" at 2; starting from 3 skips it and finds "abc" at 5.
    EXPECT_EQ(gbk_find("xxABCabc", "abc", 0, true), 2u);
    EXPECT_EQ(gbk_find("xxABCabc", "abc", 3, true), 5u);
}

TEST(gbk_find, edges_of_the_search_range)
{
    // An empty needle matches at the start position as long as that position is at most the text's
    // size: 0 and 3 give themselves, 4 is past the end of a 3-byte text.
    EXPECT_EQ(gbk_find("abc", ""), 0u);
    EXPECT_EQ(gbk_find("abc", "", 3), 3u);
    EXPECT_EQ(gbk_find("abc", "", 4), text_npos);
    EXPECT_EQ(gbk_find("abc", "abcd"), text_npos);
    EXPECT_EQ(gbk_find("", "a"), text_npos);
    // From 3 in "abc" no byte is left, so even the last letter is not found.
    EXPECT_EQ(gbk_find("abc", "c", 3), text_npos);
    // The text is 61 B4 41 41 61; the reverse search skips the trail byte at 2 and reports the
    // standalone "A" at 3.
    EXPECT_EQ(gbk_rfind(CIKU_GBK("a碅Aa"), "A"), 3u);
    EXPECT_EQ(gbk_rfind("abab", "ab"), 2u);
    EXPECT_EQ(gbk_rfind(CIKU_GBK("碅"), "A"), text_npos);
}

// Walks the characters from the first byte, as the definition says.
size_t reference_find(std::string_view text, std::string_view needle, size_t from, bool fold)
{
    // Lead bytes are 0x81 to 0xFE, as in the code under test; 0x80 and 0xFF stand alone.
    auto lead = [](unsigned char c) { return c >= 0x81 && c <= 0xFE; };
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    // Steps two bytes over a lead and its trail, one otherwise, always from byte 0, so character
    // boundaries do not depend on from. The bound includes text.size() so an empty needle can
    // match at the very end; a lone lead as the last byte steps past the end and ends the loop
    // first.
    for (size_t i = 0; i <= text.size(); i += (i < text.size() && lead(text[i])) ? 2 : 1) {
        // Positions before from are still walked for alignment, only not tested; a needle longer
        // than the remaining bytes cannot match there.
        if (i < from || text.size() - i < needle.size())
            continue;
        bool equal = true;
        for (size_t k = 0; k < needle.size() && equal; ++k) {
            const auto n = static_cast<unsigned char>(needle[k]);
            const auto t = static_cast<unsigned char>(text[i + k]);
            // A lead byte in the needle is compared together with its trail, exactly and never
            // folded; if the needle ends on the lead, only the lead is compared. The extra ++k
            // skips the trail already checked.
            if (lead(n)) {
                equal = t == n && (k + 1 >= needle.size() || text[i + k + 1] == needle[k + 1]);
                ++k;
            } else {
                // Only A to Z are lowered (plus 32), so bytes from 0x80 up never fold onto ASCII
                // letters.
                equal = fold ? lower(t) == lower(n) : t == n;
            }
        }
        if (equal)
            return i;
    }
    return text_npos;
}

TEST(gbk_find, agrees_with_a_character_walk_on_mixed_bytes)
{
    // Lead bytes, ASCII bytes that are also trail bytes, and letters of both cases.
    const std::string alphabet = "aA@x\x81\xB4\xD6\xA1\xFE";
    // A fixed seed makes every run draw the same texts, so a failure can be reproduced from the
    // printed round.
    std::mt19937 random(20240611);
    auto pick = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += alphabet[random() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 4000; ++round) {
        // Texts run from 0 to 23 bytes, needles from 1 to 3, and from may lie past the text's end.
        const std::string text = pick(random() % 24);
        const std::string needle = pick(1 + random() % 3);
        const size_t from = random() % 6;
        for (bool fold : {false, true}) {
            ASSERT_EQ(gbk_find(text, needle, from, fold), reference_find(text, needle, from, fold))
                << "text " << ::testing::PrintToString(text) << " needle "
                << ::testing::PrintToString(needle) << " from " << from << " fold " << fold;
        }
    }
}

TEST(replace_all, replaces_whole_characters_left_to_right)
{
    // Matches are taken left to right without overlap: "aaa" holds one "aa" at 0, leaving "a".
    EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
    EXPECT_EQ(replace_all("a,b,,c", ",", ""), "abc");
    // An empty needle leaves the text as it is rather than inserting everywhere.
    EXPECT_EQ(replace_all("abc", "", "x"), "abc");
    EXPECT_EQ(replace_all("abc", "z", "x"), "abc");
    // Only the standalone A is replaced; the trail byte of 碅 stays.
    EXPECT_EQ(replace_all(CIKU_GBK("碅A"), "A", "-"), CIKU_GBK("碅-"));
    EXPECT_EQ(replace_all("1,234,567", ",", ""), "1234567");
}

TEST(ascii_lower, lowers_only_one_byte_letters)
{
    EXPECT_EQ(ascii_lower("Shop.TEST:81/"), "shop.test:81/");
    // The trail 41 of 碅 is left alone; only the following single-byte A becomes a.
    EXPECT_EQ(ascii_lower(CIKU_GBK("碅A")), CIKU_GBK("碅a"));
}

struct between_case {
    const char* name;
    std::string text, start, end, expected;
};

class text_between_test : public ::testing::TestWithParam<between_case>
{
};

TEST_P(text_between_test, cuts)
{
    const between_case& c = GetParam();
    EXPECT_EQ(text_between(c.text, c.start, c.end), c.expected);
}

// Each row's name becomes its test's name. The end marker's search begins at the start marker's
// first byte, so in "abcX" the end "cX" is found at 2, inside the start marker, and the cut is
// empty.
INSTANTIATE_TEST_SUITE_P(
    cases, text_between_test,
    ::testing::Values(between_case{"plain", "a<b>x</b>c", "<b>", "</b>", "x"},
                      between_case{"first_occurrences", "<b>1</b><b>2</b>", "<b>", "</b>", "1"},
                      between_case{"start_missing", "a<b>x", "<i>", "x", ""},
                      between_case{"end_missing", "a<b>x", "<b>", "</b>", ""},
                      // The end marker is searched from the first byte of the start marker: here it
                      // is found inside the start marker, before its end.
                      between_case{"end_inside_start", "<b>x</b>", "<b>", ">", ""},
                      between_case{"end_overlaps_start", "abcX", "abc", "cX", ""},
                      between_case{"adjacent", "[]", "[", "]", ""},
                      between_case{"case_respected", "<B>x</b>", "<b>", "</b>", ""},
                      between_case{"chinese", CIKU_GBK("创建时间: 2001-05-10</br>过期"),
                                   CIKU_GBK("创建时间: "), "</br>", "2001-05-10"},
                      between_case{"end_marker_not_on_trail", CIKU_GBK("[碅A]"), "[", "A",
                                   CIKU_GBK("碅")}),
    [](const auto& test_row) { return std::string(test_row.param.name); });

TEST(text_after, cuts_the_rest)
{
    EXPECT_EQ(text_after("<span class=\"red\"> 26 rows", "<span class=\"red\"> "), "26 rows");
    EXPECT_EQ(text_after("abc", "x"), "");
    EXPECT_EQ(text_after("abc", "bc"), "");
    // Cuts after the first match: "b" at 1 leaves "ab".
    EXPECT_EQ(text_after("abab", "b"), "ab");
    // The "A" trail of 碅 is skipped; the standalone A at 2 leaves "x".
    EXPECT_EQ(text_after(CIKU_GBK("碅Ax"), "A"), "x");
}

struct between_ci_case {
    const char* name;
    std::string text, start, end;
    int64_t position;
    bool case_sensitive;
    std::string expected;
};

class text_between_ci_test : public ::testing::TestWithParam<between_ci_case>
{
};

TEST_P(text_between_ci_test, cuts)
{
    const between_ci_case& c = GetParam();
    EXPECT_EQ(text_between_ci(c.text, c.start, c.end, c.position, c.case_sensitive), c.expected);
}

// The rows show position 1, 0 and negatives all searching from the first byte, while 2 already
// skips the first "[", which fits a count from 1. "#引号" in a marker matches a double quote in the
// text.
INSTANTIATE_TEST_SUITE_P(
    cases, text_between_ci_test,
    ::testing::Values(
        between_ci_case{"case_ignored", "<IMG src=pr/PR5.GIF>", "pr/pr", ".gif", 0, false, "5"},
        between_ci_case{"case_sensitive", "<IMG src=pr/PR5.GIF>", "pr/pr", ".gif", 0, true, ""},
        between_ci_case{"quote_word", "innerHTML = \"100 ~ 200\";", CIKU_GBK("innerHTML = #引号"),
                        " ~", 0, false, "100"},
        between_ci_case{"quote_word_in_end", "count\":42,\"", CIKU_GBK("count#引号:"),
                        CIKU_GBK(",#引号"), 0, false, "42"},
        // The end marker is searched after the start marker, unlike text_between.
        between_ci_case{"end_after_start", "<b>x</b>", "<b>", ">", 0, false, "x</b"},
        between_ci_case{"start_position", "[1][2]", "[", "]", 2, false, "2"},
        between_ci_case{"position_one_is_start", "[1][2]", "[", "]", 1, false, "1"},
        between_ci_case{"negative_position", "[1][2]", "[", "]", -5, false, "1"},
        between_ci_case{"position_past_end", "[1][2]", "[", "]", 99, false, ""},
        between_ci_case{"start_missing", "abc", "x", "c", 0, false, ""},
        between_ci_case{"end_missing", "abc", "a", "x", 0, false, ""},
        between_ci_case{"chinese_markers", CIKU_GBK("找到相关结果数1,234个"),
                        CIKU_GBK("找到相关结果数"), CIKU_GBK("个"), 0, false, "1,234"},
        // Folding must not take 碼 (B4 61) for 碅 (B4 41).
        between_ci_case{"folding_keeps_chinese", CIKU_GBK("x碼1碅2y"), CIKU_GBK("碅"), "Y", 0,
                        false, "2"}),
    [](const auto& test_row) { return std::string(test_row.param.name); });

struct host_case {
    const char* name;
    std::string url;
    bool root_only, keep_port;
    std::string expected;
};

class url_host_test : public ::testing::TestWithParam<host_case>
{
};

TEST_P(url_host_test, host)
{
    const host_case& c = GetParam();
    EXPECT_EQ(url_host(c.url, c.root_only, c.keep_port), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, url_host_test,
    ::testing::Values(
        host_case{"no_scheme", "www.Example.com/a/b", false, false, "www.example.com"},
        host_case{"no_trailing_slash", "www.example.com", false, false, "www.example.com"},
        host_case{"http", "http://a.b.com/x", false, false, "a.b.com"},
        host_case{"https", "https://a.b.com/x", false, false, "a.b.com"},
        host_case{"upper_case_scheme", "HTTPS://A.B.COM", false, false, "a.b.com"},
        host_case{"port_cut", "Shop.Test:81", false, false, "shop.test"},
        host_case{"port_kept", "http://shop.test:81/", false, true, "shop.test:81"},
        host_case{"root_only", "http://www.news.sina.com.cn/", true, false, "com.cn"},
        host_case{"root_only_two_pieces", "sina.com", true, false, "sina.com"},
        host_case{"root_only_one_piece", "localhost:8080", true, false, "localhost"},
        host_case{"root_only_with_port", "www.shop.test:81", true, true, "shop.test:81"},
        host_case{"empty", "", false, false, ""},
        host_case{"http_inside", "go.to/?u=http://b.test/", false, false, "b.test"}),
    [](const auto& test_row) { return std::string(test_row.param.name); });

TEST(percent_text, rounds_to_two_decimal_places_of_the_percentage)
{
    // The percentage is rounded to two decimals and trailing zeros dropped: 1/3 gives 33.333...
    // and so 33.33, 1/8 gives 12.50 and so 12.5.
    EXPECT_EQ(percent_text(1, 3), "33.33%");
    EXPECT_EQ(percent_text(2, 3), "66.67%");
    EXPECT_EQ(percent_text(1, 8), "12.5%");
    EXPECT_EQ(percent_text(1, 1), "100%");
    EXPECT_EQ(percent_text(0, 7), "0%");
    EXPECT_EQ(percent_text(1, 6), "16.67%");
    EXPECT_EQ(percent_text(-1, 3), "-33.33%");
    // Halves go away from zero: 1/32 = 0.03125 -> 0.0313.
    EXPECT_EQ(percent_text(1, 32), "3.13%");
    EXPECT_EQ(percent_text(-1, 32), "-3.13%");
    // No share of nothing: the label never shows "inf" or "nan".
    EXPECT_EQ(percent_text(1, 0), "0%");
    EXPECT_EQ(percent_text(0, 0), "0%");
}

TEST(number_text, integers_and_doubles)
{
    // Doubles print with at most 13 significant digits, trailing zeros dropped: 0.1 + 0.2 becomes
    // 0.3, 1/3 thirteen threes, and 1e20 switches to exponent form.
    EXPECT_EQ(number_text(int64_t{0}), "0");
    EXPECT_EQ(number_text(int64_t{-1234567}), "-1234567");
    EXPECT_EQ(number_text(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(number_text(12.5), "12.5");
    EXPECT_EQ(number_text(100.0), "100");
    EXPECT_EQ(number_text(0.1 + 0.2), "0.3");
    EXPECT_EQ(number_text(1.0 / 3.0), "0.3333333333333");
    EXPECT_EQ(number_text(1e20), "1e+20");
    EXPECT_EQ(number_text(-0.5), "-0.5");
}

TEST(text_to_int, leading_number)
{
    // Leading ASCII white space and one sign are skipped, digits read up to the first other byte,
    // and values beyond int64_t stop at its limits.
    const std::pair<std::string, int64_t> cases[] = {
        {"42", 42},
        {"  \t\r\n42", 42},
        {"+7", 7},
        {"-7", -7},
        {"12abc", 12},
        {"1,234", 1},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"+-1", 0},
        {"- 1", 0},
        {"\xA1\xA1"
         "5",
         0}, // the full-width space is not white space here
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"99999999999999999999", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(text_to_int(text), expected) << ::testing::PrintToString(text);
}

TEST(strip_blanks, both_ends_only_and_never_control_bytes)
{
    const std::string wide = "\xA1\xA1";
    // Only ASCII spaces and the full-width space A1 A1 are stripped, and only at the two ends.
    EXPECT_EQ(strip_blanks("  a b  "), "a b");
    EXPECT_EQ(strip_blanks(wide + " a" + wide + "b " + wide), "a" + wide + "b");
    EXPECT_EQ(strip_blanks("\ta\r\n"), "\ta\r\n");
    // A tab is never stripped, so it shields nothing: the spaces around it go, the tab stays.
    EXPECT_EQ(strip_blanks(" \t "), "\t");
    EXPECT_EQ(strip_blanks("   "), "");
    EXPECT_EQ(strip_blanks(wide + wide), "");
    EXPECT_EQ(strip_blanks(""), "");
    // B0 A1 is 啊: the A1 A1 that straddles it and the next byte is no full-width space.
    EXPECT_EQ(strip_blanks("\xB0\xA1\xA1"), "\xB0\xA1\xA1");
    EXPECT_EQ(strip_blanks(CIKU_GBK("啊") + wide), CIKU_GBK("啊"));
}

// Gives each test its own empty directory, removed with everything in it afterwards.
class write_text_file_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so the name must be a writable array, not
        // a literal.
        char name[] = "/tmp/ciku-text-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        m_dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    static std::string read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Counts the directory's entries, to show that a write leaves no other file behind.
    size_t entries() const
    {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(m_dir),
                                                 std::filesystem::directory_iterator()));
    }

    std::filesystem::path m_dir;
};

// Each write appends CR LF to the text; a plain write replaces the file, an append adds to it or
// creates it when missing, and an empty text still gives one CR LF.
TEST_F(write_text_file_test, replaces_or_appends_with_cr_lf)
{
    const auto file = m_dir / "a.txt";
    ASSERT_TRUE(write_text_file(file, CIKU_GBK("第一")));
    EXPECT_EQ(read(file), CIKU_GBK("第一") + "\r\n");
    ASSERT_TRUE(write_text_file(file, "second"));
    EXPECT_EQ(read(file), "second\r\n");
    ASSERT_TRUE(write_text_file(file, "third", true));
    EXPECT_EQ(read(file), "second\r\nthird\r\n");
    ASSERT_TRUE(write_text_file(m_dir / "b.txt", "new", true));
    EXPECT_EQ(read(m_dir / "b.txt"), "new\r\n");
    ASSERT_TRUE(write_text_file(m_dir / "c.txt", ""));
    EXPECT_EQ(read(m_dir / "c.txt"), "\r\n");
    // Nothing but the targets is left in the folder.
    EXPECT_EQ(entries(), 3u);
}

TEST_F(write_text_file_test, long_name_beside_the_target)
{
    // The name is 254 bytes long, near the common 255-byte limit for a name, yet the write must
    // succeed and leave only the target.
    const auto file = m_dir / (std::string(250, 'n') + ".txt");
    ASSERT_TRUE(write_text_file(file, "x"));
    EXPECT_EQ(read(file), "x\r\n");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(write_text_file_test, unwritable_target_is_not_written_and_leaves_nothing)
{
    // A missing parent directory, a directory as the target and an empty path all fail in both
    // modes; only the directory "dir" remains afterwards, and it stays empty.
    EXPECT_FALSE(write_text_file(m_dir / "missing" / "a.txt", "x"));
    EXPECT_FALSE(write_text_file(m_dir / "missing" / "a.txt", "x", true));
    std::filesystem::create_directory(m_dir / "dir");
    EXPECT_FALSE(write_text_file(m_dir / "dir", "x"));
    EXPECT_FALSE(write_text_file(m_dir / "dir", "x", true));
    EXPECT_FALSE(write_text_file("", "x"));
    EXPECT_EQ(entries(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "dir"));
}

} // namespace
} // namespace ciku
