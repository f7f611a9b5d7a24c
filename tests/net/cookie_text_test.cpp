// The cookie merge, the address helpers (url_encode included) and the header-line helper:
// pure functions, checked as tables.
#include <gtest/gtest.h>

#include "net/web_client.h"
#include "text/charset.h" // CIKU_GBK

namespace ciku
{
namespace
{

// Checks the cookie-merge, address, header-line and URL-encoding helpers from web_client.h against
// tables of input and expected output. Each row of merge_case gives the starting cookie text, the
// response cookies, the expected merged text and what the response cookies read after the call,
// because merge_cookies rewrites both strings. Every parameterized suite names its generated tests
// after the row's name field. The helpers share no state, so rows run in any order.
struct merge_case {
    const char* name;
    std::string cookie;
    std::string new_cookies;
    std::string merged;
    std::string new_cookies_after;
};

class cookie_merge : public ::testing::TestWithParam<merge_case>
{
};

TEST_P(cookie_merge, folds_the_response_cookies_into_the_cookie_text)
{
    auto c = GetParam();
    // Both texts are copied because merge_cookies rewrites its arguments: the cookie text becomes
    // the merged result, and new_cookies loses its blanks (" n = 1 " becomes "n=1") but keeps
    // repeated items ("x=1;x=1;y=2" stays as given).
    std::string cookie = c.cookie;
    std::string new_cookies = c.new_cookies;
    EXPECT_EQ(merge_cookies(cookie, new_cookies), c.merged);
    EXPECT_EQ(cookie, c.merged);
    EXPECT_EQ(new_cookies, c.new_cookies_after);
}

// Merged text lists the new items first, then the old items whose names are not among them, joined
// by "; ". Names compare case-sensitively, a value of "deleted" drops the item on either side, and
// blanks are stripped from values. For example "a=1; b=2" with "b=3" gives "b=3; a=1".
INSTANTIATE_TEST_SUITE_P(
    cases, cookie_merge,
    ::testing::Values(
        merge_case{"new_value_first_survivors_after", "a=1; b=2", "b=3", "b=3; a=1", "b=3"},
        merge_case{"deleted_cookie_disappears", "a=1; b=2", "b=deleted", "a=1", "b=deleted"},
        merge_case{"names_differ_in_letter_case", "A=1", "a=2", "a=2; A=1", "a=2"},
        merge_case{"first_of_repeated_old_names_survives", "a=1; a=2", "", "a=1", ""},
        merge_case{"empty_cookie_takes_the_new_ones", "", "x=1;y=2", "x=1; y=2", "x=1;y=2"},
        merge_case{"blanks_inside_values_are_removed", "sid=a b", "", "sid=ab", ""},
        merge_case{"full_width_blanks_are_removed",
                   "sid=a\xA1\xA1"
                   "b",
                   " n = 1 ", "n=1; sid=ab", "n=1"},
        merge_case{"item_without_equals_is_a_name", "flag; a=1", "flag", "flag; a=1", "flag"},
        merge_case{"both_empty", "", "", "", ""},
        // The empty entry a Set-Cookie line without ";" leaves stays an (empty) item.
        merge_case{"empty_entry_of_the_scan_stays", "a=1", "; ", "; a=1", ";"},
        merge_case{"repeated_new_items_are_deduplicated", "", "x=1;x=1;y=2", "x=1; y=2",
                   "x=1;x=1;y=2"},
        merge_case{"old_deleted_marker_is_dropped_too", "a=deleted; b=1", "", "b=1", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(dedupe_list, keeps_the_first_of_equal_items)
{
    // Only the exact delimiter splits items, so "x;y" with "; " is one item and comes back
    // unchanged.
    EXPECT_EQ(dedupe_list("x; y; x", "; "), "x; y");
    EXPECT_EQ(dedupe_list("x;y", "; "), "x;y");
    EXPECT_EQ(dedupe_list("", "; "), "");
    EXPECT_EQ(dedupe_list("a||b||a||", "||"), "a||b");
    // An empty item between two delimiters is an item; a trailing one is not.
    EXPECT_EQ(dedupe_list("a; ; ; b; ", "; "), "a; ; b");
}

TEST(cookie_name, is_the_part_before_the_first_equals_without_blanks)
{
    // Blanks around the name are dropped, and only the first '=' splits, so " sid =a=b" gives
    // "sid".
    EXPECT_EQ(cookie_name(" sid =a=b"), "sid");
    EXPECT_EQ(cookie_name("flag"), "flag");
    EXPECT_EQ(cookie_name("=v"), "");
}

// One row per address: the text given to url_port and url_path, and what each must return.
struct address_case {
    const char* name;
    std::string url;
    int port;
    std::string path;
};

class address_parts : public ::testing::TestWithParam<address_case>
{
};

TEST_P(address_parts, port_and_object)
{
    auto c = GetParam();
    EXPECT_EQ(url_port(c.url), c.port);
    EXPECT_EQ(url_path(c.url), c.path);
}

// Rows pin the rules: port 80 by default and 443 when the scheme is https in any letter case;
// digits are read until the first non-digit ("12ab" gives 12); an empty port gives 0; the path
// runs from the first '/' after the host, keeping query and fragment, and is "/" when there is
// none.
INSTANTIATE_TEST_SUITE_P(
    cases, address_parts,
    ::testing::Values(address_case{"no_scheme", "www.h.com/a/b?x=1", 80, "/a/b?x=1"},
                      address_case{"https_mixed_case_port_and_path",
                                   "https://WwW.H.Com:81/Path?q=A", 81, "/Path?q=A"},
                      address_case{"bare_host", "http://www.h.com", 80, "/"},
                      address_case{"https_default_port", "HTTPS://h.com/x", 443, "/x"},
                      address_case{"port_with_trailing_letters", "h.com:12ab/x", 12, "/x"},
                      address_case{"empty_port", "http://h.com:/x", 0, "/x"},
                      address_case{"host_also_in_the_path", "http://a.com/a.com/b", 80, "/a.com/b"},
                      address_case{"fragment_kept", "http://h.com/p#top", 80, "/p#top"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(header_value, is_the_text_after_the_first_colon_stripped_of_blanks)
{
    // Spaces after the colon and at the end are trimmed, along with the two-byte blank used in the
    // cookie rows; everything after the first colon counts, so "12:30" keeps its colon.
    EXPECT_EQ(header_value("Location:  /a/b "), "/a/b");
    EXPECT_EQ(header_value("X-Time: 12:30"), "12:30");
    EXPECT_EQ(header_value("X:\xA1\xA1v\xA1\xA1"), "v");
    EXPECT_EQ(header_value("\tX: v\t"), "v\t"); // tabs are not blanks
    EXPECT_EQ(header_value("no colon"), "");
}

// The expected text is the upper-case %XX form that url_encode must return for these flags.
struct encode_case {
    const char* name;
    std::string text; // GBK
    bool keep_unreserved;
    bool as_utf8;
    std::string expected;
};

class url_encode_test : public ::testing::TestWithParam<encode_case>
{
};

TEST_P(url_encode_test, encodes)
{
    const auto& c = GetParam();
    EXPECT_EQ(url_encode(c.text, c.keep_unreserved, c.as_utf8), c.expected);
}

// Without keep_unreserved every byte is escaped, letters included. With it, only letters, digits,
// '-' and '.' stay literal, while '_', '~', the space and '/' are still escaped. as_utf8 converts
// the GBK text to UTF-8 before escaping, so the same two characters give six escapes instead of
// four.
INSTANTIATE_TEST_SUITE_P(
    cases, url_encode_test,
    ::testing::Values(
        encode_case{"ascii_letters_too", "ab", false, false, "%61%62"},
        encode_case{"two_chinese_characters", CIKU_GBK("词库"), false, false, "%B4%CA%BF%E2"},
        encode_case{"leading_zero_and_high_bytes", std::string("\x0a\x7f\xff", 3), false, false,
                    "%0A%7F%FF"},
        encode_case{"empty", "", false, false, ""},
        encode_case{"keep_unreserved", "Az09-._~ /", true, false, "Az09-.%5F%7E%20%2F"},
        encode_case{"keep_unreserved_still_encodes_gbk", CIKU_GBK("a词"), true, false, "a%B4%CA"},
        encode_case{"as_utf8", CIKU_GBK("词库"), false, true, "%E8%AF%8D%E5%BA%93"},
        encode_case{"both_options", CIKU_GBK("SEO 词"), true, true, "SEO%20%E8%AF%8D"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace ciku
