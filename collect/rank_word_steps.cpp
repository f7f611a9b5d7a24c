#include "collect/rank_word_steps.h"

#include "mining/article.h"
#include "mining/network_route.h"
#include "text/charset.h"
#include "text/gbk_text.h"
#include "text/time_text.h"

namespace ciku
{

std::string strip_title_spans(std::string_view title)
{
    std::string text = replace_all(title, "</span>", "");
    return replace_all(text, "<span style=\"color:#090\">", "");
}

std::string clean_site_b_title(std::string_view title)
{
    std::string text = replace_all(title, "<em>", "");
    text = replace_all(text, "</em>", "");
    text = replace_all(text, " ", "");
    return replace_all(text, "&gt;", "");
}

std::string repair_nul_dots(std::string_view bytes)
{
    static constexpr std::string_view broken("\0....", 5);
    std::string repaired;
    repaired.reserve(bytes.size());
    size_t from = 0;
    for (size_t at = bytes.find(broken); at != std::string_view::npos;
         at = bytes.find(broken, from)) {
        repaired.append(bytes.substr(from, at - from));
        repaired.append("....");
        from = at + broken.size();
    }
    repaired.append(bytes.substr(from));
    return repaired;
}

int64_t read_record_count(std::string_view cut)
{
    // Only the commas in front of the number's end matter; stop at the first byte that can
    // neither lead nor belong to it, so a long page tail is not copied.
    std::string number;
    for (char c : cut) {
        if (c == ',')
            continue;
        const bool part = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == ' ' || c == '\t' ||
                          c == '\r' || c == '\n' || c == '\v' || c == '\f';
        if (!part)
            break;
        number += c;
    }
    return text_to_int(number);
}

int64_t page_count(int64_t count, int64_t rows_per_page)
{
    if (count <= 0)
        return 0;
    return count / rows_per_page + (count % rows_per_page == 0 ? 0 : 1);
}

std::string count_label_text(std::string_view site_name, int64_t count, int64_t pages)
{
    std::string label(site_name);
    label += number_text(count);
    label += CIKU_GBK("页码");
    label += number_text(pages);
    return label;
}

bool run_stopped(const run_context& context)
{
    return context.guard.stop_requested();
}

bool domain_check(run_context& context)
{
    if (!context.view.text(control_id::domain_box).empty())
        return true;
    context.view.message(CIKU_GBK("请输入域名"), CIKU_GBK("提示"));
    return false;
}

void set_up_list(run_context& context, std::span<const list_column> columns)
{
    context.view.clear_list(list_id::rank_words, true);
    for (const list_column& column : columns)
        context.view.add_column(list_id::rank_words, column.heading, column.width);
}

void begin_domain_network(run_context& context, size_t i)
{
    if (i > 1)
        use_next_proxy(context.web, context.network, context.site);
}

void lock_inputs(run_context& context)
{
    context.view.set_enabled(control_id::domain_box, false);
    context.view.set_enabled(control_id::collect_button, false);
}

void end_of_run(run_context& context)
{
    // Under the guard: once a stop has been handled its own emptying is the last one, so a
    // queue filled for the next run after the stop is never emptied by this run.
    if (!context.guard.act([&] { context.domains.clear(); }))
        return;
    context.view.set_enabled(control_id::domain_box, true);
    context.view.set_enabled(control_id::collect_button, true);
}

std::vector<regex_match> match_rows(run_context& context, const std::string& pattern,
                                    const std::string& page)
{
    std::vector<regex_match> matches;
    const regex_limits limits{context.guard.token(), context.match_budget};
    const std::string status = regex_all_matches(pattern, page, matches, limits);
    if (text_to_int(status) <= 0)
        matches.clear();
    return matches;
}

int append_result_row(run_context& context)
{
    if (run_stopped(context))
        return -1;
    return context.view.append_row(list_id::rank_words);
}

namespace
{

// The store step: when 选择框_关键词入库 is ticked now, the row's insert statement with
// gettime the current local time, run through the run's guard (none after a stop).
void store_row(run_context& context, const std::vector<std::string>& cells)
{
    if (!context.view.ticked(control_id::store_box) || !context.library)
        return;
    rank_word_row row;
    if (cells.size() == 8) {
        row = {cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7], {}};
    } else {
        row.keyword = cells[0];
        row.paiming = cells[1];
        row.sousuoliang = cells[2];
        row.shoulu = cells[3];
        row.trueurl = cells[4];
        row.title = cells[5];
    }
    row.gettime = time_to_text(std::nullopt, 1);
    const std::string statement =
        cells.size() == 8 ? row_insert_statement_a(row) : row_insert_statement_b(row);
    keyword_library& library = *context.library;
    context.guard.act([&] { library.run_sql(statement); });
}

} // namespace

bool complete_row(run_context& context, int row, const std::vector<std::string>& cells,
                  bool with_article)
{
    std::vector<std::string> numbered{number_text(static_cast<int64_t>(row) + 1)};
    numbered.insert(numbered.end(), cells.begin(), cells.end());
    context.view.set_row(list_id::rank_words, row, numbered);

    if (with_article) {
        article_context article{context.view, context.web, context.guard, context.home};
        save_row_article(article, cells[cells.size() - 2], cells.back());
        if (run_stopped(context))
            return false;
    }
    store_row(context, cells);
    return !run_stopped(context);
}

void show_progress(run_context& context, size_t i)
{
    const size_t entries = context.domains.size();
    context.view.set_caption(control_id::progress_label,
                             percent_text(static_cast<int64_t>(i), static_cast<int64_t>(entries)));
}

bool pause_after_page(run_context& context, int low, int high, bool reseed)
{
    const int seconds = context.pace.draw_seconds(low, high, reseed);
    context.pace.pace_delay(static_cast<int64_t>(seconds) * 1000, context.guard.token());
    return !run_stopped(context);
}

} // namespace ciku
