/*
 * Converts texts between GBK and UTF-8 for the database, and writes values into SQL statement
 * text: quoting, reading back whole numbers, and checking figures before they are written bare.
 */
#include "library/sql_text.h"

#include <algorithm>
#include <charconv>

#include "text/charset.h"

namespace ciku
{
namespace
{

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Accepts an optional '-', at least one digit, then optionally '.' and at least one digit: "-3.25"
// and "7" pass; "", "-", "1.", ".5" and "1e3" fail.
bool is_plain_number(std::string_view text)
{
    size_t i = 0;
    if (i < text.size() && text[i] == '-')
        ++i;
    const size_t digits = i;
    while (i < text.size() && is_digit(text[i]))
        ++i;
    if (i == digits)
        return false;
    if (i < text.size() && text[i] == '.') {
        const size_t fraction = ++i;
        while (i < text.size() && is_digit(text[i]))
            ++i;
        if (i == fraction)
            return false;
    }
    return i == text.size();
}

} // namespace

// ASCII bytes are the same in GBK and UTF-8, so such a text is copied unchanged.
std::string sql_utf8(std::string_view gbk)
{
    return is_ascii(gbk) ? std::string(gbk) : gbk_to_utf8(gbk);
}

std::string sql_gbk(std::string_view utf8)
{
    return is_ascii(utf8) ? std::string(utf8) : utf8_to_gbk_text(utf8);
}

std::string sql_quoted(std::string_view text)
{
    std::string quoted;
    // The extra room covers a few doubled quotes without a reallocation.
    quoted.reserve(text.size() + 8);
    // A quote byte is never the second byte of a GBK character (those are 0x40 and up), so
    // doubling every 0x27 byte doubles exactly the quote characters.
    for (char c : text) {
        if (c == '\'')
            quoted += '\'';
        quoted += c;
    }
    return quoted;
}

std::string sql_value(std::string_view text)
{
    return "'" + sql_quoted(text) + "'";
}

int64_t sql_integer(std::string_view text)
{
    int64_t value = 0;
    // The return of from_chars is ignored: with no leading digit value stays 0, and "12abc" gives
    // 12. A leading '+' or blank gives 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool sql_figures_valid(std::initializer_list<std::string_view> figures)
{
    // An empty list gives true.
    return std::all_of(figures.begin(), figures.end(), is_plain_number);
}

} // namespace ciku
