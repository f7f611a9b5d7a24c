// The article step of the rank-word runs: for a result row whose real link looks like an
// article page, fetch the page, find its article and write it as text into a file named after
// the row's title, in the run's article folder.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "run/reasons.h"

namespace ciku
{

class run_view;
class web_client;
class run_guard;

// What the article step works with; the run's own objects, used on the run's thread.
struct article_context {
    run_view& view;
    web_client& web;
    run_guard& guard;
    std::filesystem::path home; // the program home; the article folder is a direct child
    // Where an article that could not be fetched or written is reported (code, text,
    // address); empty: to the view.
    std::function<void(reason_code, const std::string&, const std::string&)> report = {};
};

// When 选择框_同时采集文章 is ticked and real_link contains "htm": fetches real_link and writes
// extract_article of it, followed by CR LF, to home/<host of 编辑框_域名>/<title>.txt.
// File names are made safe (see run/folders.h); a name that is refused, or a missing folder,
// writes nothing. The write happens through the run's guard: none after a stop.
void save_row_article(article_context& context, const std::string& real_link,
                      const std::string& title);

// The article text of a page (GBK), never empty: the rendered article, or "获取失败或文章太短".
// Time and memory grow about linearly with the page, whatever its markup; the blocks are
// views into html. Once stop is requested it gives up early with the failure text.
std::string extract_article(const std::string& html, std::stop_token stop = {});

// Helpers of the extraction, on script_regex.
int collect_match_texts(const std::string& source, const std::string& pattern,
                        std::vector<std::string>& list);
int count_matches(const std::string& source, const std::string& pattern);
void tidy_text_list(std::vector<std::string>& list);
// Sorts the views in place: character by character on unsigned byte values, ASCII a-z taken
// as A-Z, a prefix first, with the exchange sort's order among texts that differ only in
// letter case.
void sort_text_list(std::vector<std::string_view>& list);

} // namespace ciku
