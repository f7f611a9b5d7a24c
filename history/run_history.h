// Runs compared: which runs collected a domain (history), what changed between two of them
// (diff), one keyword's rank over the runs (trend) and the keywords of several domains side by
// side (gap). Queries over the library's schema 2; a domain is named in any form the domain box
// accepts and compared by domain_key (its host, lower-cased).
//
// Each function reads the library once; any thread may call them (the library serialises).
// Texts are GBK. A library that refuses a query gives empty results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ciku
{

class keyword_library;

// The site's caption as the lists show it: 晴岚, 站长工具, 去查网 (for "a", "b", "c").
std::string site_caption(const std::string& site);

// A finished table: headings and rows of cells, as printed and exported.
struct history_table {
    std::vector<std::string> headings;
    std::vector<std::vector<std::string>> rows;
};

struct domain_run {
    int64_t id = 0;
    std::string started; // the run's start, as gettime is written
    std::string site;    // "a", "b", "c"
    std::string state;   // runs.state: "done", "stopped", "running", "queued"
    int64_t rows = 0;    // the run's rows for the domain
};

// The runs that collected domain (of site, when given), oldest first.
std::vector<domain_run> domain_runs(keyword_library& library, const std::string& domain,
                                    const std::optional<std::string>& site = std::nullopt);
// 批次, 采集时间, 站点, 词数, 状态.
history_table history_of(const std::vector<domain_run>& runs);

enum class rank_change { added, lost, up, down, same };
// 新增, 消失, 上升, 下降, 不变.
std::string change_caption(rank_change change);

struct diff_row {
    rank_change change = rank_change::same;
    std::string keyword;
    std::optional<int64_t> old_rank, new_rank;
    int64_t volume = 0; // of the newer run; of the older for a lost keyword
    std::string old_link, new_link;
};

struct run_diff {
    int64_t from_run = 0, to_run = 0;
    std::vector<diff_row>
        rows; // by change (新增, 消失, 上升, 下降, 不变), then volume, largest first
};

// The two runs to compare for domain: the given ones, else its last two finished runs (of
// site, when given; else of the site of its latest run). None when there are not two.
std::optional<std::pair<int64_t, int64_t>> runs_to_compare(keyword_library& library,
                                                           const std::string& domain,
                                                           const std::optional<std::string>& site,
                                                           std::optional<int64_t> from,
                                                           std::optional<int64_t> to);
// The keywords of domain in the two runs, side by side.
run_diff diff_runs(keyword_library& library, const std::string& domain, int64_t from_run,
                   int64_t to_run);
// 变化, 关键字, 原排名, 现排名, 排名变化, 搜索量, 原链接, 现链接.
history_table diff_table(const run_diff& diff);

struct trend_point {
    int64_t run = 0;
    std::string started;
    std::optional<int64_t> rank; // none where the keyword was not found in that run
    int64_t volume = 0;
    std::string link;
};
// One point per run of domain (of site, when given; else of its latest run's site), oldest first.
std::vector<trend_point> keyword_trend(keyword_library& library, const std::string& domain,
                                       const std::string& keyword,
                                       const std::optional<std::string>& site = std::nullopt);
// 采集时间, 排名, 搜索量, 真实链接.
history_table trend_table(const std::vector<trend_point>& points);

// The keywords of the latest finished run of each domain (of site, when given): 关键字, 搜索量,
// then one column per domain (headed by its domain_key) with its rank; most searched first.
history_table keyword_gap(keyword_library& library, const std::vector<std::string>& domains,
                          const std::optional<std::string>& site = std::nullopt);

} // namespace ciku
