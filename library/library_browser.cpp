// The library browser's query side: the filter query and the rebuilding of a list from a
// query's select list and rows. Runs on whichever thread runs the query (the filter worker in
// the window, the main thread of ciku-cli).
#include <exception>

#include "library/keyword_library.h"
#include "library/sql_text.h"
#include "run/run_view.h"
#include "text/charset.h"
#include "text/gbk_text.h"

namespace ciku
{
namespace
{

constexpr int default_column_width = 50;

// The pieces of the select list, each stripped of blanks at both ends.
std::vector<std::string> select_items(const std::string& query)
{
    std::vector<std::string> items;
    const std::string list = text_between(query, "select", "from");
    size_t begin = 0;
    while (true) {
        const size_t comma = list.find(',', begin);
        items.push_back(strip_blanks(std::string_view(list).substr(
            begin, comma == std::string::npos ? comma : comma - begin)));
        if (comma == std::string::npos)
            break;
        begin = comma + 1;
    }
    return items;
}

void fill_list(keyword_library& library, const std::string& query, run_view& view, list_id list,
               std::stop_token stop, size_t batch_rows)
{
    std::vector<std::string> names = select_items(query);
    view.clear_list(list, true);
    for (auto& name : names) {
        if (gbk_find(name, "as ") == text_npos)
            continue;
        name = text_after(name, "as ");
        view.add_column(list, name, default_column_width);
    }

    // The library hands the rows over in batches with its lock released, so the view may wait
    // for the window thread meanwhile (which may want the library for its count).
    library.query(
        query, names,
        [&](std::vector<keyword_library::text_row>&& batch) {
            view.append_rows(list, std::move(batch));
        },
        batch_rows, stop);
    view.fit_columns(list);
}

} // namespace

std::string filter_query(const std::string& filter)
{
    return CIKU_GBK("select id as 序号, keyword as 关键词, paiming as 排名, sousuoliang as 搜索量, "
                    "pc as PC端, mobile as 移动端, shoulu as 收录量, trueurl as 真实链接, title as "
                    "网页标题, gettime as 采集时间 from ciku where keyword like '%") +
           sql_quoted(filter) + "%'";
}

void query_to_list(keyword_library& library, const std::string& query, run_view& view, list_id list,
                   std::stop_token stop, size_t batch_rows)
{
    view.set_enabled(control_id::filter_button, false);
    try {
        fill_list(library, query, view, list, stop, batch_rows);
    } catch (const std::exception&) {
        // Out of memory on the way: the list keeps what it got, the button comes back.
    }
    view.set_enabled(control_id::filter_button, true);
}

void filter_library(keyword_library& library, run_view& view, std::stop_token stop,
                    size_t batch_rows)
{
    const std::string filter = view.text(control_id::filter_box);
    if (filter.empty())
        return;
    query_to_list(library, filter_query(filter), view, list_id::library, stop, batch_rows);
}

} // namespace ciku
