// The article step's extraction on any page. Small pages are also extracted the plain way
// (every block copied, every pair of blocks compared by the exchange sort), which must give
// the same text: the views, the linear tag scan and the replayed sort change nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mining/article.h"
#include "text/charset.h"
#include "text/gbk_text.h"
#include "text/html_text.h"

namespace
{

std::string plain_extract(const std::string& html)
{
    using namespace ciku;
    std::vector<std::string> tags;
    collect_match_texts(html, "<div.*?=\".*?\">", tags);
    tidy_text_list(tags);
    std::vector<std::string> blocks;
    for (const std::string& tag : tags)
        blocks.push_back(text_between_ci(html, tag, "</div>", 0, true));
    std::vector<std::string_view> sorted(blocks.begin(), blocks.end());
    sort_text_list(sorted);

    std::string chosen;
    for (std::string_view block : sorted) {
        if (block.size() >= 62 && gbk_contains(block, CIKU_GBK("。")) &&
            count_matches(std::string(block), "[\\u4e00-\\u9fa5]") >= 31) {
            chosen = block;
            break;
        }
    }
    const size_t last_paragraph_end = gbk_rfind(chosen, "</P>");
    if (last_paragraph_end != text_npos) {
        const std::string tail = chosen.substr(last_paragraph_end + 4);
        if (count_matches(tail, "[a-z]") > count_matches(tail, "[\\u4e00-\\u9fa5]"))
            chosen = chosen.substr(0, gbk_find(chosen, tail)) + "</P>";
    }
    std::string text = html_to_text(chosen);
    if (strip_blanks(text).empty())
        return CIKU_GBK("获取失败或文章太短");
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string html(reinterpret_cast<const char*>(data), size);
    const std::string text = ciku::extract_article(html);
    if (size <= 4096 && text != plain_extract(html))
        __builtin_trap();
    return 0;
}
