// Charset conversion on ICU converters, and the one place where the program's UTF-8 string
// literals become GBK text.
//
// Inside the core every text is GBK bytes; conversions happen only at the edges (Qt, SQLite,
// file names, the terminal), through these routines. All of them may be called from any
// thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct UConverter; // ICU's converter

namespace ciku
{

// The core's text is GBK, with every character GBK lacks (emoji, many symbols, rare Han
// characters) in its GB18030 four-byte form: "GBK", "GB18030" and "cp936" all name that one
// charset here, read and written by one GB18030 converter (GBK's own characters keep their
// bytes; the single byte 0x80 is the euro sign, as in code page 936, both ways). So no
// character is lost between a page and the library, a worksheet, a file name or the window.
//
// Converts bytes from one charset to another, both named as ICU knows them ("UTF-8", "GBK",
// "GB18030", ...). With substitute, invalid input and characters the target cannot hold become
// substitutes ("?" in GBK) and only an unknown charset name fails; without it, any invalid
// input or unmappable character fails. Failure is std::nullopt.
std::optional<std::string> convert_bytes(std::string_view data, std::string_view from,
                                         std::string_view to, bool substitute);

// The text charset to UTF-8 and back, substituting what cannot be converted.
std::string gbk_to_utf8(std::string_view gbk);
std::string utf8_to_gbk_text(std::string_view utf8);

// The text charset to UTF-16 and back, substituting what cannot be converted.
std::u16string gbk_to_utf16(std::string_view gbk);
std::string utf16_to_gbk(std::u16string_view utf16);

// Conversion of fetched bodies with substitution (never fails on bad input). Empty charset
// names take the defaults "UTF-8" and "GBK"; a UTF-8 byte-order mark is dropped.
// start_position, when given, is a 0-based byte offset into the converted bytes from which the
// result is taken (the empty text when it lies outside them). An unknown charset gives the
// empty text.
std::string convert_charset(std::string_view data, std::string_view from = {},
                            std::string_view to = {},
                            std::optional<int64_t> start_position = std::nullopt);

// Conversion that reports invalid input: the empty byte string when data holds any sequence
// that is invalid in from (or a character to cannot hold).
std::string recode_bytes(std::string_view data, std::string_view from, std::string_view to);

// A new ICU converter for the text charset that substitutes what it cannot read or write,
// for callers that drive ICU themselves; the caller closes it (ucnv_close). Null when ICU
// cannot open one.
UConverter* open_text_converter();

} // namespace ciku

// The GBK form of a UTF-8 string literal in this program's code, converted once and kept.
#define CIKU_GBK(utf8_literal)                                                                     \
    ([]() -> const std::string& {                                                                  \
        static const std::string converted = ::ciku::utf8_to_gbk_text(utf8_literal);               \
        return converted;                                                                          \
    }())
