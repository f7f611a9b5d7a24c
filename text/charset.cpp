// Charset conversion on ICU converters: the conversions at the program's edges, the ones of
// fetched bodies and the strict recode. Any thread may call them at once.
#include "text/charset.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include "text/gbk_text.h"

namespace ciku
{
namespace
{

struct converter_closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using converter_ptr = std::unique_ptr<UConverter, converter_closer>;

// Opening a converter costs more than a short conversion, so each thread keeps the ones it
// has used. A converter is reset before every use, so no state leaks between conversions.
UConverter* thread_converter(std::string_view name)
{
    thread_local std::map<std::string, converter_ptr, std::less<>> cache;
    auto found = cache.find(name);
    if (found == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        converter_ptr opened(ucnv_open(std::string(name).c_str(), &status));
        if (U_FAILURE(status) || !opened)
            return nullptr;
        found = cache.emplace(std::string(name), std::move(opened)).first;
    }
    ucnv_reset(found->second.get());
    return found->second.get();
}

// The core's text charset: GBK, with the characters GBK lacks in their GB18030 four-byte
// forms, so that nothing is lost between a page and the library, a worksheet or a file name.
// One GB18030 converter serves every name of it; GBK's own characters keep their bytes, and
// the single byte 0x80 stays the euro sign as in code page 936 (GB18030 would write the euro
// sign as A2 E3, which GBK reads as a private-use character).
bool is_text_charset(std::string_view name)
{
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower == "gbk" || lower == "gb18030" || lower == "cp936" || lower == "windows-936";
}

constexpr char16_t euro_sign = u'\u20AC';
constexpr char euro_byte = '\x80';
constexpr std::u16string_view special_characters = u"\u20AC\uFFFD";

// Reads the lone byte 0x80 as the euro sign; anything else invalid is substituted or stops
// the conversion as asked. context is null for "stop", non-null for "substitute".
void read_euro_byte(const void* context, UConverterToUnicodeArgs* args, const char* units,
                    int32_t length, UConverterCallbackReason reason, UErrorCode* error)
{
    if ((reason == UCNV_ILLEGAL || reason == UCNV_UNASSIGNED || reason == UCNV_IRREGULAR) &&
        length == 1 && units[0] == euro_byte) {
        *error = U_ZERO_ERROR;
        ucnv_cbToUWriteUChars(args, &euro_sign, 1, 0, error);
        return;
    }
    if (context)
        UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, reason, error);
    else
        UCNV_TO_U_CALLBACK_STOP(nullptr, args, units, length, reason, error);
}

void set_text_charset_callbacks(UConverter* c, bool substitute)
{
    static const int substitute_marker = 0;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(c, read_euro_byte, substitute ? &substitute_marker : nullptr, nullptr,
                        nullptr, &status);
    status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(c,
                          substitute ? UCNV_FROM_U_CALLBACK_SUBSTITUTE : UCNV_FROM_U_CALLBACK_STOP,
                          nullptr, nullptr, nullptr, &status);
    if (substitute) {
        status = U_ZERO_ERROR;
        ucnv_setSubstChars(c, "?", 1, &status);
    }
}

void set_callbacks(UConverter* c, bool substitute)
{
    UErrorCode status = U_ZERO_ERROR;
    if (substitute) {
        ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
        status = U_ZERO_ERROR;
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                              &status);
        status = U_ZERO_ERROR;
        ucnv_setSubstChars(c, "?", 1, &status);
    } else {
        ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        status = U_ZERO_ERROR;
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
}

std::optional<std::u16string> to_utf16(std::string_view data, std::string_view from,
                                       bool substitute)
{
    if (data.empty())
        return std::u16string();
    const bool text_charset = is_text_charset(from);
    UConverter* c = thread_converter(text_charset ? "GB18030" : from);
    if (!c)
        return std::nullopt;
    if (text_charset)
        set_text_charset_callbacks(c, substitute);
    else
        set_callbacks(c, substitute);
    std::u16string out(data.size() + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(c, out.data(), static_cast<int32_t>(out.size()), data.data(),
                              static_cast<int32_t>(data.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(n) + 1, u'\0');
        status = U_ZERO_ERROR;
        ucnv_reset(c);
        n = ucnv_toUChars(c, out.data(), static_cast<int32_t>(out.size()), data.data(),
                          static_cast<int32_t>(data.size()), &status);
    }
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> from_utf16_with(std::u16string_view text, std::string_view to,
                                           bool substitute);

std::optional<std::string> from_utf16(std::u16string_view text, std::string_view to,
                                      bool substitute)
{
    if (!is_text_charset(to))
        return from_utf16_with(text, to, substitute);
    // The euro sign is written as code page 936 writes it; the rest by GB18030. The encoder
    // keeps no state from one character to the next, so the text converts piece by piece.
    std::string out;
    size_t begin = 0;
    for (;;) {
        // The replacement character stands for input that could not be read: substituted, it
        // becomes "?" as every other substitute does.
        const size_t euro = substitute ? text.find_first_of(special_characters, begin)
                                       : text.find(euro_sign, begin);
        const std::u16string_view piece =
            text.substr(begin, euro == text.npos ? text.npos : euro - begin);
        std::optional<std::string> converted = from_utf16_with(piece, "GB18030", substitute);
        if (!converted)
            return std::nullopt;
        out += *converted;
        if (euro == text.npos)
            return out;
        out += text[euro] == euro_sign ? euro_byte : '?';
        begin = euro + 1;
    }
}

std::optional<std::string> from_utf16_with(std::u16string_view text, std::string_view to,
                                           bool substitute)
{
    if (text.empty())
        return std::string();
    UConverter* c = thread_converter(to);
    if (!c)
        return std::nullopt;
    if (to == "GB18030")
        set_text_charset_callbacks(c, substitute);
    else
        set_callbacks(c, substitute);
    std::string out(text.size() * 4 + 1, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(n) + 1, '\0');
        status = U_ZERO_ERROR;
        ucnv_reset(c);
        n = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), text.data(),
                            static_cast<int32_t>(text.size()), &status);
    }
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return out;
}

bool names_utf8(std::string_view charset)
{
    const std::string name = ascii_lower(charset);
    return name == "utf-8" || name == "utf8";
}

} // namespace

std::optional<std::string> convert_bytes(std::string_view data, std::string_view from,
                                         std::string_view to, bool substitute)
{
    auto wide = to_utf16(data, from, substitute);
    if (!wide)
        return std::nullopt;
    return from_utf16(*wide, to, substitute);
}

UConverter* open_text_converter()
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* opened = ucnv_open("GB18030", &status);
    if (U_FAILURE(status) || !opened)
        return nullptr;
    set_text_charset_callbacks(opened, true);
    return opened;
}

namespace
{

// The text charset's bytes of one character of the Basic Multilingual Plane, asked of the
// converter the first time the character is met and kept: the length (1 to 4) in the low
// byte, the bytes above it. The encoder keeps no state between characters, so a text's bytes
// are its characters' bytes one after another. Reading the library's rows back (millions of
// short UTF-8 texts) is then a table walk instead of two converter passes per text.
uint64_t bmp_text_bytes(char16_t character)
{
    static std::array<std::atomic<uint64_t>, 0x10000> known{};
    std::atomic<uint64_t>& entry = known[character];
    uint64_t packed = entry.load(std::memory_order_relaxed);
    if (packed != 0)
        return packed;
    const std::optional<std::string> bytes =
        from_utf16(std::u16string_view(&character, 1), "GBK", true);
    if (!bytes || bytes->empty() || bytes->size() > 4)
        return 0;
    packed = bytes->size();
    for (size_t i = 0; i < bytes->size(); ++i)
        packed |= uint64_t(static_cast<unsigned char>((*bytes)[i])) << (8 * (i + 1));
    entry.store(packed, std::memory_order_relaxed);
    return packed;
}

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Decodes the well-formed UTF-8 sequence of a BMP character (two or three bytes) at
// utf8[at], advancing at past it. False for anything else (a four-byte sequence, an
// overlong form, a surrogate, a cut or broken sequence), which the converter then reads.
bool next_bmp_character(std::string_view utf8, size_t& at, char16_t& character)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(utf8[at + i]); };
    const unsigned char lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (at + 1 >= utf8.size() || !is_continuation(byte(1)))
            return false;
        character = static_cast<char16_t>(((lead & 0x1F) << 6) | (byte(1) & 0x3F));
        at += 2;
        return true;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (at + 2 >= utf8.size() || !is_continuation(byte(1)) || !is_continuation(byte(2)))
            return false;
        const unsigned value = ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        if (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        character = static_cast<char16_t>(value);
        at += 3;
        return true;
    }
    return false;
}

// The UTF-8 bytes of a two-byte character of the text charset, asked of the converter the
// first time the pair is met and kept: the length (1 to 3) in the low byte, the bytes above
// it; not_a_character for a pair the converter does not read as one character on its own (a
// broken pair, the start of a four-byte form), which leaves the text to the converter.
constexpr uint32_t not_a_character = 0xFF;

uint32_t double_byte_utf8(unsigned char lead, unsigned char trail)
{
    static std::array<std::atomic<uint32_t>, 0x10000> known{};
    std::atomic<uint32_t>& entry = known[size_t(lead) << 8 | trail];
    uint32_t packed = entry.load(std::memory_order_relaxed);
    if (packed != 0)
        return packed;
    const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    const std::optional<std::string> utf8 =
        convert_bytes(std::string_view(pair, 2), "GBK", "UTF-8", false);
    packed = not_a_character;
    if (utf8 && !utf8->empty() && utf8->size() <= 3) {
        packed = static_cast<uint32_t>(utf8->size());
        for (size_t i = 0; i < utf8->size(); ++i)
            packed |= uint32_t(static_cast<unsigned char>((*utf8)[i])) << (8 * (i + 1));
    }
    entry.store(packed, std::memory_order_relaxed);
    return packed;
}

} // namespace

std::string utf8_to_gbk_text(std::string_view utf8)
{
    // No character takes more bytes in the text charset than in UTF-8, except a two-byte
    // UTF-8 character that may take up to four; twice the size holds any text.
    std::string out(utf8.size() * 2, '\0');
    size_t written = 0;
    for (size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        if (lead < 0x80) {
            out[written++] = static_cast<char>(lead);
            ++at;
            continue;
        }
        char16_t character = 0;
        const uint64_t packed =
            next_bmp_character(utf8, at, character) ? bmp_text_bytes(character) : 0;
        // Anything unusual (a character beyond the BMP, broken UTF-8): the converter reads
        // the whole text, with its own substitutions.
        if (packed == 0)
            return convert_bytes(utf8, "UTF-8", "GBK", true).value_or(std::string());
        for (uint64_t length = packed & 0xFF, i = 1; i <= length; ++i)
            out[written++] = static_cast<char>((packed >> (8 * i)) & 0xFF);
    }
    out.resize(written);
    return out;
}

std::string gbk_to_utf8(std::string_view gbk)
{
    // A two-byte character takes at most three bytes in UTF-8, a single byte one.
    std::string out(gbk.size() + gbk.size() / 2 + 1, '\0');
    size_t written = 0;
    for (size_t at = 0; at < gbk.size();) {
        const auto lead = static_cast<unsigned char>(gbk[at]);
        if (lead < 0x80) {
            out[written++] = static_cast<char>(lead);
            ++at;
            continue;
        }
        const uint32_t packed =
            at + 1 < gbk.size() ? double_byte_utf8(lead, static_cast<unsigned char>(gbk[at + 1]))
                                : not_a_character;
        // Anything unusual (a four-byte form, a lone or broken byte): the converter reads the
        // whole text, with its own substitutions.
        if (packed == not_a_character)
            return convert_bytes(gbk, "GBK", "UTF-8", true).value_or(std::string());
        for (uint32_t length = packed & 0xFF, i = 1; i <= length; ++i)
            out[written++] = static_cast<char>((packed >> (8 * i)) & 0xFF);
        at += 2;
    }
    out.resize(written);
    return out;
}

std::u16string gbk_to_utf16(std::string_view gbk)
{
    return to_utf16(gbk, "GBK", true).value_or(std::u16string());
}

std::string utf16_to_gbk(std::u16string_view utf16)
{
    return from_utf16(utf16, "GBK", true).value_or(std::string());
}

std::string convert_charset(std::string_view data, std::string_view from, std::string_view to,
                            std::optional<int64_t> start_position)
{
    try {
        const std::string_view source = from.empty() ? std::string_view("UTF-8") : from;
        const std::string_view target = to.empty() ? std::string_view("GBK") : to;
        std::string_view input(data);
        // A byte-order mark says how the text is stored; it is not part of the text (and GBK
        // has no character for it).
        if (names_utf8(source) && input.starts_with("\xEF\xBB\xBF"))
            input.remove_prefix(3);
        auto converted = convert_bytes(input, source, target, true);
        if (!converted)
            return {};
        if (!start_position)
            return std::move(*converted);
        if (*start_position < 0 || static_cast<uint64_t>(*start_position) > converted->size())
            return {};
        return converted->substr(static_cast<size_t>(*start_position));
    } catch (...) {
        return {};
    }
}

std::string recode_bytes(std::string_view data, std::string_view from, std::string_view to)
{
    try {
        return convert_bytes(data, from, to, false).value_or(std::string());
    } catch (...) {
        return {};
    }
}

} // namespace ciku
