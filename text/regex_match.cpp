// Whole-page regular-expression matching on Boost.Regex.
//
// Boost's own repeated search has no time bound: on a page with many unfinished row openings
// one search may run for minutes before the engine gives up. So the search is driven here:
// the positions where a match can begin are found first (the pattern's literal prefix, or the
// engine's first-byte map), an anchored attempt is made at each, and the stop request and the
// time budget are checked between attempts and, through the iterator the engine walks the
// source with, every few thousand steps inside one. The matches are those of Boost's
// repeated search in which each search starts at the end of the previous match.
//
// Pure functions: any thread may call them at once.
#include "text/regex_match.h"

#include <cstring>
#include <exception>
#include <locale>
#include <optional>

#include <boost/regex.hpp>

#include "text/charset.h"
#include "text/gbk_text.h"

namespace ciku
{
namespace
{

constexpr bool is_letter(unsigned char c)
{
    return ascii_fold(c) >= 'a' && ascii_fold(c) <= 'z';
}

// "^" and "$" only at the ends of the whole source; "." takes every byte (the default of the
// Perl syntax without match_not_dot_newline).
const boost::match_flag_type search_flags = boost::match_default | boost::match_single_line;

// ---- Chinese characters in patterns ---------------------------------------------------

// Trail bytes that the engine, reading byte by byte, would take for syntax.
bool is_syntax_trail(char c)
{
    return c != '\0' && std::strchr("[\\]^{|}", c);
}

// The pattern with every two-byte character made to match exactly its own two bytes. The
// engine reads a pattern byte by byte, so a trail byte such as "\" or "|" (乗 is 81 5C) would
// be taken for syntax, and one such as "A" would fold with the case-insensitive option (碅 B4 41
// would match 碼 B4 61). Such trail bytes are escaped or put in a case-sensitive group; every
// other byte stays as it is.
std::string exact_chinese(std::string_view p, bool ignore_case)
{
    std::string out;
    out.reserve(p.size() + 16);
    bool in_class = false;
    bool in_quote = false; // between \Q and \E
    for (size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        const auto u = static_cast<unsigned char>(c);
        if (is_gbk_lead(u) && i + 1 < p.size()) {
            const char trail = p[++i];
            const bool letter = is_letter(static_cast<unsigned char>(trail));
            const bool fix_letter = letter && ignore_case && !in_class;
            const bool fix_syntax = is_syntax_trail(trail) && !(in_quote && trail != '\\');
            if (in_quote && (fix_letter || fix_syntax))
                out += "\\E";
            out += c;
            if (fix_letter)
                out.append("(?-i:").append(1, trail).append(")");
            else if (fix_syntax)
                out.append("\\").append(1, trail);
            else
                out += trail;
            if (in_quote && (fix_letter || fix_syntax))
                out += "\\Q";
            continue;
        }
        if (in_quote) {
            if (c == '\\' && i + 1 < p.size() && p[i + 1] == 'E') {
                in_quote = false;
                out += "\\E";
                ++i;
            } else {
                out += c;
            }
            continue;
        }
        if (c == '\\' && i + 1 < p.size()) {
            const char next = p[i + 1];
            if (is_gbk_lead(static_cast<unsigned char>(next)))
                continue; // an escaped lead byte is itself; its character follows
            if (next == 'Q' && !in_class)
                in_quote = true;
            out.append(1, c).append(1, next);
            ++i;
            continue;
        }
        if (!in_class && c == '(' && p.substr(i, 3) == "(?#") {
            const size_t close = p.find(')', i);
            const size_t end = close == std::string_view::npos ? p.size() : close + 1;
            out.append(p.substr(i, end - i));
            i = end - 1;
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            out += c;
            // A "]" right at the start (after an optional "^") is a member.
            if (i + 1 < p.size() && p[i + 1] == '^')
                out += p[++i];
            if (i + 1 < p.size() && p[i + 1] == ']')
                out += p[++i];
            continue;
        }
        if (in_class && c == '[' && i + 1 < p.size() &&
            (p[i + 1] == ':' || p[i + 1] == '=' || p[i + 1] == '.')) {
            const size_t close = p.find(std::string{p[i + 1], ']'}, i + 2);
            const size_t end = close == std::string_view::npos ? p.size() : close + 2;
            out.append(p.substr(i, end - i));
            i = end - 1;
            continue;
        }
        if (in_class && c == ']')
            in_class = false;
        out += c;
    }
    return out;
}

// ---- What the pattern tells about where a match can begin -------------------------------

// Index just past the character class that opens at pattern[open] ('['); npos when it does not
// close.
size_t class_end(std::string_view p, size_t open)
{
    size_t i = open + 1;
    if (i < p.size() && p[i] == '^')
        ++i;
    if (i < p.size() && p[i] == ']')
        ++i; // a "]" right at the start is a member, not the end
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '[' && i + 1 < p.size() &&
                   (p[i + 1] == ':' || p[i + 1] == '=' || p[i + 1] == '.')) {
            const char kind = p[i + 1];
            const size_t close = p.find(std::string{kind, ']'}, i + 2);
            if (close == std::string_view::npos)
                return std::string_view::npos;
            i = close + 2;
        } else if (c == ']') {
            return i + 1;
        } else {
            ++i;
        }
    }
    return std::string_view::npos;
}

// Whether the prefix analysis below can trust its reading of the pattern: no alternative at
// the top level (which would let a match begin with other text) and nothing that changes how
// the pattern is read (extended mode, where blanks and "#" comments are not literal).
bool plain_top_level(std::string_view p)
{
    int depth = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 < p.size() && p[i + 1] == 'Q') {
                const size_t quote_end = p.find("\\E", i + 2);
                if (quote_end == std::string_view::npos)
                    return depth == 0;
                i = quote_end + 1;
            } else {
                ++i;
            }
        } else if (c == '[') {
            const size_t end = class_end(p, i);
            if (end == std::string_view::npos)
                return false;
            i = end - 1;
        } else if (c == '(') {
            if (i + 2 < p.size() && p[i + 1] == '?' && p[i + 2] == '#') {
                const size_t close = p.find(')', i + 3);
                if (close == std::string_view::npos)
                    return false;
                i = close;
                continue;
            }
            if (i + 1 < p.size() && p[i + 1] == '?') {
                // Inline options: refuse extended mode, which makes blanks insignificant.
                for (size_t j = i + 2; j < p.size() && p[j] != ')' && p[j] != ':'; ++j) {
                    if (p[j] == 'x')
                        return false;
                }
            }
            ++depth;
        } else if (c == ')') {
            if (depth > 0)
                --depth;
        } else if (c == '|' && depth == 0) {
            return false;
        }
    }
    return true;
}

constexpr bool is_quantifier(char c)
{
    return c == '?' || c == '*' || c == '+' || c == '{';
}

// Escapes that stand for the escaped byte itself. Others (\d, \b, \<, \Q, \x41, back
// references...) end the literal prefix.
bool escaped_literal(char c)
{
    return c != '\0' && std::strchr(".^$|()[]{}*+?\\/-\"", c);
}

// The bytes every match begins with, as far as they can be read off the pattern's start;
// empty when there are none or the pattern is read in a way this does not follow.
std::string literal_prefix(std::string_view p)
{
    std::string prefix;
    if (!plain_top_level(p))
        return prefix;
    for (size_t i = 0; i < p.size();) {
        char literal = p[i];
        size_t width = 1;
        if (literal == '\\') {
            if (i + 1 >= p.size() || !escaped_literal(p[i + 1]))
                break;
            literal = p[i + 1];
            width = 2;
        } else if (std::strchr(".^$|()[]{}*+?", literal) && literal != '\0') {
            break;
        }
        // A quantified byte may be absent or repeated: the prefix ends before it.
        if (i + width < p.size() && is_quantifier(p[i + width]))
            break;
        prefix += literal;
        i += width;
    }
    return prefix;
}

// A pattern that begins with "^" (no top-level alternative) can only match at the source's
// first byte.
bool anchored_at_start(std::string_view p)
{
    return (p.starts_with("^") || p.starts_with("\\A") || p.starts_with("\\`")) &&
           plain_top_level(p);
}

// Where attempts are made: at every place the literal prefix occurs (ASCII case folded when
// the pattern ignores case), else at every byte the engine's first-byte map allows. "\G"
// refers to where a search starts, which anchored attempts cannot reproduce; such a pattern
// is searched by the engine itself, one search per match.
struct search_plan {
    enum class kind { prefix, first_byte, anchored, engine } how = kind::first_byte;
    std::string prefix; // folded when ignore_case
    size_t anchor = 0;  // index of a prefix byte without case, prefix size when none
    bool ignore_case = false;

    search_plan(const std::string& pattern, const boost::regex& re, bool icase) : ignore_case(icase)
    {
        if (pattern.find("\\G") != std::string::npos) {
            how = kind::engine;
            return;
        }
        if (anchored_at_start(pattern)) {
            how = kind::anchored;
            return;
        }
        prefix = literal_prefix(pattern);
        if (prefix.empty()) {
            how = kind::first_byte;
            map = re.get_map();
            can_be_null = re.can_be_null();
            return;
        }
        how = kind::prefix;
        anchor = prefix.size();
        for (size_t i = 0; i < prefix.size(); ++i) {
            const auto c = static_cast<unsigned char>(prefix[i]);
            if (ignore_case)
                prefix[i] = static_cast<char>(ascii_fold(c));
            if (anchor == prefix.size() && (!ignore_case || !is_letter(c)))
                anchor = i;
        }
    }

    // The first position at or after from (a source offset) where an attempt is worth making;
    // npos when there is none.
    size_t next(std::string_view source, size_t from) const
    {
        constexpr size_t none = std::string_view::npos;
        if (from > source.size())
            return none;
        switch (how) {
        case kind::anchored:
            return from == 0 ? 0 : none;
        case kind::engine:
            return from;
        case kind::first_byte:
            for (size_t pos = from; pos < source.size(); ++pos) {
                if (map[static_cast<unsigned char>(source[pos])] &
                    boost::BOOST_REGEX_DETAIL_NS::mask_any)
                    return pos;
            }
            return can_be_null ? source.size() : none;
        case kind::prefix:
            break;
        }
        if (prefix.size() > source.size())
            return none;
        const size_t last = source.size() - prefix.size();
        if (!ignore_case)
            return source.find(prefix, from);
        for (size_t pos = from; pos <= last; ++pos) {
            if (anchor < prefix.size()) {
                const void* hit =
                    std::memchr(source.data() + pos + anchor, prefix[anchor], last - pos + 1);
                if (!hit)
                    return none;
                pos = static_cast<size_t>(static_cast<const char*>(hit) - source.data()) - anchor;
            }
            if (prefix_at(source, pos))
                return pos;
        }
        return none;
    }

private:
    const unsigned char* map = nullptr;
    bool can_be_null = true;

    bool prefix_at(std::string_view source, size_t pos) const
    {
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (ascii_fold(static_cast<unsigned char>(source[pos + i])) !=
                static_cast<unsigned char>(prefix[i]))
                return false;
        }
        return true;
    }
};

// ---- The driven search -----------------------------------------------------------------

// Thrown from inside the engine when the stop is requested or the budget is spent; the
// engine unwinds its own state on the way out.
struct search_ended {
};

// The stop request and the deadline of one search, looked at every few thousand steps the
// engine takes over the source and before every attempt.
class search_watch
{
public:
    explicit search_watch(const regex_limits& limits) : m_stop(limits.stop)
    {
        // A budget too large to add to the clock means no deadline at all.
        const auto now = std::chrono::steady_clock::now();
        const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::time_point::max() - now);
        m_deadline = limits.budget >= room ? std::chrono::steady_clock::time_point::max()
                                           : now + limits.budget;
    }

    bool ended() const
    {
        return m_stop.stop_requested() || std::chrono::steady_clock::now() >= m_deadline;
    }

    void step()
    {
        if (--m_countdown == 0) {
            m_countdown = steps_between_checks;
            if (ended())
                throw search_ended{};
        }
    }

private:
    static constexpr unsigned steps_between_checks = 4096;
    std::stop_token m_stop;
    std::chrono::steady_clock::time_point m_deadline;
    unsigned m_countdown = steps_between_checks;
};

// A pointer into the source that reports every move to the search's watch, so that one long
// attempt (a lazy run over the rest of a page, backtracking) can be ended from inside.
class watched_iterator
{
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    watched_iterator() = default;
    watched_iterator(const char* p, search_watch* watch) : m_p(p), m_watch(watch) {}

    const char* get() const { return m_p; }

    reference operator*() const { return *m_p; }
    reference operator[](difference_type n) const { return m_p[n]; }
    watched_iterator& operator++()
    {
        ++m_p;
        step();
        return *this;
    }
    watched_iterator operator++(int)
    {
        watched_iterator old = *this;
        ++*this;
        return old;
    }
    watched_iterator& operator--()
    {
        --m_p;
        step();
        return *this;
    }
    watched_iterator operator--(int)
    {
        watched_iterator old = *this;
        --*this;
        return old;
    }
    watched_iterator& operator+=(difference_type n)
    {
        m_p += n;
        step();
        return *this;
    }
    watched_iterator& operator-=(difference_type n) { return *this += -n; }
    friend watched_iterator operator+(watched_iterator it, difference_type n) { return it += n; }
    friend watched_iterator operator+(difference_type n, watched_iterator it) { return it += n; }
    friend watched_iterator operator-(watched_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const watched_iterator& a, const watched_iterator& b)
    {
        return a.m_p - b.m_p;
    }
    friend bool operator==(const watched_iterator& a, const watched_iterator& b)
    {
        return a.m_p == b.m_p;
    }
    friend auto operator<=>(const watched_iterator& a, const watched_iterator& b)
    {
        return a.m_p <=> b.m_p;
    }

private:
    void step()
    {
        if (m_watch)
            m_watch->step();
    }

    const char* m_p = nullptr;
    search_watch* m_watch = nullptr;
};

using watched_match = boost::match_results<watched_iterator>;

std::optional<boost::regex> compile(const std::string& pattern, bool ignore_case)
{
    try {
        boost::regex re;
        // Only the ASCII letters have case, whatever the process locale says.
        re.imbue(std::locale::classic());
        boost::regex::flag_type flags = boost::regex::perl | boost::regex::no_except;
        if (ignore_case)
            flags |= boost::regex::icase;
        re.assign(pattern, flags);
        if (re.status() != 0 || re.empty())
            return std::nullopt;
        return re;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Runs every match of re over source through on_match(const watched_match&, const char*
// begin), in order. Stops early on a stop request, when the budget is spent, or when the
// engine gives up (an exception); what was found before stays with the caller.
template <class OnMatch>
void for_each_match(const boost::regex& re, const search_plan& plan, const std::string& source,
                    const regex_limits& limits, OnMatch&& on_match)
{
    search_watch watch(limits);
    const char* const text = source.data();
    const watched_iterator begin(text, &watch);
    const watched_iterator end(text + source.size(), &watch);
    watched_match m;
    for (size_t pos = plan.next(source, 0); pos != std::string_view::npos;) {
        if (watch.ended())
            return;
        boost::match_flag_type flags = search_flags;
        if (plan.how != search_plan::kind::engine)
            flags |= boost::match_continuous;
        // Past the first byte the engine may look at the byte before, so "^", "\b" and
        // look-behinds see the real text rather than a new start.
        if (pos > 0)
            flags |= boost::match_prev_avail;
        bool found = false;
        try {
            found = boost::regex_search(begin + static_cast<std::ptrdiff_t>(pos), end, m, re, flags,
                                        begin);
        } catch (const search_ended&) {
            return;
        } catch (const std::exception&) {
            return;
        }
        if (found) {
            on_match(m, text);
            const auto match_end = static_cast<size_t>(m[0].second.get() - text);
            // An empty match would be found again at the same place: move on by one byte.
            pos = plan.next(source, m[0].length() == 0 ? match_end + 1 : match_end);
        } else {
            pos = plan.how == search_plan::kind::engine ? std::string_view::npos
                                                        : plan.next(source, pos + 1);
        }
    }
}

regex_match to_match(const watched_match& m, const char* text)
{
    regex_match match;
    match.groups.resize(m.size());
    for (size_t k = 0; k < m.size(); ++k) {
        if (!m[k].matched)
            continue;
        match.groups[k] = {true, static_cast<size_t>(m[k].first.get() - text),
                           static_cast<size_t>(m[k].length())};
    }
    return match;
}

} // namespace

std::string regex_all_matches(const std::string& pattern, const std::string& source,
                              std::vector<regex_match>& matches, const regex_limits& limits)
{
    if (source.empty())
        return CIKU_GBK("错误：原文本为空");
    std::string exact;
    std::optional<boost::regex> re;
    try {
        exact = exact_chinese(pattern, true);
        re = compile(exact, true);
    } catch (const std::exception&) {
        re.reset();
    }
    if (!re)
        return CIKU_GBK("错误：正则创建失败，请检查正则表达式语句是否有误！");

    std::vector<regex_match> found;
    try {
        const search_plan plan(exact, *re, true);
        for_each_match(*re, plan, source, limits, [&](const watched_match& m, const char* text) {
            found.push_back(to_match(m, text));
        });
    } catch (const std::exception&) {
        // Out of memory while keeping a match: the matches kept so far stand.
    }
    matches = std::move(found);
    if (matches.empty())
        return CIKU_GBK("匹配失败，请检检查正则语句是否有误，数量：0");
    return std::to_string(matches.size());
}

std::string group_text(const regex_match& match, const std::string& source, int k)
{
    if (k < 0 || static_cast<size_t>(k) >= match.groups.size())
        return {};
    const regex_group& group = match.groups[static_cast<size_t>(k)];
    // A source other than the matched one must not lead outside its bytes.
    if (!group.matched || group.offset > source.size())
        return {};
    return source.substr(group.offset, group.length);
}

int regex_first_groups(const std::string& pattern, const std::string& source,
                       std::vector<std::string>& items, const regex_limits& limits)
{
    items.clear();
    std::string exact;
    std::optional<boost::regex> re;
    try {
        exact = exact_chinese(pattern, false);
        re = compile(exact, false);
    } catch (const std::exception&) {
        re.reset();
    }
    if (!re || re->mark_count() > 1)
        return 0;
    const size_t group = re->mark_count();
    try {
        const search_plan plan(exact, *re, false);
        for_each_match(*re, plan, source, limits, [&](const watched_match& m, const char*) {
            const auto& sub = m[group];
            items.push_back(sub.matched ? std::string(sub.first.get(), sub.second.get())
                                        : std::string());
        });
    } catch (const std::exception&) {
        // Out of memory while keeping an item: the items kept so far stand.
    }
    return static_cast<int>(items.size());
}

} // namespace ciku
