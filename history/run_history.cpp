// Runs compared (see run_history.h). Every comparison reads one domain's rows of one site and
// run at a time, which the index ciku(domain, site, run_id) answers without a scan.
#include "history/run_history.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "library/keyword_library.h"
#include "library/run_store.h"
#include "library/sql_text.h"
#include "text/charset.h"
#include "text/gbk_text.h"

namespace ciku
{
namespace
{

using table_rows = std::vector<std::vector<std::string>>;

// Gives the empty text when no site is given, so a query then covers rows of every site; otherwise
// it gives the " and site = …" clause to append.
std::string site_condition(const std::optional<std::string>& site)
{
    return site ? " and site = " + sql_value(*site) : std::string();
}

// A keyword's best place in one run: the lowest rank, with its volume and link.
struct ranked {
    // Filled from paiming, sousuoliang and trueurl through text_to_int, so a lower rank number is
    // a better place.
    int64_t rank = 0;
    int64_t volume = 0;
    std::string link;
};

// keyword -> its best place among domain's rows of one site and run.
std::unordered_map<std::string, ranked>
run_keywords(keyword_library& library, const std::string& key, const std::string& site, int64_t run)
{
    // One keyword can have several rows in the same run. The row indices below follow the selected
    // column order: keyword, paiming, sousuoliang, trueurl.
    table_rows rows;
    library.select_rows(
        "select keyword, paiming, sousuoliang, trueurl from ciku where domain = " + sql_value(key) +
            " and site = " + sql_value(site) + " and run_id = " + std::to_string(run),
        rows);
    std::unordered_map<std::string, ranked> keywords;
    keywords.reserve(rows.size());
    for (auto& row : rows) {
        ranked place{text_to_int(row[1]), text_to_int(row[2]), std::move(row[3])};
        // The first row of a keyword is kept and replaced only by a strictly lower rank, so rows
        // tied on rank keep the first one's volume and link. For example, rows (k, 5) and then (k,
        // 3) leave rank 3.
        auto [it, added] = keywords.try_emplace(std::move(row[0]), place);
        if (!added && place.rank < it->second.rank)
            it->second = std::move(place);
    }
    return keywords;
}

// The site recorded for the run in table runs. For a run that find_run does not give, this is the
// empty text, and the keyword query then asks for that site.
std::string run_site(keyword_library& library, int64_t run)
{
    const auto info = find_run(library, run);
    return info ? info->site : std::string();
}

// The site to compare in: the given one, else that of the domain's latest run.
std::optional<std::string> site_to_compare(keyword_library& library, const std::string& domain,
                                           const std::optional<std::string>& site)
{
    // A given site is returned as it is, unchecked against the domain's runs.
    if (site)
        return site;
    // No site filter here, and domain_runs orders by id, so back() is the domain's
    // highest-numbered run of any site.
    const auto runs = domain_runs(library, domain);
    if (runs.empty())
        return std::nullopt;
    return runs.back().site;
}

// An empty cell where there is no number.
std::string optional_number(const std::optional<int64_t>& value)
{
    return value ? number_text(*value) : std::string();
}

} // namespace

std::string site_caption(const std::string& site)
{
    if (site == "a")
        return CIKU_GBK("晴岚");
    if (site == "b")
        return CIKU_GBK("站长工具");
    if (site == "c")
        return CIKU_GBK("去查网");
    // An unknown site code is shown as the code itself.
    return site;
}

std::vector<domain_run> domain_runs(keyword_library& library, const std::string& domain,
                                    const std::optional<std::string>& site)
{
    const std::string key = domain_key(domain);
    // Ordered by run id, so the id list built below comes out ascending.
    std::map<int64_t, int64_t> counts; // run -> rows
    table_rows rows;
    library.select_rows("select run_id, count(*) from ciku where domain = " + sql_value(key) +
                            site_condition(site) + " and run_id is not null group by run_id",
                        rows);
    // row[0] is run_id and row[1] is the count from the grouped query.
    for (const auto& row : rows)
        counts[text_to_int(row[0])] = text_to_int(row[1]);
    // Runs that collected the domain without storing a row count too. The queue holds the
    // domains as typed, so they are compared here, not in the query.
    rows.clear();
    library.select_rows("select distinct run_id, domain from run_domains", rows);
    for (const auto& row : rows)
        if (domain_key(row[1]) == key)
            counts.try_emplace(text_to_int(row[0]), 0);

    std::vector<domain_run> runs;
    // With no runs the function returns at once, which also avoids sending an empty "in ()" list.
    if (counts.empty())
        return runs;
    std::string ids;
    // For counts {3, 7} this builds "3, 7".
    for (const auto& [id, count] : counts)
        ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    rows.clear();
    // The site filter applies again to table runs. Ids that do not appear in runs drop out, and
    // "order by id" makes the result oldest first.
    library.select_rows("select id, started, site, state from runs where id in (" + ids + ")" +
                            site_condition(site) + " order by id",
                        rows);
    for (auto& row : rows) {
        domain_run run;
        run.id = text_to_int(row[0]);
        run.started = std::move(row[1]);
        run.site = std::move(row[2]);
        run.state = std::move(row[3]);
        // Every id returned by this query came from counts, so the lookup never adds a new entry.
        run.rows = counts[run.id];
        runs.push_back(std::move(run));
    }
    return runs;
}

history_table history_of(const std::vector<domain_run>& runs)
{
    history_table table;
    table.headings = {CIKU_GBK("批次"), CIKU_GBK("采集时间"), CIKU_GBK("站点"), CIKU_GBK("词数"),
                      CIKU_GBK("状态")};
    for (const domain_run& run : runs)
        table.rows.push_back(
            {number_text(run.id), run.started, site_caption(run.site), number_text(run.rows),
             run_state_caption(run_state_from_text(run.state).value_or(run_state::stopped))});
    return table;
}

std::string change_caption(rank_change change)
{
    switch (change) {
    case rank_change::added:
        return CIKU_GBK("新增");
    case rank_change::lost:
        return CIKU_GBK("消失");
    case rank_change::up:
        return CIKU_GBK("上升");
    case rank_change::down:
        return CIKU_GBK("下降");
    case rank_change::same:
        return CIKU_GBK("不变");
    }
    // Reached only for a value outside the five enumerators.
    return {};
}

std::optional<std::pair<int64_t, int64_t>> runs_to_compare(keyword_library& library,
                                                           const std::string& domain,
                                                           const std::optional<std::string>& site,
                                                           std::optional<int64_t> from,
                                                           std::optional<int64_t> to)
{
    // Both runs given are returned without checking that they exist or are finished.
    if (from && to)
        return std::make_pair(*from, *to);
    std::vector<int64_t> finished;
    // Only runs whose state is "done" count, taken in ascending id order from domain_runs.
    for (const domain_run& run :
         domain_runs(library, domain, site_to_compare(library, domain, site)))
        if (run.state == "done")
            finished.push_back(run.id);
    // With finished = {2, 5, 9} and to = 9, the list keeps {2, 5} and the pair is (5, 9). With
    // from = 2, it keeps {5, 9} and the pair is (2, 9): the highest remaining id, not the next
    // one.
    if (to)
        std::erase_if(finished, [&](int64_t id) { return id >= *to; });
    else if (from)
        std::erase_if(finished, [&](int64_t id) { return id <= *from; });
    if (from || to) {
        if (finished.empty())
            return std::nullopt;
        return from ? std::make_pair(*from, finished.back()) : std::make_pair(finished.back(), *to);
    }
    // With neither run given, the last two finished runs are used, e.g. (5, 9).
    if (finished.size() < 2)
        return std::nullopt;
    return std::make_pair(finished[finished.size() - 2], finished.back());
}

run_diff diff_runs(keyword_library& library, const std::string& domain, int64_t from_run,
                   int64_t to_run)
{
    const std::string key = domain_key(domain);
    // Each run's own site is looked up, so the two runs need not be of the same site.
    const auto older = run_keywords(library, key, run_site(library, from_run), from_run);
    const auto newer = run_keywords(library, key, run_site(library, to_run), to_run);

    run_diff diff;
    diff.from_run = from_run;
    diff.to_run = to_run;
    // Room for every newer keyword plus an allowance of an eighth of the older ones for lost
    // keywords.
    diff.rows.reserve(newer.size() + older.size() / 8);
    for (const auto& [keyword, now] : newer) {
        diff_row row;
        row.keyword = keyword;
        row.new_rank = now.rank;
        row.volume = now.volume;
        row.new_link = now.link;
        if (const auto before = older.find(keyword); before != older.end()) {
            row.old_rank = before->second.rank;
            row.old_link = before->second.link;
            // A lower rank number counts as up. For example, old 8 and new 3 gives up.
            row.change = now.rank < before->second.rank   ? rank_change::up
                         : now.rank > before->second.rank ? rank_change::down
                                                          : rank_change::same;
        } else {
            row.change = rank_change::added;
        }
        diff.rows.push_back(std::move(row));
    }
    // Keywords found only in the older run are lost; their volume comes from that run.
    for (const auto& [keyword, before] : older)
        if (!newer.contains(keyword)) {
            diff_row row;
            row.change = rank_change::lost;
            row.keyword = keyword;
            row.old_rank = before.rank;
            row.volume = before.volume;
            row.old_link = before.link;
            diff.rows.push_back(std::move(row));
        }
    // The enum order puts added first, then lost, up, down and same. Within a change, rows go by
    // volume, largest first. The keyword settles ties, so the order does not depend on the hash
    // maps.
    std::sort(diff.rows.begin(), diff.rows.end(), [](const diff_row& a, const diff_row& b) {
        if (a.change != b.change)
            return a.change < b.change;
        if (a.volume != b.volume)
            return a.volume > b.volume;
        return a.keyword < b.keyword;
    });
    return diff;
}

history_table diff_table(const run_diff& diff)
{
    history_table table;
    table.headings = {CIKU_GBK("变化"),   CIKU_GBK("关键字"),   CIKU_GBK("原排名"),
                      CIKU_GBK("现排名"), CIKU_GBK("排名变化"), CIKU_GBK("搜索量"),
                      CIKU_GBK("原链接"), CIKU_GBK("现链接")};
    table.rows.reserve(diff.rows.size());
    for (const diff_row& row : diff.rows) {
        // The old rank minus the new, so a climb from 8 to 3 shows "5". The cell is empty for
        // added and lost rows, which have only one rank.
        const std::string moved = row.old_rank && row.new_rank
                                      ? number_text(*row.old_rank - *row.new_rank)
                                      : std::string();
        table.rows.push_back({change_caption(row.change), row.keyword,
                              optional_number(row.old_rank), optional_number(row.new_rank), moved,
                              number_text(row.volume), row.old_link, row.new_link});
    }
    return table;
}

std::vector<trend_point> keyword_trend(keyword_library& library, const std::string& domain,
                                       const std::string& keyword,
                                       const std::optional<std::string>& site)
{
    std::vector<trend_point> points;
    const auto compared_site = site_to_compare(library, domain, site);
    // A domain with no runs and no given site gives no points.
    if (!compared_site)
        return points;
    table_rows rows;
    library.select_rows("select run_id, paiming, sousuoliang, trueurl from ciku where domain = " +
                            sql_value(domain_key(domain)) +
                            " and site = " + sql_value(*compared_site) +
                            " and keyword = " + sql_value(keyword) + " and run_id is not null",
                        rows);
    // Keyed by run id, keeping the lowest rank per run as run_keywords does.
    std::map<int64_t, ranked> best;
    for (auto& row : rows) {
        ranked place{text_to_int(row[1]), text_to_int(row[2]), std::move(row[3])};
        auto [it, added] = best.try_emplace(text_to_int(row[0]), place);
        if (!added && place.rank < it->second.rank)
            it->second = std::move(place);
    }
    // There is one point for every run of the compared site. A run without the keyword still gives
    // a point, with no rank and volume 0.
    for (const domain_run& run : domain_runs(library, domain, compared_site)) {
        trend_point point;
        point.run = run.id;
        point.started = run.started;
        if (const auto found = best.find(run.id); found != best.end()) {
            point.rank = found->second.rank;
            point.volume = found->second.volume;
            point.link = found->second.link;
        }
        points.push_back(std::move(point));
    }
    return points;
}

history_table trend_table(const std::vector<trend_point>& points)
{
    history_table table;
    table.headings = {CIKU_GBK("采集时间"), CIKU_GBK("排名"), CIKU_GBK("搜索量"),
                      CIKU_GBK("真实链接")};
    for (const trend_point& point : points)
        table.rows.push_back({point.started, optional_number(point.rank),
                              point.rank ? number_text(point.volume) : std::string(), point.link});
    return table;
}

history_table keyword_gap(keyword_library& library, const std::vector<std::string>& domains,
                          const std::optional<std::string>& site)
{
    history_table table;
    table.headings = {CIKU_GBK("关键字"), CIKU_GBK("搜索量")};
    struct gap_entry {
        int64_t volume = 0;
        std::vector<std::optional<int64_t>> ranks;
    };
    std::unordered_map<std::string, gap_entry> keywords;
    for (size_t d = 0; d < domains.size(); ++d) {
        const std::string key = domain_key(domains[d]);
        // Every domain gets a column, even one with no finished run; that column then stays empty.
        table.headings.push_back(key);
        std::optional<domain_run> latest;
        // The last "done" run in id order is the one used.
        for (const domain_run& run : domain_runs(library, key, site))
            if (run.state == "done")
                latest = run;
        if (!latest)
            continue;
        for (const auto& [keyword, place] : run_keywords(library, key, latest->site, latest->id)) {
            gap_entry& entry = keywords[keyword];
            // Sized for every domain so that index d is valid; ranks of domains that lack the
            // keyword stay none.
            entry.ranks.resize(domains.size());
            entry.ranks[d] = place.rank;
            // The volume shown is the largest any domain's run reported for the keyword.
            entry.volume = std::max(entry.volume, place.volume);
        }
    }
    std::vector<std::pair<std::string, gap_entry>> sorted(keywords.begin(), keywords.end());
    // Most searched keywords come first, with ties in keyword order.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if (a.second.volume != b.second.volume)
            return a.second.volume > b.second.volume;
        return a.first < b.first;
    });
    table.rows.reserve(sorted.size());
    for (auto& [keyword, entry] : sorted) {
        std::vector<std::string> cells{keyword, number_text(entry.volume)};
        entry.ranks.resize(domains.size());
        // A none rank becomes an empty cell.
        for (const auto& rank : entry.ranks)
            cells.push_back(optional_number(rank));
        table.rows.push_back(std::move(cells));
    }
    return table;
}

} // namespace ciku
