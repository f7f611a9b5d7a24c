// script_regex on ICU's regex engine.
//
// The source is decoded from GBK to UTF-16 once per search, keeping for every UTF-16 unit the
// offset of the GBK byte it came from, so that match texts are cut from the stored GBK source
// byte for byte and positions are byte offsets.
//
// Patterns are written in the script dialect (JavaScript-like); ICU's syntax differs in places,
// so a pattern is rewritten before it is compiled:
// - "." matches any character but a line feed (CR, U+2028 and the other breaks included);
// - without multiline, "$" matches only at the very end of the text;
// - \d, \w, \s and their negations, \b and \B are the script dialect's ASCII classes
//   (ICU's are Unicode-wide: a Chinese character would count as a word character);
// - \v, \0, [\b], "[]" and "[^]" mean what they mean in scripts;
// - an escaped letter with no meaning in scripts stands for the letter itself (ICU rejects it),
//   and "{" that starts no counted repetition, "}" and "]" are plain characters.
// ICU's own "^" and multiline "$" (at any line break, CR LF counted as one) stay as they are.
//
// Compiled patterns are kept per thread (compiling costs far more than a short search), so the
// article extraction's many counts over small blocks stay cheap.

#include "text/script_regex.h"

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <unicode/regex.h>
#include <unicode/ucnv.h>

#include "text/charset.h"

namespace ciku
{
namespace
{

// ICU counts match time in steps of roughly a millisecond; a search that runs away on a
// hostile page gives up after a few seconds instead of holding the run.
constexpr int32_t match_time_limit = 5000;

// GBK decoded to UTF-16, with the GBK byte offset of every UTF-16 unit.
struct decoded_text {
    std::u16string units;
    std::vector<int32_t> offsets;
};

struct converter_closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

UConverter* thread_gbk_converter()
{
    thread_local std::unique_ptr<UConverter, converter_closer> converter(open_text_converter());
    return converter.get();
}

// Invalid or unmapped bytes become substitute characters, so decoding only fails when the
// converter cannot be had at all.
bool decode_gbk(std::string_view gbk, decoded_text& out)
{
    out.units.clear();
    out.offsets.clear();
    if (gbk.empty())
        return true;
    UConverter* converter = thread_gbk_converter();
    if (!converter)
        return false;
    ucnv_reset(converter);
    // One byte never yields more than one UTF-16 unit (a four-byte character gives two); the loop
    // only guards against a converter that does.
    out.units.resize(gbk.size() + 1);
    out.offsets.resize(gbk.size() + 1);
    const char* source = gbk.data();
    const char* source_end = gbk.data() + gbk.size();
    size_t produced = 0;
    for (;;) {
        const char* chunk_start = source;
        UChar* target = out.units.data() + produced;
        UChar* target_end = out.units.data() + out.units.size();
        int32_t* offsets = out.offsets.data() + produced;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(converter, &target, target_end, &source, source_end, offsets, true, &status);
        const size_t added = static_cast<size_t>(target - (out.units.data() + produced));
        const auto shift = static_cast<int32_t>(chunk_start - gbk.data());
        // Offsets count from this call's first byte; -1 marks output held over from before.
        for (size_t i = 0; i < added; ++i)
            offsets[i] = offsets[i] < 0 ? shift : offsets[i] + shift;
        produced += added;
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.units.resize(out.units.size() * 2);
            out.offsets.resize(out.offsets.size() * 2);
            continue;
        }
        if (U_FAILURE(status))
            return false;
        break;
    }
    out.units.resize(produced);
    out.offsets.resize(produced);
    return true;
}

bool is_hex(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool is_ascii_letter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool is_digit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool hex_run(std::u16string_view p, size_t from, size_t count)
{
    if (from + count > p.size())
        return false;
    for (size_t i = from; i < from + count; ++i)
        if (!is_hex(p[i]))
            return false;
    return true;
}

// Length of a counted repetition "{n}", "{n,}" or "{n,m}" starting at p[i] == '{', else 0.
size_t counted_repetition_length(std::u16string_view p, size_t i)
{
    size_t j = i + 1;
    const size_t digits_start = j;
    while (j < p.size() && is_digit(p[j]))
        ++j;
    if (j == digits_start)
        return 0;
    if (j < p.size() && p[j] == u',') {
        ++j;
        while (j < p.size() && is_digit(p[j]))
            ++j;
    }
    if (j < p.size() && p[j] == u'}')
        return j + 1 - i;
    return 0;
}

constexpr std::u16string_view word_chars = u"A-Za-z0-9_";
constexpr std::u16string_view space_chars = u"\\t\\n\\x{0B}\\f\\r\\p{Z}\\x{FEFF}";
constexpr std::u16string_view digit_chars = u"0-9";

// A character that stands for itself, written so that ICU reads it literally.
void append_literal(std::u16string& out, char16_t c)
{
    const bool plain = c >= 0x80 || is_ascii_letter(c) || is_digit(c) || c == u' ';
    if (!plain)
        out += u'\\';
    out += c;
}

// Rewrites the escape at p[i] == '\\'; returns the index after it.
size_t translate_escape(std::u16string_view p, size_t i, bool in_class, std::u16string& out)
{
    if (i + 1 >= p.size()) {
        out += u'\\'; // a lone trailing backslash is an error in both dialects
        return i + 1;
    }
    const char16_t c = p[i + 1];
    auto class_of = [&](std::u16string_view chars, bool negated) {
        if (!negated && in_class) {
            out += chars;
        } else {
            out += negated ? u"[^" : u"[";
            out += chars;
            out += u']';
        }
    };
    switch (c) {
    case u'd':
    case u'D':
        class_of(digit_chars, c == u'D');
        return i + 2;
    case u'w':
    case u'W':
        class_of(word_chars, c == u'W');
        return i + 2;
    case u's':
    case u'S':
        class_of(space_chars, c == u'S');
        return i + 2;
    case u'b':
        if (in_class)
            out += u"\\x{08}";
        else
            out += u"(?:(?<=[A-Za-z0-9_])(?![A-Za-z0-9_])|(?<![A-Za-z0-9_])(?=[A-Za-z0-9_]))";
        return i + 2;
    case u'B':
        if (in_class)
            out += u'B';
        else
            out += u"(?:(?<=[A-Za-z0-9_])(?=[A-Za-z0-9_])|(?<![A-Za-z0-9_])(?![A-Za-z0-9_]))";
        return i + 2;
    case u'f':
    case u'n':
    case u'r':
    case u't':
        out += u'\\';
        out += c;
        return i + 2;
    case u'v':
        out += u"\\x{0B}";
        return i + 2;
    case u'0':
        if (i + 2 < p.size() && is_digit(p[i + 2])) {
            out += u"\\0"; // legacy octal escape, read the same way by ICU
            return i + 2;
        }
        out += u"\\x{00}";
        return i + 2;
    case u'c':
        if (i + 2 < p.size() && is_ascii_letter(p[i + 2])) {
            out += u"\\c";
            out += p[i + 2];
            return i + 3;
        }
        out += u"\\\\c";
        return i + 2;
    case u'x':
        if (hex_run(p, i + 2, 2)) {
            out += u"\\x";
            out += p.substr(i + 2, 2);
            return i + 4;
        }
        out += u'x';
        return i + 2;
    case u'u':
        if (hex_run(p, i + 2, 4)) {
            out += u"\\u";
            out += p.substr(i + 2, 4);
            return i + 6;
        }
        out += u'u';
        return i + 2;
    case u'k':
        if (!in_class && i + 2 < p.size() && p[i + 2] == u'<') {
            out += u"\\k";
            return i + 2;
        }
        out += u'k';
        return i + 2;
    default:
        break;
    }
    if (is_digit(c) && !in_class) {
        out += u'\\'; // back reference
        out += c;
        return i + 2;
    }
    append_literal(out, c);
    return i + 2;
}

std::u16string translate_pattern(std::u16string_view p, bool multiline)
{
    std::u16string out;
    out.reserve(p.size() + 16);
    bool in_class = false;
    size_t i = 0;
    while (i < p.size()) {
        const char16_t c = p[i];
        if (c == u'\\') {
            i = translate_escape(p, i, in_class, out);
            continue;
        }
        if (in_class) {
            if (c == u']') {
                out += u']';
                in_class = false;
            } else if (c == u'-' || c >= 0x80 || is_ascii_letter(c) || is_digit(c)) {
                out += c;
            } else {
                // ICU gives "[", "&", "{", "$", ":" and more a meaning inside a class.
                out += u'\\';
                out += c;
            }
            ++i;
            continue;
        }
        switch (c) {
        case u'.':
            out += u"[^\\n]";
            ++i;
            break;
        case u'$':
            out += multiline ? u"$" : u"\\z";
            ++i;
            break;
        case u'[':
            if (i + 1 < p.size() && p[i + 1] == u']') {
                out += u"(?!)"; // the empty class matches nothing
                i += 2;
            } else if (i + 2 < p.size() && p[i + 1] == u'^' && p[i + 2] == u']') {
                out += u"[\\x{0}-\\x{10FFFF}]";
                i += 3;
            } else {
                out += u'[';
                ++i;
                if (i < p.size() && p[i] == u'^') {
                    out += u'^';
                    ++i;
                }
                // A "]" right after the opening would end the class in scripts; handled above.
                in_class = true;
            }
            break;
        case u'{': {
            const size_t length = counted_repetition_length(p, i);
            if (length > 0) {
                out += p.substr(i, length);
                i += length;
            } else {
                out += u"\\{";
                ++i;
            }
            break;
        }
        case u'}':
        case u']':
            out += u'\\';
            out += c;
            ++i;
            break;
        default:
            out += c;
            ++i;
            break;
        }
    }
    return out;
}

// Compiled patterns of this thread, by rewritten pattern and flags.
std::shared_ptr<const icu::RegexPattern> compiled_pattern(const std::u16string& pattern,
                                                          uint32_t flags)
{
    struct entry {
        std::shared_ptr<const icu::RegexPattern> pattern;
    };
    thread_local std::unordered_map<std::u16string, entry> cache;
    std::u16string key = pattern;
    key += static_cast<char16_t>(flags); // the few flags used fit in one unit
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second.pattern;

    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text(false, pattern.data(), static_cast<int32_t>(pattern.size()));
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(text, flags, status));
    if (U_FAILURE(status) || !compiled)
        return nullptr;
    constexpr size_t cache_limit = 64;
    if (cache.size() >= cache_limit)
        cache.clear();
    cache.emplace(std::move(key), entry{compiled});
    return compiled;
}

// Every "#引号" replaced by a double quote. "#" lies below the GBK trail-byte range, so a byte
// search cannot hit the middle of a character.
std::string with_quotes(const std::string& pattern)
{
    const std::string& placeholder = CIKU_GBK("#引号");
    std::string out;
    out.reserve(pattern.size());
    size_t at = 0;
    for (size_t next = pattern.find(placeholder); next != std::string::npos;
         next = pattern.find(placeholder, at)) {
        out.append(pattern, at, next - at);
        out += '"';
        at = next + placeholder.size();
    }
    out.append(pattern, at);
    return out;
}

} // namespace

std::vector<uint32_t> class_match_offsets(const std::string& source, char16_t low, char16_t high)
{
    std::vector<uint32_t> offsets;
    decoded_text decoded;
    if (!decode_gbk(source, decoded))
        return offsets;
    for (size_t i = 0; i < decoded.units.size(); ++i)
        if (decoded.units[i] >= low && decoded.units[i] <= high)
            offsets.push_back(static_cast<uint32_t>(decoded.offsets[i]));
    return offsets;
}

struct script_regex::state {
    bool searched = false; // a search succeeded; its results below are valid
    std::string pattern;   // GBK, placeholder replaced
    std::string source;    // GBK
    decoded_text decoded;
    int group_count = 0;
    // Per match, (group_count + 1) pairs of UTF-16 start and end; -1 for a group that did not
    // take part.
    std::vector<int32_t> spans;
    int match_count = 0;

    int32_t byte_offset(int32_t unit) const
    {
        if (unit < 0)
            return 0;
        if (static_cast<size_t>(unit) >= decoded.offsets.size())
            return static_cast<int32_t>(source.size());
        return decoded.offsets[static_cast<size_t>(unit)];
    }
    const int32_t* match_spans(int i) const
    {
        return spans.data() + static_cast<size_t>(i) * (static_cast<size_t>(group_count) + 1) * 2;
    }
    std::string cut(int32_t start_unit, int32_t end_unit) const
    {
        if (start_unit < 0 || end_unit < start_unit)
            return std::string();
        const int32_t from = byte_offset(start_unit);
        return source.substr(static_cast<size_t>(from),
                             static_cast<size_t>(byte_offset(end_unit) - from));
    }
};

script_regex::script_regex() : m_state(std::make_unique<state>()) {}

script_regex::~script_regex() = default;

bool script_regex::search(const std::string& pattern, const std::string& source,
                          bool case_sensitive, bool multiline, bool global, bool quote_placeholder)
{
    state& s = *m_state;
    s = state();

    std::string set_pattern = quote_placeholder ? with_quotes(pattern) : pattern;
    decoded_text unicode_pattern;
    if (!decode_gbk(set_pattern, unicode_pattern))
        return false;

    uint32_t flags = 0;
    if (!case_sensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (multiline)
        flags |= UREGEX_MULTILINE;
    const std::shared_ptr<const icu::RegexPattern> compiled =
        compiled_pattern(translate_pattern(unicode_pattern.units, multiline), flags);
    if (!compiled)
        return false;
    if (!decode_gbk(source, s.decoded))
        return false;

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(status));
    if (U_FAILURE(status) || !matcher)
        return false;
    const icu::UnicodeString input(false, s.decoded.units.data(),
                                   static_cast<int32_t>(s.decoded.units.size()));
    matcher->reset(input);
    matcher->setTimeLimit(match_time_limit, status);
    const int32_t groups = matcher->groupCount();
    while (matcher->find(status) && U_SUCCESS(status)) {
        for (int32_t g = 0; g <= groups; ++g) {
            s.spans.push_back(matcher->start(g, status));
            s.spans.push_back(matcher->end(g, status));
        }
        ++s.match_count;
        if (!global)
            break;
    }
    if (U_FAILURE(status)) {
        s = state();
        return false;
    }

    s.searched = true;
    s.group_count = groups;
    s.source = source;
    s.pattern = std::move(set_pattern);
    return true;
}

std::string script_regex::pattern_text() const
{
    return m_state->pattern;
}

std::string script_regex::replace(const std::string& replacement) const
{
    const state& s = *m_state;
    if (!s.searched)
        return std::string();
    std::string out;
    out.reserve(s.source.size() + replacement.size());
    int32_t copied = 0; // byte offset in the source up to which the output is complete
    for (int i = 0; i < s.match_count; ++i) {
        const int32_t* spans = s.match_spans(i);
        const int32_t match_start = s.byte_offset(spans[0]);
        const int32_t match_end = s.byte_offset(spans[1]);
        out.append(s.source, static_cast<size_t>(copied),
                   static_cast<size_t>(match_start - copied));
        // "$" is below the GBK trail-byte range, so it can be looked for byte by byte.
        for (size_t r = 0; r < replacement.size(); ++r) {
            const char c = replacement[r];
            if (c != '$' || r + 1 >= replacement.size()) {
                out += c;
                continue;
            }
            const char next = replacement[r + 1];
            if (next == '$') {
                out += '$';
                ++r;
            } else if (next == '&') {
                out.append(s.source, static_cast<size_t>(match_start),
                           static_cast<size_t>(match_end - match_start));
                ++r;
            } else if (next == '`') {
                out.append(s.source, 0, static_cast<size_t>(match_start));
                ++r;
            } else if (next == '\'') {
                out.append(s.source, static_cast<size_t>(match_end));
                ++r;
            } else if (next >= '0' && next <= '9') {
                // Two digits when they name a group, else one; "$0" and unknown groups stay.
                int group = next - '0';
                size_t used = 1;
                if (r + 2 < replacement.size() && replacement[r + 2] >= '0' &&
                    replacement[r + 2] <= '9') {
                    const int two = group * 10 + (replacement[r + 2] - '0');
                    if (two >= 1 && two <= s.group_count) {
                        group = two;
                        used = 2;
                    }
                }
                if (group >= 1 && group <= s.group_count) {
                    out += s.cut(spans[group * 2], spans[group * 2 + 1]);
                    r += used;
                } else {
                    out += c;
                }
            } else {
                out += c;
            }
        }
        copied = match_end;
    }
    out.append(s.source, static_cast<size_t>(copied));
    return out;
}

int script_regex::match_count() const
{
    return m_state->searched ? m_state->match_count : 0;
}

std::string script_regex::match_text(int i, int64_t* position) const
{
    const state& s = *m_state;
    if (!s.searched || i < 1 || i > s.match_count)
        return std::string();
    const int32_t* spans = s.match_spans(i - 1);
    if (position)
        *position = s.byte_offset(spans[0]);
    return s.cut(spans[0], spans[1]);
}

std::string script_regex::sub_match_text(int i, int k, int64_t* position) const
{
    const state& s = *m_state;
    if (!s.searched || i < 1 || i > s.match_count || k < 1 || k > s.group_count)
        return std::string();
    const int32_t* spans = s.match_spans(i - 1);
    const int32_t start = spans[k * 2];
    const int32_t end = spans[k * 2 + 1];
    if (position) {
        // The sub-match's text looked up from the first character of its match.
        const std::u16string_view units = s.decoded.units;
        const std::u16string_view text =
            start < 0 ? std::u16string_view()
                      : units.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
        const size_t found = units.find(text, static_cast<size_t>(spans[0]));
        *position = s.byte_offset(found == std::u16string_view::npos ? spans[0]
                                                                     : static_cast<int32_t>(found));
    }
    return s.cut(start, end);
}

int script_regex::sub_match_count() const
{
    const state& s = *m_state;
    return s.searched && s.match_count > 0 ? s.group_count : 0;
}

} // namespace ciku
