// The article step's extraction on a realistic article page: about 200 KB of GBK with 500 div
// start tags (navigation, article body, related links, comments, side lists, footer), CR LF
// line ends, scripts and styles, many repeated class names; and pages of up to 2 MB with
// hostile markup (20,000 nested div start tags with and without an end tag), with the peak
// memory each takes above the page.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "mining/article.h"
#include "text/charset.h"
#include "text/html_text.h"

namespace
{

// Common characters of running Chinese text.
const std::u8string_view common_characters =
    u8"的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下"
    u8"过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两"
    u8"体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线"
    u8"内"
    u8"数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提"
    u8"直"
    u8"题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别"
    u8"她"
    u8"手角期根论运农指几九区强放决西被干做必战先回则任取据处队南给色光门即保治北造百规热领七海口东"
    u8"导"
    u8"器压志世金增争济阶油思术极交受联什认六共权收证改清己美再采转更单风切打白教速花带安场身车例真"
    u8"务";

// Text comes from a seeded std::mt19937, so a given seed gives the same sequence of characters and
// numbers on every run and every platform.
class page_writer
{
public:
    explicit page_writer(unsigned seed) : m_random(seed) {}

    std::string chinese(int count)
    {
        // Built once on first use. Walks common_characters three bytes at a time, so every
        // character in it must be a three-byte UTF-8 sequence. The low four bits of the lead byte
        // and the low six of each continuation byte form the code point: bytes E4 B8 80 give (4 <<
        // 12) | (0x38 << 6) | 0 = 0x4E00.
        static const std::u32string characters = [] {
            std::u32string out;
            const std::u8string_view s = common_characters;
            for (size_t i = 0; i < s.size(); i += 3)
                out += static_cast<char32_t>(((s[i] & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) |
                                             (s[i + 2] & 0x3F));
            return out;
        }();
        std::string out;
        // The distribution's bounds are inclusive, hence size - 1 as the top index.
        std::uniform_int_distribution<size_t> pick(0, characters.size() - 1);
        for (int i = 0; i < count; ++i) {
            const char32_t c = characters[pick(m_random)];
            // Re-encodes the code point as three UTF-8 bytes, the reverse of the table's decoding:
            // 0x4E00 gives E4 B8 80. The output stays UTF-8 until article_page converts the whole
            // page to GBK.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        return out;
    }

    // A sentence of Chinese text with a comma and a full stop.
    std::string sentence()
    {
        // Each half draws its own length, so a sentence has 12 to 36 characters plus the two
        // punctuation marks.
        std::uniform_int_distribution<int> length(6, 18);
        return chinese(length(m_random)) + "，" + chinese(length(m_random)) + "。";
    }

    // Both bounds are inclusive, as with every uniform_int_distribution here.
    int number(int low, int high)
    {
        return std::uniform_int_distribution<int>(low, high)(m_random);
    }

private:
    std::mt19937 m_random;
};

// The page in GBK.
std::string article_page()
{
    // The fixed seed makes the page identical in every run, so timings from different runs compare
    // like with like.
    page_writer w(2013);
    std::string p;
    // Counts every start tag made through div. The links section reads it to bring the total to
    // 500, so any div start tag written without the lambda would throw the count off.
    int divs = 0;
    auto div = [&](const std::string& attributes) {
        ++divs;
        return "<div " + attributes + ">";
    };
    // CR LF line ends throughout, and a meta tag declaring gbk, as the real page has.
    p += "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">\r\n<html>\r\n<head>\r\n"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />\r\n<title>" +
         w.chinese(16) + "_" + w.chinese(4) +
         "</title>\r\n"
         "<link rel=\"stylesheet\" href=\"/css/style.css\" />\r\n<style type=\"text/css\">\r\n";
    // Forty style rules and forty script lines give the extraction non-text markup to get past
    // before the body.
    for (int i = 0; i < 40; ++i)
        p += ".box" + std::to_string(i) + " a{color:#333;text-decoration:none;margin:0 4px}\r\n";
    p += "</style>\r\n<script type=\"text/javascript\">\r\n";
    for (int i = 0; i < 40; ++i)
        p += "var _v" + std::to_string(i) + "=document.getElementById(\"x" + std::to_string(i) +
             "\");if(_v" + std::to_string(i) + "){_v" + std::to_string(i) +
             ".style.display=\"none\";}\r\n";
    p += "</script>\r\n</head>\r\n<body>\r\n";

    p += div("class=\"top\"") + div("class=\"wrap\"") + "<a href=\"/\">" + w.chinese(4) +
         "</a></div></div>\r\n";
    p += div("class=\"header\"") + "\r\n" + div("class=\"logo\"") +
         "<a href=\"/\"><img src=\"/images/logo.gif\" alt=\"" + w.chinese(4) +
         "\" /></a></div>\r\n" + div("class=\"nav\"") + "\r\n";
    // Each navigation entry is its own div holding a two-character link.
    for (int i = 0; i < 40; ++i)
        p += div("class=\"nav-item\"") + "<a href=\"/list/" + std::to_string(i) + ".html\">" +
             w.chinese(2) + "</a></div>\r\n";
    p += "</div>\r\n</div>\r\n";

    p += div("class=\"main\"") + "\r\n" + div("class=\"crumb\"") + "<a href=\"/\">" + w.chinese(2) +
         "</a> &gt; <a href=\"/list/3.html\">" + w.chinese(4) + "</a> &gt; " + w.chinese(6) +
         "</div>\r\n";
    p += div("class=\"article\"") + "\r\n<h1>" + w.chinese(18) + "</h1>\r\n" +
         div("class=\"info\"") + w.chinese(4) + "：2013-05-12 10:21 " + w.chinese(2) + "：" +
         w.chinese(3) + " <span id=\"hits\">1024</span></div>\r\n";
    // The article body: 14 paragraphs of 4 to 9 sentences each, in upper-case P tags opened with
    // &nbsp; entities, followed by a script inside the same div.
    p += div("class=\"content\" id=\"content\"") + "\r\n";
    for (int i = 0; i < 14; ++i) {
        p += "<P>&nbsp;&nbsp;&nbsp;&nbsp;";
        const int sentences = w.number(4, 9);
        for (int k = 0; k < sentences; ++k)
            p += w.sentence();
        p += "</P>\r\n";
    }
    p += "<script "
         "type=\"text/javascript\">show_ad(\"content_bottom\",468,60);</script>\r\n</div>\r\n";
    p += div("class=\"page\"") + "<a href=\"#\">1</a> <a href=\"#\">2</a></div>\r\n</div>\r\n";

    p += div("class=\"related\"") + "\r\n<h3>" + w.chinese(4) + "</h3>\r\n";
    // Sixty related links, each a div whose title and link text are both fourteen characters.
    for (int i = 0; i < 60; ++i)
        p += div("class=\"rel-item\"") + "<a href=\"/article/2013/05/" +
             std::to_string(10000 + i * 37) + ".html\" title=\"" + w.chinese(14) +
             "\" target=\"_blank\">" + w.chinese(14) + "</a><span>05-" +
             std::to_string(10 + i % 18) + "</span></div>\r\n";
    p += "</div>\r\n";

    p += div("class=\"comments\"") + "\r\n";
    // Each comment adds three div start tags (the comment, the user, the text), 210 in all.
    for (int i = 0; i < 70; ++i)
        p += div("class=\"comment\" id=\"c" + std::to_string(i) + "\"") + "\r\n" +
             div("class=\"user\"") + w.chinese(3) + std::to_string(i) + " 2013-05-1" +
             std::to_string(i % 9) + "</div>\r\n" + div("class=\"text\"") + w.sentence() +
             "</div>\r\n</div>\r\n";
    p += "</div>\r\n</div>\r\n";

    p += div("class=\"sidebar\"") + "\r\n";
    // Eight side boxes, each with 2 + 16 div start tags, 144 in all.
    for (int box = 0; box < 8; ++box) {
        p += div("class=\"box box" + std::to_string(box) + "\"") + "\r\n" + div("class=\"title\"") +
             w.chinese(4) + "</div>\r\n";
        for (int i = 0; i < 16; ++i)
            p += div("class=\"hot-item\"") + "<em>" + std::to_string(i + 1) +
                 "</em><a href=\"/article/2013/04/" + std::to_string(20000 + box * 100 + i) +
                 ".html\" title=\"" + w.chinese(16) + "\">" + w.chinese(16) + "</a></div>\r\n";
        p += "</div>\r\n";
    }
    p += "</div>\r\n";

    p += div("class=\"links\"") + "\r\n";
    // Tops the count up to 499 so that the footer makes 500. Counting the sections above, 468 tags
    // precede the sidebar's end and the links div is the 469th, so this loop adds 30.
    while (divs < 499)
        p += div("class=\"link-item\"") + "<a href=\"http://www.example" + std::to_string(divs) +
             ".com/\" target=\"_blank\">" + w.chinese(4) + "</a></div>\r\n";
    p += "</div>\r\n";

    p += div("class=\"footer\"") + "\r\n<p>" + w.chinese(30) +
         " Copyright &copy; 2004-2013 All Rights Reserved</p>";
    // Comments fill the footer up to the page size.
    std::string gbk = ciku::utf8_to_gbk_text(p);
    // Converted to GBK before padding, so the size checks below count GBK bytes, the encoding the
    // page is read in.
    const std::string end = "\r\n</div>\r\n</body>\r\n</html>\r\n";
    constexpr size_t page_size = 200 * 1024;
    // Adds whole comments while the page, the next comment and the closing markup still fit within
    // page_size. The comments go before end, so they sit inside the footer div, which end closes.
    for (;;) {
        const std::string comment = ciku::utf8_to_gbk_text("\r\n<!-- " + w.chinese(20) + " -->");
        if (gbk.size() + comment.size() + end.size() > page_size)
            break;
        gbk += comment;
    }
    // Spaces fill whatever a whole comment could not, making the page exactly 200 × 1024 = 204,800
    // bytes.
    gbk.append(page_size - end.size() - gbk.size(), ' ');
    return gbk + end;
}

const std::string& page()
{
    // Built on the first call and shared by every benchmark after it. The generation runs before
    // the timed loop, so it is never measured.
    static const std::string gbk = article_page();
    return gbk;
}

// The same page with a distinct start tag on every div (each carries a number), so that all
// 500 tags become candidate blocks: the worst case of the exchange sort.
const std::string& distinct_tags_page()
{
    // Inserts data-n="k" just after each "<div ", counting from 0. For example, <div class="top">
    // becomes <div data-n="0" class="top">. copied marks the end of the part already appended, and
    // at + 5 is just past "<div ". The search resumes at at + 1 so the same match is not found
    // twice. The final append copies the tail after the last tag.
    static const std::string gbk = [] {
        const std::string& plain = page();
        std::string out;
        int n = 0;
        size_t copied = 0;
        for (size_t at = plain.find("<div "); at != std::string::npos;
             at = plain.find("<div ", at + 1)) {
            out.append(plain, copied, at + 5 - copied);
            out += "data-n=\"" + std::to_string(n++) + "\" ";
            copied = at + 5;
        }
        out.append(plain, copied);
        return out;
    }();
    return gbk;
}

void extract_article(benchmark::State& state)
{
    const std::string& html = page();
    for (auto _ : state)
        benchmark::DoNotOptimize(ciku::extract_article(html));
    state.counters["page_bytes"] = static_cast<double>(html.size());
    std::vector<std::string> tags;
    // Counters are filled after the timed loop. This one records what collect_match_texts returns
    // on the page for the lazy pattern <div.*?=".*?">.
    state.counters["div_tags"] = ciku::collect_match_texts(html, "<div.*?=\".*?\">", tags);
}
BENCHMARK(extract_article)->Unit(benchmark::kMillisecond);

void extract_article_distinct_tags(benchmark::State& state)
{
    const std::string& html = distinct_tags_page();
    for (auto _ : state)
        benchmark::DoNotOptimize(ciku::extract_article(html));
}
BENCHMARK(extract_article_distinct_tags)->Unit(benchmark::kMillisecond);

void html_to_text_page(benchmark::State& state)
{
    const std::string& html = page();
    for (auto _ : state) {
        // Each pass works on a fresh copy, so every pass sees the same page whatever html_to_text
        // does to its argument. The copy is inside the timed loop and is counted too.
        std::string copy = html;
        benchmark::DoNotOptimize(ciku::html_to_text(copy));
    }
}
BENCHMARK(html_to_text_page)->Unit(benchmark::kMillisecond);

// Pages of up to 2 MB whose markup is hostile to the extraction.
std::string nested_divs_page(bool one_end_tag)
{
    // Twenty thousand start tags, each with its own class, so none repeat. With one_end_tag, only
    // the innermost div is closed.
    std::string page;
    for (int i = 0; i < 20000; ++i)
        page += "<div class=\"c" + std::to_string(i) + "\">";
    // The text is in GBK like every other page the extraction is given.
    page += ciku::utf8_to_gbk_text("正文，这是一个很长的句子，用来凑够三十一个汉字的文章内容。");
    if (one_end_tag)
        page += "</div>";
    return page;
}

// The ordinary page repeated up to 2 MB.
std::string two_megabyte_page()
{
    std::string page;
    // Appends whole copies of the numbered page only while the next one still fits, so the page
    // never exceeds 2 × 1024 × 1024 = 2,097,152 bytes and never holds a partial copy.
    while (page.size() + distinct_tags_page().size() <= 2 * 1024 * 1024)
        page += distinct_tags_page();
    return page;
}

// 20,000 nested divs whose tags take the page to 2 MB, with one end tag.
std::string wide_nested_divs_page()
{
    std::string page;
    // The 80-byte padding makes each tag 94 to 99 bytes. For example, "<div class=\"" (12) + 80 +
    // "19999" (5) + "\">" (2) = 99.
    const std::string padding(80, 'x');
    for (int i = 0; i < 20000; ++i)
        page += "<div class=\"" + padding + std::to_string(i) + "\">";
    page += ciku::utf8_to_gbk_text("正文，这是一个很长的句子，用来凑够三十一个汉字的文章内容。");
    page += "</div>";
    return page;
}

// Many "<div" openings on one line with no quoted value: each could begin a tag.
std::string div_openings_page()
{
    std::string page;
    // Stops only once the size reaches 2 MiB. 419,431 repetitions of the five-byte opening give
    // 2,097,155 bytes, three past the mark.
    while (page.size() < 2 * 1024 * 1024)
        page += "<div ";
    return page;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long status_kilobytes(const std::string& name)
{
    // Lines read like "VmRSS:    1234 kB". std::stol skips the spaces after the colon and stops at
    // " kB". If no line matches, the result is -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(name + ":"))
            return std::stol(line.substr(name.size() + 1));
    return -1;
}

// How far the resident size rises above the page while extracting from it, measured in a
// child process: free heap memory is handed back and the high-water mark reset first, so
// that what the extraction allocates shows, whatever earlier runs left behind.
double peak_megabytes_above_page(const std::string& html)
{
    // The pipe carries a single double from the child back to the parent.
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        malloc_trim(0);
        // Writing 5 to clear_refs resets the process's VmHWM to its current resident size. After
        // that, the peak read below reflects only what happens from this point on.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status_kilobytes("VmRSS");
        benchmark::DoNotOptimize(ciku::extract_article(html));
        const long peak = status_kilobytes("VmHWM");
        // Both readings are in kB, so dividing by 1024 gives MB. For example, 51,200 kB above the
        // starting size is 50 MB.
        const double megabytes = static_cast<double>(peak - before) / 1024.0;
        [[maybe_unused]] const ssize_t written = write(pipe_ends[1], &megabytes, sizeof megabytes);
        // _exit leaves without running atexit handlers or static destructors, so the child does
        // none of the benchmark library's shutdown work.
        _exit(0);
    }
    close(pipe_ends[1]);
    double megabytes = -1;
    // If fewer than eight bytes arrive, for example because the child died before writing, the
    // figure reported is -1. The parent has already closed its write end, so read sees end of file
    // and does not wait.
    if (read(pipe_ends[0], &megabytes, sizeof megabytes) != sizeof megabytes)
        megabytes = -1;
    close(pipe_ends[0]);
    waitpid(child, nullptr, 0);
    return megabytes;
}

// The order of the names must match the order of the pages array below, because state.range(0)
// indexes that array directly.
enum class hostile { nested_one_end, nested_no_end, wide_nested, div_openings, two_megabytes };

void extract_article_hostile(benchmark::State& state)
{
    // All five pages are built once, on the first call, and kept for every argument. Building them
    // lies outside every timed loop.
    static const std::string pages[] = {nested_divs_page(true), nested_divs_page(false),
                                        wide_nested_divs_page(), div_openings_page(),
                                        two_megabyte_page()};
    const std::string& html = pages[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(ciku::extract_article(html));
    state.counters["page_kb"] = static_cast<double>(html.size()) / 1024.0;
    // Measured once per argument, after the timed loop, so the fork and the extra extraction it
    // runs are not part of the timing.
    state.counters["peak_mb_above_page"] = peak_megabytes_above_page(html);
}
BENCHMARK(extract_article_hostile)
    ->ArgName("page")
    ->Arg(static_cast<int>(hostile::nested_one_end))
    ->Arg(static_cast<int>(hostile::nested_no_end))
    ->Arg(static_cast<int>(hostile::wide_nested))
    ->Arg(static_cast<int>(hostile::div_openings))
    ->Arg(static_cast<int>(hostile::two_megabytes))
    ->Unit(benchmark::kMillisecond);

// The two list steps that run over the whole page.
void collect_div_tags(benchmark::State& state)
{
    const std::string& html = page();
    for (auto _ : state) {
        // A fresh vector each pass, so matches never pile up from earlier iterations.
        std::vector<std::string> tags;
        benchmark::DoNotOptimize(ciku::collect_match_texts(html, "<div.*?=\".*?\">", tags));
    }
}
BENCHMARK(collect_div_tags)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
