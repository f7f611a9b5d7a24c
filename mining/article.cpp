// The article step: save_row_article and the fixed extraction heuristic behind it.
//
// Everything here runs on the calling run's thread; the list helpers and extract_article are
// pure functions and may be called from any thread at once.

#include "mining/article.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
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
bool exchange_sort(std::vector<std::string>& list, const std::stop_token& stop)
{
    const size_t n = list.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        if (stop.stop_requested())
            return false;
        for (size_t j = i + 1; j < n; ++j)
            if (compare_texts(list[i], list[j]) > 0)
                list[i].swap(list[j]);
    }
    return true;
}

std::string render_block(std::string block)
{
    std::string text = html_to_text(block);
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

void sort_text_list(std::vector<std::string>& list)
{
    exchange_sort(list, {});
}

std::string extract_article(const std::string& html, std::stop_token stop)
{
    std::vector<std::string> tags;
    collect_match_texts(html, div_tag_pattern, tags);
    tidy_text_list(tags);

    std::vector<std::string> candidates;
    candidates.reserve(tags.size());
    for (const std::string& tag : tags) {
        if (stop.stop_requested())
            return failure_text();
        candidates.push_back(text_between_ci(html, tag, block_end, 0, true));
    }
    if (!exchange_sort(candidates, stop))
        return failure_text();

    std::string chosen;
    for (std::string& candidate : candidates) {
        // The byte length and the full stop are cheap tests that settle most blocks before
        // the count.
        if (candidate.size() >= least_block_bytes && gbk_contains(candidate, full_stop()) &&
            count_matches(candidate, chinese_pattern) >= least_chinese) {
            chosen = std::move(candidate);
            break;
        }
    }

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
    return render_block(std::move(chosen));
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
