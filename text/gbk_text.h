// The shared text helpers. Every text is a std::string of GBK bytes; positions and lengths
// count bytes. Searching is GBK-aware: a match never begins on the second byte of a two-byte
// character, and ignoring letter case folds only the ASCII letters.
//
// Pure functions over their arguments: any thread may call them at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ciku
{

inline constexpr size_t text_npos = std::string_view::npos;

// A byte that opens a two-byte character; the next byte is its trail, whatever its value.
constexpr bool is_gbk_lead(unsigned char c)
{
    return c >= 0x81 && c <= 0xFE;
}
// The lower case of an ASCII letter; every other byte as it is.
constexpr unsigned char ascii_fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The first occurrence of needle in text at or after byte offset from (0-based) that begins on
// a character boundary; text_npos when there is none. An empty needle is found at from.
size_t gbk_find(std::string_view text, std::string_view needle, size_t from = 0,
                bool ignore_case = false);
// The last occurrence that begins on a character boundary; text_npos when there is none.
size_t gbk_rfind(std::string_view text, std::string_view needle);
bool gbk_contains(std::string_view text, std::string_view needle, bool ignore_case = false);
// Every occurrence of from replaced by to, searching left to right from the end of the last
// replacement, letter case respected.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

std::string ascii_lower(std::string_view text);

// The bytes after the first start marker up to the first end marker searched from the first
// byte of that start-marker occurrence; empty when either is missing or the end marker
// begins before the start marker's end. Letter case respected.
std::string text_between(std::string_view text, std::string_view start, std::string_view end);
// The bytes after the first occurrence of marker; empty when it is missing or ends the text.
std::string text_after(std::string_view text, std::string_view marker);
// "#引号" in both markers stands for a double quote; the start marker is looked up from
// start_position (1-based; 0 or 1 mean the beginning), the end marker from the byte after the
// start marker; letter case ignored unless case_sensitive.
std::string text_between_ci(std::string_view text, std::string_view start, std::string_view end,
                            int64_t start_position = 0, bool case_sensitive = false);

// The host of an address: lower-cased; with root_only cut to its last two dot-separated
// pieces; cut before its first ":" unless keep_port.
std::string url_host(std::string_view url, bool root_only = false, bool keep_port = false);

// a / b rounded to 4 decimal places (halves away from zero), times 100, as number_text
// writes a double, followed by "%": (1, 3) gives "33.33%".
std::string percent_text(int64_t a, int64_t b);

// Integers in decimal without separators; doubles as "%.13g" writes them.
std::string number_text(int64_t value);
std::string number_text(double value);

// After leading white space, an optional sign and the leading decimal digits; 0 when the
// text starts with no digit. Saturates at the int64_t limits.
int64_t text_to_int(std::string_view text);

// Blanks (the ASCII space and the full-width space A1 A1) removed from both ends only.
std::string strip_blanks(std::string_view text);

// Writes text followed by CR LF. Without keep the previous content is discarded: the text goes
// to a temporary file beside the target that is then renamed into place. With keep it is
// appended. A file that cannot be written is silently not written; the result says whether it
// was.
bool write_text_file(const std::filesystem::path& path, std::string_view text, bool keep = false);

} // namespace ciku
