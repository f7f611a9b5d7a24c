// Tests of the charset conversions: GBK and UTF-8 both ways, GB18030, and the difference
// between substituting bad input and reporting it.
#include "text/charset.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ciku
{
namespace
{

const std::string chinese_utf8 = "\xE4\xB8\xAD\xE6\x96\x87"; // 中文
const std::string chinese_gbk = "\xD6\xD0\xCE\xC4";

TEST(charset, gbk_and_utf8_both_ways)
{
    EXPECT_EQ(utf8_to_gbk_text(chinese_utf8), chinese_gbk);
    EXPECT_EQ(gbk_to_utf8(chinese_gbk), chinese_utf8);
    EXPECT_EQ(CIKU_GBK("中文"), chinese_gbk);
    EXPECT_EQ(utf8_to_gbk_text(""), "");
    EXPECT_EQ(gbk_to_utf8(""), "");

    const std::string ascii = "plain <ASCII> text\r\n\t~";
    EXPECT_EQ(utf8_to_gbk_text(ascii), ascii);
    EXPECT_EQ(gbk_to_utf8(ascii), ascii);
    // NUL bytes are text like any other.
    EXPECT_EQ(gbk_to_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(charset, utf16_both_ways)
{
    EXPECT_EQ(gbk_to_utf16(chinese_gbk), u"中文");
    EXPECT_EQ(utf16_to_gbk(u"中文x"), chinese_gbk + "x");
    EXPECT_EQ(gbk_to_utf16(""), u"");
    EXPECT_EQ(utf16_to_gbk(u"\U0001F600"), "\x94\x39\xFC\x36"); // its GB18030 form
    EXPECT_EQ(gbk_to_utf16("\x94\x39\xFC\x36"), u"\U0001F600");
}

// Characters GBK lacks travel in their GB18030 forms; the euro sign keeps code page 936's byte.
struct outside_gbk_case {
    const char* name;
    std::string utf8;
    std::string text; // the core's bytes
};

class outside_gbk : public ::testing::TestWithParam<outside_gbk_case>
{
};

TEST_P(outside_gbk, survives_the_round_trip)
{
    const outside_gbk_case& c = GetParam();
    EXPECT_EQ(utf8_to_gbk_text(c.utf8), c.text);
    EXPECT_EQ(gbk_to_utf8(c.text), c.utf8);
    EXPECT_EQ(convert_bytes(c.utf8, "UTF-8", "GBK", false), c.text);
    EXPECT_EQ(convert_bytes(c.text, "GB18030", "UTF-8", false), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    characters, outside_gbk,
    ::testing::Values(outside_gbk_case{"emoji",
                                       "a\xF0\x9F\x98\x80"
                                       "b",
                                       "a\x94\x39\xFC\x36"
                                       "b"},
                      outside_gbk_case{"euro_sign", "\xE2\x82\xAC" + chinese_utf8,
                                       "\x80" + chinese_gbk},
                      outside_gbk_case{"bullet", "\xE2\x80\xA2", "\x81\x36\xA6\x31"},
                      outside_gbk_case{"rare_han", "\xF0\xA0\x80\x80", "\x95\x32\x82\x36"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(charset, euro_sign_read_from_either_form)
{
    EXPECT_EQ(gbk_to_utf8("\x80"), "\xE2\x82\xAC");
    EXPECT_EQ(gbk_to_utf8("\xA2\xE3"), "\xE2\x82\xAC");
    // A trail byte 0x80 is part of its character, not a euro sign.
    EXPECT_EQ(gbk_to_utf16("\x81\x80"), u"\u4E90");
}

TEST(charset, long_texts_convert_whole)
{
    std::string utf8, gbk;
    for (int i = 0; i < 50000; ++i) {
        utf8 += chinese_utf8 + "a";
        gbk += chinese_gbk + "a";
    }
    EXPECT_EQ(utf8_to_gbk_text(utf8), gbk);
    EXPECT_EQ(gbk_to_utf8(gbk), utf8);
}

// The common UTF-8 to text conversion takes a shortcut for well-formed text; whatever the
// input, its result must be the converter's own.
TEST(charset, utf8_to_gbk_text_is_the_converters_result_for_any_text)
{
    const std::vector<std::string> pieces = {
        "a", "\x7F", std::string("\0", 1), "\xC2\x80", "\xC2\xA4", "\xDF\xBF", "\xE0\xA0\x80",
        "\xE2\x82\xAC", "\xE2\x80\xA2", chinese_utf8, "\xEF\xBB\xBF", "\xEF\xBF\xBD",
        "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x9F\x98\x80",
        // Broken: overlong forms, a surrogate, stray and cut sequences.
        "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xED\xA0\x80", "\x80", "\xBF", "\xC2", "\xE4\xB8",
        "\xF5\x80\x80\x80", "\xFF"};
    for (const std::string& piece : pieces)
        EXPECT_EQ(utf8_to_gbk_text(piece), convert_bytes(piece, "UTF-8", "GBK", true))
            << "piece of " << piece.size() << " bytes";

    std::mt19937 random(12);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = std::uniform_int_distribution<int>(1, 8)(random);
        for (int i = 0; i < length; ++i)
            text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
        ASSERT_EQ(utf8_to_gbk_text(text), convert_bytes(text, "UTF-8", "GBK", true))
            << "round " << round;
    }
}

// And the other way: text charset to UTF-8, the converter's result whatever the bytes.
TEST(charset, gbk_to_utf8_is_the_converters_result_for_any_bytes)
{
    const std::vector<std::string> pieces = {
        "a", std::string("\0", 1), "\x7F", chinese_gbk, "\xA1\xA1", "\xA2\xE3", "\xFE\xFE",
        "\x81\x40", "\xA8\xBF", "\x81\x30\x81\x30", "\x94\x39\xDA\x33",
        // Broken: a lone euro byte, bad trail bytes, a lone lead, a cut four-byte form.
        "\x80", "\x81\x7F", "\x81\xFF", "\xFF", "\x81", "\x81\x30", "\x81\x30\x81"};
    for (const std::string& piece : pieces)
        EXPECT_EQ(gbk_to_utf8(piece), convert_bytes(piece, "GBK", "UTF-8", true))
            << "piece of " << piece.size() << " bytes";

    std::mt19937 random(21);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = std::uniform_int_distribution<int>(1, 8)(random);
        for (int i = 0; i < length; ++i)
            text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
        ASSERT_EQ(gbk_to_utf8(text), convert_bytes(text, "GBK", "UTF-8", true))
            << "round " << round;
    }
}

TEST(convert_bytes, invalid_input_substituted_or_reported)
{
    const std::string bad_utf8 = "a\xFF"
                                 "b" +
                                 chinese_utf8.substr(0, 2);
    const auto substituted = convert_bytes(bad_utf8, "UTF-8", "GBK", true);
    ASSERT_TRUE(substituted);
    EXPECT_EQ(substituted->substr(0, 3), "a?b");
    EXPECT_EQ(substituted->find('\xFF'), std::string::npos);

    EXPECT_FALSE(convert_bytes(bad_utf8, "UTF-8", "GBK", false));
    EXPECT_FALSE(convert_bytes("a\xFF", "UTF-8", "GB18030", false));
    // A lead byte without its trail is invalid GBK.
    EXPECT_FALSE(convert_bytes("\xD6", "GBK", "UTF-8", false));
    // A character the target cannot hold counts as invalid too when reported.
    EXPECT_FALSE(convert_bytes("\xE4\xB8\xAD", "UTF-8", "ISO-8859-1", false));
    EXPECT_EQ(convert_bytes("\xE4\xB8\xAD", "UTF-8", "ISO-8859-1", true), "?");

    EXPECT_EQ(convert_bytes(chinese_utf8, "UTF-8", "GBK", false), chinese_gbk);
    EXPECT_EQ(convert_bytes("", "UTF-8", "GBK", false), "");
}

TEST(convert_bytes, gb18030)
{
    // Same bytes as GBK for what GBK has; four-byte forms for the rest.
    EXPECT_EQ(convert_bytes(chinese_utf8, "UTF-8", "GB18030", false), chinese_gbk);
    EXPECT_EQ(convert_bytes("\xF0\xA0\x80\x80", "UTF-8", "GB18030", false),
              "\x95\x32\x82\x36"); // U+20000
    EXPECT_EQ(convert_bytes("\x95\x32\x82\x36", "GB18030", "UTF-8", false), "\xF0\xA0\x80\x80");
}

TEST(convert_bytes, unknown_charset_fails)
{
    EXPECT_FALSE(convert_bytes("abc", "NO-SUCH-CHARSET", "GBK", true));
    EXPECT_FALSE(convert_bytes("abc", "UTF-8", "NO-SUCH-CHARSET", true));
}

TEST(convert_charset, utf8_to_gbk_by_default)
{
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87"; // 中文
    EXPECT_EQ(convert_charset(utf8), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(convert_charset(utf8, "", ""), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(convert_charset(""), "");
    EXPECT_EQ(convert_charset("plain ascii <p>"), "plain ascii <p>");
    EXPECT_EQ(convert_charset("\xD6\xD0", "GBK", "UTF-8"), "\xE4\xB8\xAD");
}

TEST(convert_charset, substitutes_instead_of_failing)
{
    // A stray continuation byte, a truncated sequence, and a character GBK cannot hold (U+1F600).
    std::string out = convert_charset("a\x80"
                                      "b\xF0\x9F\x98\x80"
                                      "c\xE4\xB8");
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.front(), 'a');
    EXPECT_NE(out.find('b'), std::string::npos);
    EXPECT_NE(out.find('c'), std::string::npos);
    // A byte-order mark is dropped rather than substituted.
    EXPECT_EQ(convert_charset("\xEF\xBB\xBF"
                              "ab"),
              "ab");
    EXPECT_EQ(convert_charset("x", "no-such-charset", "GBK"), "");
}

TEST(convert_charset, start_position_is_an_offset_into_the_converted_bytes)
{
    const std::string utf8 = "ab\xE4\xB8\xAD"; // ab中
    EXPECT_EQ(convert_charset(utf8, "", "", 2), "\xD6\xD0");
    EXPECT_EQ(convert_charset(utf8, "", "", 0), "ab\xD6\xD0");
    EXPECT_EQ(convert_charset(utf8, "", "", 4), "");
    EXPECT_EQ(convert_charset(utf8, "", "", 5), "");
    EXPECT_EQ(convert_charset(utf8, "", "", -1), "");
}

TEST(recode_bytes, converts_valid_input_and_reports_any_invalid_sequence)
{
    EXPECT_EQ(recode_bytes("\xE4\xB8\xAD\xE6\x96\x87", "UTF-8", "GB18030"), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(recode_bytes("", "UTF-8", "GB18030"), "");
    EXPECT_EQ(recode_bytes("ok\x80", "UTF-8", "GB18030"), "");
    EXPECT_EQ(recode_bytes("ok\xE4\xB8", "UTF-8", "GB18030"), "");   // truncated
    EXPECT_EQ(recode_bytes("\xC0\xAF", "UTF-8", "GB18030"), "");     // overlong
    EXPECT_EQ(recode_bytes("\xED\xA0\x80", "UTF-8", "GB18030"), ""); // surrogate
    // GB18030 holds every character, also those GBK lacks.
    EXPECT_FALSE(recode_bytes("\xF0\x9F\x98\x80", "UTF-8", "GB18030").empty());
    // Bytes kept as they are, NULs included.
    EXPECT_EQ(recode_bytes(std::string("a\0b", 3), "UTF-8", "GB18030"), std::string("a\0b", 3));
}

} // namespace
} // namespace ciku
