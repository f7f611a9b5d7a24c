// The article step: save_row_article and the fixed extraction heuristic behind it.
//
// Everything here runs on the calling run's thread; the list helpers and extract_article are
// pure functions and may be called from any thread at once.

#include "mining/article.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "net/refusal.h"
#include "net/web_client.h"
#include "run/folders.h"
#include "run/run_guard.h"
#include "run/run_view.h"
#include "text/charset.h"
#include "text/gbk_text.h"
#include "text/html_text.h"
#include "text/script_regex.h"

namespace ciku
{
namespace
{

// A div start tag with an attribute value in double quotes, within one line.
constexpr const char* div_tag_pattern = "<div.*?=\".*?\">";
constexpr const char* block_end = "</div>";
constexpr const char* chinese_pattern = "[\\u4e00-\\u9fa5]";
constexpr const char* letter_pattern = "[a-z]";
constexpr const char* paragraph_end = "</P>";
constexpr int least_chinese = 31;
// One Chinese character of the counted range takes two bytes.
constexpr size_t least_block_bytes = least_chinese * 2;

const std::string& failure_text()
{
    return CIKU_GBK("获取失败或文章太短");
}
const std::string& full_stop()
{
    return CIKU_GBK("。");
}

bool is_lead_byte(unsigned char byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

// True when text[i] is the second byte of a two-byte character. A character is two bytes when
// its first byte is a lead byte and a byte follows. Every byte below the lead range (and 0xFF)
// ends a character, so only the run of lead-range bytes right before i has to be looked at:
// it pairs up from its start.
bool is_second_byte(std::string_view text, size_t i)
{
    size_t run = 0;
    while (run < i && is_lead_byte(static_cast<unsigned char>(text[i - 1 - run])))
        ++run;
    return run % 2 == 1;
}

unsigned char fold(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// The first index at or after from where a and b differ, or common when they agree up to it.
size_t first_difference(std::string_view a, std::string_view b, size_t from, size_t common)
{
    size_t i = from;
    while (i + 8 <= common) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y)
            break;
        i += 8;
    }
    while (i < common && a[i] == b[i])
        ++i;
    return i;
}

// Negative, zero or positive as a sorts before, together with or after b: character by
// character on unsigned byte values, ASCII a-z taken as A-Z, a prefix first. The two bytes of a
// Chinese character are compared exactly.
int compare_texts(std::string_view a, std::string_view b)
{
    if (a.data() == b.data()) // one piece of the page, or a prefix of the other
        return (a.size() > b.size()) - (a.size() < b.size());
    const size_t common = std::min(a.size(), b.size());
    size_t i = 0;
    for (;;) {
        i = first_difference(a, b, i, common);
        if (i == common)
            return (a.size() > b.size()) - (a.size() < b.size());
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        // The texts agree up to i, so i is the second byte of a character in both or in neither.
        if (is_second_byte(a, i))
            return x < y ? -1 : 1;
        const unsigned char fx = fold(x);
        const unsigned char fy = fold(y);
        if (fx != fy)
            return fx < fy ? -1 : 1;
        ++i; // two one-byte letters that differ in case only
    }
}

// The exchange sort itself is part of the behaviour: items that compare equal (texts that
// differ only in letter case) end up in the order it leaves them. False when stopped.
bool exchange_sort(std::vector<std::string_view>& list, const std::stop_token& stop)
{
    const size_t n = list.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        if (stop.stop_requested())
            return false;
        for (size_t j = i + 1; j < n; ++j)
            if (compare_texts(list[i], list[j]) > 0)
                std::swap(list[i], list[j]);
    }
    return true;
}

// Thrown out of a sort's comparison once a stop is requested.
struct sort_stopped {
};

// ---------------------------------------------------------------------------------------------
// The page's div start tags and their blocks, found in time and memory linear in the page.
//
// The blocks are kept as views into the page. A page of thousands of nested div start tags
// with one end tag far below makes every block reach to that end tag: as copies they would
// grow with the square of the page.

constexpr std::string_view quote_mark = "=\"";
constexpr std::string_view tag_close = "\">";

bool is_div_opening(std::string_view html, size_t p)
{
    return p + 4 <= html.size() && html[p] == '<' && ascii_fold(html[p + 1]) == 'd' &&
           ascii_fold(html[p + 2]) == 'i' && ascii_fold(html[p + 3]) == 'v';
}

// The match of div_tag_pattern that begins at a "<div" (letters in any case), as the script
// regex finds it: "." is any character but LF, both repetitions are lazy, so the tag runs to
// the first '="' after "<div" and from there to the first '">', all on one line. The bytes
// '<', '=', '"', '>' and LF never belong to a two-byte character, so bytes are enough. The
// positions asked for only grow, so each search resumes where the last one ended and a whole
// page costs one pass.
class div_tag_matcher
{
public:
    explicit div_tag_matcher(std::string_view html) : m_html(html) {}

    // The length of the tag at p, or 0 when none begins there.
    size_t length_at(size_t p)
    {
        const size_t quote = next(m_quote, p + 4, quote_mark);
        if (quote == text_npos)
            return 0;
        const size_t close = next(m_close, quote + 2, tag_close);
        if (close == text_npos)
            return 0;
        const size_t line_end = next(m_line_end, p + 4, "\n");
        if (line_end != text_npos && line_end < close)
            return 0;
        return close + 2 - p;
    }

    // True when no tag can begin at p or later.
    bool exhausted() const { return m_quote.found == text_npos || m_close.found == text_npos; }

private:
    struct cached_search {
        size_t from = 0;
        size_t found = 0; // the first occurrence at or after from; text_npos when none
        bool valid = false;
    };

    size_t next(cached_search& cache, size_t from, std::string_view needle)
    {
        if (cache.valid && from >= cache.from && (cache.found == text_npos || from <= cache.found))
            return cache.found;
        cache.from = from;
        cache.found = from > m_html.size() ? text_npos : m_html.find(needle, from);
        cache.valid = true;
        return cache.found;
    }

    std::string_view m_html;
    cached_search m_quote;
    cached_search m_close;
    cached_search m_line_end;
};

// Every match of div_tag_pattern in the page, leftmost first, none overlapping.
std::vector<std::string_view> find_div_tags(std::string_view html, const std::stop_token& stop)
{
    std::vector<std::string_view> tags;
    div_tag_matcher matcher(html);
    size_t steps = 0;
    for (size_t p = html.find('<'); p != text_npos; p = html.find('<', p + 1)) {
        if ((++steps & 0xFFFF) == 0 && stop.stop_requested())
            return {};
        if (!is_div_opening(html, p))
            continue;
        const size_t length = matcher.length_at(p);
        if (matcher.exhausted())
            break;
        if (length == 0)
            continue;
        tags.push_back(html.substr(p, length));
        p += length - 1;
    }
    return tags;
}

// Where the page's characters begin, walked once: the "<div" openings and the "</div>" and
// full-stop characters that begin on a character boundary, as the GBK-aware searches see them.
struct page_marks {
    std::vector<uint32_t> div_openings;
    std::vector<uint32_t> block_ends;
    std::vector<uint32_t> full_stops;
};

page_marks mark_page(std::string_view html)
{
    page_marks marks;
    const std::string& stop_mark = full_stop();
    for (size_t i = 0; i < html.size();) {
        const auto c = static_cast<unsigned char>(html[i]);
        if (is_gbk_lead(c) && i + 1 < html.size()) {
            if (html.compare(i, stop_mark.size(), stop_mark) == 0)
                marks.full_stops.push_back(static_cast<uint32_t>(i));
            i += 2;
            continue;
        }
        if (c == '<') {
            if (html.compare(i, std::strlen(block_end), block_end) == 0)
                marks.block_ends.push_back(static_cast<uint32_t>(i));
            else if (is_div_opening(html, i))
                marks.div_openings.push_back(static_cast<uint32_t>(i));
        }
        ++i;
    }
    return marks;
}

// Byte offsets of the characters that chinese_pattern counts, in page order.
std::vector<uint32_t> chinese_positions(const std::string& html)
{
    return class_match_offsets(html, u'\u4e00', u'\u9fa5');
}

size_t count_between(const std::vector<uint32_t>& positions, size_t from, size_t to)
{
    const auto first = std::lower_bound(positions.begin(), positions.end(), from);
    const auto last = std::lower_bound(first, positions.end(), to);
    return static_cast<size_t>(last - first);
}

// Polynomial hashes of every prefix of the page (modulo 2^61 - 1), so that any piece of it is
// compared with a start marker in constant time.
class prefix_hashes
{
public:
    static constexpr uint64_t modulus = (uint64_t{1} << 61) - 1;
    static constexpr uint64_t base = 1000003;

    explicit prefix_hashes(std::string_view text) : m_prefix(text.size() + 1, 0)
    {
        for (size_t i = 0; i < text.size(); ++i)
            m_prefix[i + 1] =
                add(multiply(m_prefix[i], base), static_cast<unsigned char>(text[i]) + uint64_t{1});
    }

    uint64_t of_piece(size_t from, size_t length, uint64_t base_power) const
    {
        const uint64_t whole = m_prefix[from + length];
        const uint64_t head = multiply(m_prefix[from], base_power);
        return add(whole, modulus - head);
    }

    static uint64_t of_text(std::string_view text)
    {
        uint64_t h = 0;
        for (char c : text)
            h = add(multiply(h, base), static_cast<unsigned char>(c) + uint64_t{1});
        return h;
    }

    static uint64_t power(size_t exponent)
    {
        uint64_t result = 1;
        uint64_t factor = base;
        for (; exponent > 0; exponent >>= 1) {
            if (exponent & 1)
                result = multiply(result, factor);
            factor = multiply(factor, factor);
        }
        return result;
    }

private:
    static uint64_t multiply(uint64_t a, uint64_t b)
    {
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        const uint64_t low = static_cast<uint64_t>(product & modulus);
        const uint64_t high = static_cast<uint64_t>(product >> 61);
        return add(low, high);
    }
    static uint64_t add(uint64_t a, uint64_t b)
    {
        const uint64_t sum = a + b;
        return sum >= modulus ? sum - modulus : sum;
    }

    std::vector<uint64_t> m_prefix;
};

// The first occurrence of each start marker in the page that begins on a character boundary
// (text_npos when there is none), as text_between_ci's search from the page's start finds it.
//
// A marker equal to its tag is a match of div_tag_pattern, and the pattern's match at a
// position depends only on the bytes it covers: wherever the marker occurs, the tag matcher
// finds a tag of the marker's length. So each "<div" needs one comparison, with the piece the
// matcher gives there. A marker that differs from its tag (a "#引号" in the tag became a quote)
// is compared at every "<div"; such tags are rare.
std::vector<size_t> first_marker_positions(std::string_view html,
                                           const std::vector<std::string>& markers,
                                           const std::vector<bool>& marker_is_tag,
                                           const std::vector<uint32_t>& openings,
                                           const std::stop_token& stop)
{
    std::vector<size_t> found(markers.size(), text_npos);
    if (markers.empty())
        return found;

    struct length_group {
        uint64_t base_power;
        std::unordered_multimap<uint64_t, size_t> markers; // hash to marker index
    };
    std::unordered_map<size_t, length_group> by_length;
    std::vector<size_t> other_lengths; // lengths of the markers that differ from their tag
    for (size_t i = 0; i < markers.size(); ++i) {
        const size_t length = markers[i].size();
        auto [group, added] = by_length.try_emplace(length);
        if (added)
            group->second.base_power = prefix_hashes::power(length);
        group->second.markers.emplace(prefix_hashes::of_text(markers[i]), i);
        if (!marker_is_tag[i] &&
            std::find(other_lengths.begin(), other_lengths.end(), length) == other_lengths.end())
            other_lengths.push_back(length);
    }

    const prefix_hashes hashes(html);
    size_t left = markers.size();
    auto try_piece = [&](size_t p, size_t length, bool tag_markers) {
        if (length == 0 || p + length > html.size())
            return;
        const auto group = by_length.find(length);
        if (group == by_length.end())
            return;
        const auto [first, last] =
            group->second.markers.equal_range(hashes.of_piece(p, length, group->second.base_power));
        for (auto it = first; it != last; ++it) {
            const size_t i = it->second;
            if (found[i] != text_npos || marker_is_tag[i] != tag_markers)
                continue;
            if (html.compare(p, length, markers[i]) == 0) {
                found[i] = p;
                --left;
            }
        }
    };

    div_tag_matcher matcher(html);
    size_t steps = 0;
    for (const uint32_t p : openings) {
        if (left == 0)
            break;
        if ((++steps & 0xFFF) == 0 && stop.stop_requested())
            return found;
        try_piece(p, matcher.length_at(p), true);
        for (const size_t length : other_lengths)
            try_piece(p, length, false);
    }
    return found;
}

// The block that text_between_ci(html, marker, block_end, 0, true) gives for each tag, as
// views into html: from the end of the marker's first occurrence to the first "</div>" after
// it; empty when either is missing.
std::vector<std::string_view> find_blocks(std::string_view html,
                                          const std::vector<std::string_view>& tags,
                                          const page_marks& marks, const std::stop_token& stop)
{
    const std::string& quote_word = CIKU_GBK("#引号");
    std::vector<std::string> markers;
    std::vector<bool> marker_is_tag;
    markers.reserve(tags.size());
    for (std::string_view tag : tags) {
        markers.push_back(replace_all(tag, quote_word, "\""));
        marker_is_tag.push_back(markers.back() == tag);
    }
    const std::vector<size_t> starts =
        first_marker_positions(html, markers, marker_is_tag, marks.div_openings, stop);

    std::vector<std::string_view> blocks(tags.size());
    for (size_t i = 0; i < tags.size(); ++i) {
        if (starts[i] == text_npos)
            continue;
        const size_t content = starts[i] + markers[i].size();
        const auto end =
            std::lower_bound(marks.block_ends.begin(), marks.block_ends.end(), content);
        if (end != marks.block_ends.end())
            blocks[i] = html.substr(content, *end - content);
    }
    return blocks;
}

// The first block that qualifies as the article in the order the exchange sort leaves the
// blocks, or nullopt when none does (or once stopped).
//
// The exchange sort compares every pair, which on 20,000 blocks is far too slow, and only its
// first qualifying item matters. Whether a block qualifies never depends on letter case, so
// it is the same for every block of one group of equal blocks, and the chosen block belongs
// to the lowest qualifying group. Which block of that group comes first is decided by how the
// exchange sort moves them: blocks of higher groups never change that (they are never taken
// as a pass's minimum while lower blocks remain), so the passes are replayed on the group
// numbers of the lower blocks only, until a block of the chosen group is placed.
std::optional<std::string_view>
first_qualifying_block(const std::vector<std::string_view>& blocks,
                       const std::function<bool(std::string_view)>& qualifies,
                       const std::stop_token& stop)
{
    const size_t n = blocks.size();
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = static_cast<uint32_t>(i);
    size_t comparisons = 0;
    try {
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            if ((++comparisons & 0xFFF) == 0 && stop.stop_requested())
                throw sort_stopped{};
            return compare_texts(blocks[a], blocks[b]) < 0;
        });
    } catch (const sort_stopped&) {
        return std::nullopt;
    }

    // Blocks above the chosen group keep the largest number.
    std::vector<uint32_t> group(n, std::numeric_limits<uint32_t>::max());
    uint32_t group_number = 0;
    std::optional<uint32_t> chosen_group;
    for (size_t k = 0; k < n; ++k) {
        if (k > 0 && compare_texts(blocks[order[k - 1]], blocks[order[k]]) != 0) {
            if (chosen_group)
                break;
            ++group_number;
        }
        group[order[k]] = group_number;
        if (!chosen_group && qualifies(blocks[order[k]]))
            chosen_group = group_number;
    }
    if (!chosen_group)
        return std::nullopt;

    // The exchange sort's passes over the blocks of the chosen group and below, in page order.
    std::vector<uint32_t> lower_groups;
    std::vector<uint32_t> lower_blocks;
    for (size_t i = 0; i < n; ++i) {
        if (group[i] <= *chosen_group) {
            lower_groups.push_back(group[i]);
            lower_blocks.push_back(static_cast<uint32_t>(i));
        }
    }
    const size_t m = lower_groups.size();
    for (size_t i = 0; i < m; ++i) {
        if (stop.stop_requested())
            return std::nullopt;
        for (size_t j = i + 1; j < m; ++j) {
            if (lower_groups[j] < lower_groups[i]) {
                std::swap(lower_groups[i], lower_groups[j]);
                std::swap(lower_blocks[i], lower_blocks[j]);
            }
        }
        if (lower_groups[i] == *chosen_group)
            return blocks[lower_blocks[i]];
    }
    return std::nullopt;
}

std::string render_block(std::string block, const std::stop_token& stop)
{
    std::string text = html_to_text(block, stop);
    if (strip_blanks(text).empty())
        return failure_text();
    return text;
}

} // namespace

int collect_match_texts(const std::string& source, const std::string& pattern,
                        std::vector<std::string>& list)
{
    script_regex regex;
    regex.search(pattern, source, false, true, true, true);
    const int count = regex.match_count();
    if (count == 0)
        return 0;
    list.reserve(list.size() + static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i)
        list.push_back(regex.match_text(i));
    return count;
}

int count_matches(const std::string& source, const std::string& pattern)
{
    if (source.empty())
        return 0;
    script_regex regex;
    if (!regex.search(pattern, source, false, false, true, true))
        return 0;
    return regex.match_count();
}

void tidy_text_list(std::vector<std::string>& list)
{
    std::vector<std::string> kept;
    kept.reserve(list.size()); // no reallocation: the views in seen stay valid
    std::unordered_set<std::string_view> seen;
    for (const std::string& item : list) {
        std::string stripped = strip_blanks(item);
        if (stripped.empty())
            continue;
        kept.push_back(std::move(stripped));
        if (!seen.insert(kept.back()).second)
            kept.pop_back();
    }
    list = std::move(kept);
}

void sort_text_list(std::vector<std::string_view>& list)
{
    exchange_sort(list, {});
}

std::string extract_article(const std::string& html, std::stop_token stop)
{
    // Views into html throughout; the one block chosen is copied at the end.
    std::vector<std::string_view> tags;
    {
        std::unordered_set<std::string_view> seen;
        for (std::string_view tag : find_div_tags(html, stop))
            if (seen.insert(tag).second)
                tags.push_back(tag);
    }
    if (stop.stop_requested())
        return failure_text();

    const page_marks marks = mark_page(html);
    const std::vector<std::string_view> blocks = find_blocks(html, tags, marks, stop);
    tags = {};
    if (stop.stop_requested())
        return failure_text();

    // The byte length and the full stop are cheap tests that settle most blocks before the
    // count.
    std::optional<std::vector<uint32_t>> chinese;
    auto qualifies = [&](std::string_view block) {
        if (block.size() < least_block_bytes)
            return false;
        const size_t from = static_cast<size_t>(block.data() - html.data());
        const size_t to = from + block.size();
        // A full stop that begins inside the block and ends inside it.
        if (to < 2 || count_between(marks.full_stops, from, to - 1) == 0)
            return false;
        if (!chinese)
            chinese = chinese_positions(html);
        return count_between(*chinese, from, to) >= least_chinese;
    };
    const std::optional<std::string_view> found = first_qualifying_block(blocks, qualifies, stop);
    if (stop.stop_requested())
        return failure_text();
    std::string chosen(found.value_or(std::string_view()));

    // A block often ends with a script or an advert after its last paragraph: cut it off when
    // it holds more Latin letters than Chinese characters.
    const size_t last_paragraph_end = gbk_rfind(chosen, paragraph_end);
    if (last_paragraph_end != text_npos) {
        const std::string tail = chosen.substr(last_paragraph_end + std::strlen(paragraph_end));
        if (count_matches(tail, letter_pattern) > count_matches(tail, chinese_pattern)) {
            // The first occurrence of the tail's text, which may lie before the last "</P>".
            chosen = chosen.substr(0, gbk_find(chosen, tail)) + paragraph_end;
        }
    }
    return render_block(std::move(chosen), stop);
}

void save_row_article(article_context& context, const std::string& real_link,
                      const std::string& title)
{
    if (!context.view.ticked(control_id::articles_box))
        return;
    if (!gbk_contains(real_link, "htm"))
        return;
    const std::optional<std::string> folder_name =
        safe_file_name(url_host(context.view.text(control_id::domain_box)));
    const std::optional<std::string> file_name = safe_file_name(title, ".txt");

    const std::string page = context.web.fetch_page(real_link);
    if (context.guard.stop_requested())
        return;
    auto report = [&](const std::string& why) {
        if (context.report)
            context.report(reason_code::article_failed, why, real_link);
        else
            context.view.report_reason(reason_code::article_failed, why, real_link);
    };
    const request_outcome& outcome = context.web.last_outcome();
    const bool failed = page.empty() || outcome.status >= 400;
    if (failed)
        report(fetch_failure_text(outcome));
    const std::string article = extract_article(page, context.guard.token());
    if (!failed && article == failure_text() && !context.guard.stop_requested())
        report("no article text found on the page");

    // The folder was made when the run started; a missing one means no article files.
    if (!folder_name || !file_name) {
        report(!folder_name ? "no article folder for the typed domain"
                            : "the title gives no file name");
        return;
    }
    const std::filesystem::path folder = context.home / *folder_name;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        report("the article folder is missing: " + folder.string());
        return;
    }
    const std::filesystem::path path = folder / *file_name;
    bool written = true;
    if (context.guard.act([&] { written = write_text_file(path, article); }) && !written)
        report("the file could not be written: " + path.string());
}

} // namespace ciku
