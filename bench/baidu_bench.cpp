// A whole Baidu result run in the full layout against the loopback fixture server: seven
// search pages of ten results, a real-address lookup and the six site-information lookups per
// result (497 requests a run).
#include <benchmark/benchmark.h>

#include <string>

#include "mining/baidu_run.h"
#include "net/web_client.h"
#include "run/run_guard.h"
#include "tests/support/fixture_server.h"
#include "tests/support/recording_view.h"
#include "text/charset.h"

namespace
{

using ciku::testing::fixture_response;
using ciku::testing::fixture_server;

// Ids run on across pages, (page - 1) × 10 + r: result 4 of page 3 gets id 24. Each result links
// to the fixture's /link route and carries a 600-character abstract.
std::string search_page(const fixture_server& server, int page)
{
    std::string html = "<html><body><div id=\"content_left\">\n";
    for (int r = 1; r <= 10; ++r) {
        const std::string id = std::to_string((page - 1) * 10 + r);
        html += "<div class=\"result c-container\" id=\"" + id +
                "\"><h3 class=\"t\"><a data-click=\"{}\" href = \"" +
                server.url("/link?url=" + id) + "\" target=\"_blank\">Result <em>" + id +
                "</em></a></h3><div class=\"c-abstract\">" + std::string(600, 'x') +
                "</div><div class=\"f13\"><span class=\"g\">www.site" + id +
                ".test/page/&nbsp;2016-07-08&nbsp;</span></div></div>\n";
    }
    return html + "</div></body></html>";
}

void serve(fixture_server& server)
{
    // One exact route per search page, at pn 0, 10, … 60.
    for (int page = 1; page <= 7; ++page)
        server.on("/s?wd=%B4%CA%BF%E2&rn=10&pn=" + std::to_string((page - 1) * 10),
                  fixture_response::ok(ciku::utf8_to_gbk_text(search_page(server, page))));
    // Every result's link redirects to the same address, so each real-address lookup gets the same
    // answer.
    server.on_prefix("/link?url=", fixture_response::redirect("http://www.site.test/page/1.html"));
    // The prefix routes give each site-information lookup one fixed body, identical for every
    // result.
    server.on_prefix("/index.php?r=site/searchDomain",
                     fixture_response::ok(ciku::utf8_to_gbk_text(
                         "创建时间.....................: 2001-05-10</br>过期时间...."
                         ".................: 2015-05-10</br>")));
    server.on_prefix("/ajaxAction/pr.php", fixture_response::ok("pr/pr3.gif"));
    server.on_prefix("/getbrinfo.php",
                     fixture_response::ok("brs/4.gif innerHTML = \"100 ~ 200\";"));
    server.on_prefix("/ajaxAction/backlink1.php", fixture_response::ok("{\"count\":56,\"x\":1}"));
    server.on_prefix("/s?wd=site:",
                     fixture_response::ok(ciku::utf8_to_gbk_text("找到相关结果数1,234个")));
    server.on_prefix("/s?wd=domain:",
                     fixture_response::ok(ciku::utf8_to_gbk_text("找到相关结果约1,024个")));
}

void full_layout_run(benchmark::State& state)
{
    // Global web set-up comes before any web_client is made.
    ciku::web_global_init();
    fixture_server server;
    serve(server);
    const std::string host = server.host();
    // All five site hosts point at the loopback server, so every lookup is answered by the
    // fixture.
    const ciku::site_hosts hosts{host, host, host, host, host};

    size_t rows = 0;
    for (auto _ : state) {
        // A new guard, view and client on each pass, so no state carries over between runs.
        // Creating them is part of the timed work.
        ciku::run_guard guard;
        ciku::testing::recording_view view(&guard);
        view.set_text(ciku::control_id::baidu_keyword_box, ciku::utf8_to_gbk_text("词库"));
        view.set_ticked(ciku::control_id::seo_box, true);
        ciku::web_client web(guard.token());
        ciku::baidu_context context{view, web, guard, hosts};
        ciku::collect_baidu(context);
        // Only the last iteration's row count is kept for the counter.
        rows = view.list(ciku::list_id::baidu).rows.size();
    }
    state.counters["rows"] = static_cast<double>(rows);
    // A fixed 497 per run: 7 search pages + 70 results × (1 real-address lookup + 6 site lookups).
    // The figure is computed from that count, not measured.
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations() * 497),
                                                      benchmark::Counter::kIsRate);
}
// Measured in wall time, because most of a run is spent waiting on the loopback connection, which
// CPU time would leave out.
BENCHMARK(full_layout_run)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
