// regex_all_matches with site A's row pattern over a realistic 25-row result page (~40 KB)
// and over a 2 MB page of many rows and filler, plus a 2 MB page without a single row.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "text/charset.h"
#include "text/regex_match.h"

namespace
{

// Joins the lines with CRLF between them and none after the last, the same line endings row
// writes. Each line break in the pattern therefore has to meet one in the page.
std::string site_a_row_pattern()
{
    // The third line's lazy [\s\S]*? passes over the trend link and the cell's close, up to the
    // next line break. The last line's optional \n takes the bare newline that row puts before
    // </td>.
    const char* const lines[] = {
        "<td>\\d+</td>",
        "<td class=\"blue t_l word\">",
        "<a rel=\"nofollow\" target=\"_blank\" href=\".*?\">(.*?)</a>[\\s\\S]*?",
        "<td class=\"blue\" align=\"center\"><span class=\"pos\">(\\d+)</span></td>",
        "<td align=\"right\">",
        "<a target=\"_blank\" class=\"zhishu\" href=\".*?\">(\\d+)</a>",
        "</td>",
        "<td align=\"right\">(\\d+)</td>",
        "<td align=\"right\">(\\d+)</td>",
        "<td align=\"right\">",
        "<a rel=\"nofollow\" target=\"_blank\" href=\".*?\">(\\d+)</a>",
        "</td>",
        "<td class=\"blue t_l\">",
        "</a>",
        "<a name=\"baiduLink\" rel=\"nofollow\" target=\"_blank\" href=\"(.*?)\">(.*?)\\n?</td>",
    };
    // The joined pattern has eight capture groups, so each matched row yields eight captured
    // texts.
    std::string pattern;
    for (const char* line : lines) {
        if (!pattern.empty())
            pattern += "\r\n";
        pattern += line;
    }
    return pattern;
}

std::string row(int n)
{
    const std::string k = std::to_string(n);
    // The cells follow the pattern's lines in order, with numbers taken from n. For example,
    // row(3) has rank 4, then 1203, 803, 403 and 56003.
    return "<tr class=\"" + std::string(n % 2 ? "odd" : "even") +
           "\">\r\n"
           "<td>" +
           k +
           "</td>\r\n"
           "<td class=\"blue t_l word\">\r\n"
           "<a rel=\"nofollow\" target=\"_blank\" href=\"/baidu/word/" +
           k + "/\">" + ciku::utf8_to_gbk_text("关键词") + k + "</a> <a href=\"/trend/" + k +
           "/\" class=\"ico_trend\" title=\"trend\"><img src=\"/static/img/trend.png\" "
           "alt=\"\"/></a>\r\n"
           "</td>\r\n"
           "<td class=\"blue\" align=\"center\"><span class=\"pos\">" +
           std::to_string(n % 10 + 1) +
           "</span></td>\r\n"
           "<td align=\"right\">\r\n"
           "<a target=\"_blank\" class=\"zhishu\" href=\"http://index.example.test/?word=" +
           k + "\">" + std::to_string(1200 + n) +
           "</a>\r\n"
           "</td>\r\n"
           "<td align=\"right\">" +
           std::to_string(800 + n) +
           "</td>\r\n"
           "<td align=\"right\">" +
           std::to_string(400 + n) +
           "</td>\r\n"
           "<td align=\"right\">\r\n"
           "<a rel=\"nofollow\" target=\"_blank\" href=\"http://www.baidu.com/s?wd=kw" +
           k + "\">" + std::to_string(56000 + n) +
           "</a>\r\n"
           "</td>\r\n"
           "<td class=\"blue t_l\">\r\n"
           "</a>\r\n"
           "<a name=\"baiduLink\" rel=\"nofollow\" target=\"_blank\" "
           "href=\"http://www.baidu.com/link?url=Qx7aLk2" +
           k + "dPz0mN4vR8sT1uW3yB6cE9fH\">" + ciku::utf8_to_gbk_text("网页标题 ") +
           "<span style=\"color:#090\">" + ciku::utf8_to_gbk_text("关键词") + k +
           "</span> - example\n</td>\r\n</tr>\r\n";
}

// Head, navigation, side lists, scripts and footer as a result page carries them, including
// other tables with <td> cells that the pattern must pass over.
std::string filler(size_t bytes, int seed)
{
    std::string text;
    // seed sets the first number, so the head filler (from 1) and tail filler (from 100000)
    // differ.
    int n = seed;
    // Appends whole chunks until the size is reached, so the text can run past bytes by up to one
    // chunk.
    while (text.size() < bytes) {
        const std::string k = std::to_string(n++);
        // The mini table's first cell has the form <td>digits</td> and meets the pattern's first
        // line, but what follows it does not. The search has to give up there and move on.
        text += "<div class=\"item\"><a href=\"/site/" + k + ".html\" title=\"site " + k +
                "\">www.site" + k + ".test</a><span class=\"num\">" + k +
                "</span></div>\r\n"
                "<table class=\"mini\"><tr><td>" +
                k + "</td><td class=\"w\">" + ciku::utf8_to_gbk_text("站点") + k +
                "</td></tr></table>\r\n"
                "<script type=\"text/javascript\">var _s" +
                k + " = {id: " + k + ", url: \"/stat?id=" + k + "\"}; if (window._s) { _s.push(_s" +
                k + "); }</script>\r\n";
    }
    return text;
}

// The page is head filler, a table header, rows 1 to rows, then tail filler. With rows = 0 the
// table is empty, and every <td> cell comes from filler.
std::string page(int rows, size_t head_bytes, size_t tail_bytes)
{
    std::string text = "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>" +
                       ciku::utf8_to_gbk_text("百度关键词排名") +
                       "</title>\r\n<link rel=\"stylesheet\" href=\"/static/css/main.css\">\r\n" +
                       filler(head_bytes, 1) +
                       "<table class=\"list\">\r\n<tr><th>#</th><th>word</th><th>pos</th></tr>\r\n";
    for (int n = 1; n <= rows; ++n)
        text += row(n);
    text += "</table>\r\n" + filler(tail_bytes, 100000) + "</body></html>\r\n";
    return text;
}

void run(benchmark::State& state, const std::string& source, size_t expected)
{
    // The pattern is built once, outside the timed loop.
    const std::string pattern = site_a_row_pattern();
    std::vector<ciku::regex_match> matches;
    for (auto _ : state) {
        // DoNotOptimize keeps status alive so the call is not dropped. matches is checked only
        // after the loop, with what the last call left.
        std::string status = ciku::regex_all_matches(pattern, source, matches);
        benchmark::DoNotOptimize(status);
    }
    if (matches.size() != expected)
        state.SkipWithError(("matched " + std::to_string(matches.size()) + " rows, expected " +
                             std::to_string(expected))
                                .c_str());
    state.counters["page_bytes"] = static_cast<double>(source.size());
    state.counters["rows"] = static_cast<double>(matches.size());
    // Bytes processed are iterations times page size, so the rate covers the whole page.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void BM_RowPattern_25RowPage(benchmark::State& state)
{
    // Static, so the page is built on the first call and not in the timed loop.
    static const std::string source = page(25, 12000, 8000);
    run(state, source, 25);
}
BENCHMARK(BM_RowPattern_25RowPage)->Unit(benchmark::kMicrosecond);

void BM_RowPattern_2MBPage(benchmark::State& state)
{
    static const std::string source = page(1500, 300000, 400000);
    run(state, source, 1500);
}
BENCHMARK(BM_RowPattern_2MBPage)->Unit(benchmark::kMillisecond);

void BM_RowPattern_2MBPageWithoutRows(benchmark::State& state)
{
    // With no rows, every candidate start fails, so this page times rejection alone.
    static const std::string source = page(0, 1000000, 1000000);
    run(state, source, 0);
}
BENCHMARK(BM_RowPattern_2MBPageWithoutRows)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
