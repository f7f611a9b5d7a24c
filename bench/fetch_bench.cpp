// Request throughput of web_client against the loopback fixture server: page fetches over one
// kept-alive connection, the per-row redirect lookup, a site A result page's worth of both,
// a bare curl handle doing the same requests for comparison, and how long a stop takes to
// end a hanging fetch.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <future>

#include "net/web_client.h"
#include "tests/support/fixture_server.h"

namespace
{

using ciku::web_client;
using ciku::testing::fixture_response;
using ciku::testing::fixture_server;

fixture_server& loopback()
{
    static bool routed = [] {
        auto& server = fixture_server::shared();
        std::string page = "<html><head><meta charset=gbk></head><body>";
        while (page.size() < 20000)
            page +=
                "<tr><td>keyword</td><td>12</td><td><a href=\"/link?url=x\">t</a></td></tr>\r\n";
        page += "</body></html>";
        server.on_prefix("/page", fixture_response::ok(page));
        auto redirect = fixture_response::redirect("http://www.example.com/article/123.htm");
        redirect.body = "<html>moved</html>";
        server.on_prefix("/link", redirect);
        return true;
    }();
    (void)routed;
    return fixture_server::shared();
}

void BM_fetch_page(benchmark::State& state)
{
    auto& server = loopback();
    web_client client;
    const std::string url = server.url("/page?p=1");
    int before = server.connections();
    for (auto _ : state)
        benchmark::DoNotOptimize(client.fetch_page(url));
    state.SetItemsProcessed(state.iterations());
    state.counters["connections"] = server.connections() - before;
}
BENCHMARK(BM_fetch_page);

void BM_resolve_redirect(benchmark::State& state)
{
    auto& server = loopback();
    web_client client;
    const std::string url = server.url("/link?url=abc");
    int before = server.connections();
    for (auto _ : state)
        benchmark::DoNotOptimize(client.resolve_redirect(url));
    state.SetItemsProcessed(state.iterations());
    state.counters["connections"] = server.connections() - before;
}
BENCHMARK(BM_resolve_redirect);

// One site A result page: the page, then a redirect lookup for each of its 25 rows.
void BM_result_page_with_lookups(benchmark::State& state)
{
    auto& server = loopback();
    web_client client;
    const std::string page = server.url("/page?p=2");
    const std::string link = server.url("/link?url=row");
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.fetch_page(page));
        for (int row = 0; row < 25; ++row)
            benchmark::DoNotOptimize(client.resolve_redirect(link));
    }
    state.SetItemsProcessed(state.iterations() * 26);
}
BENCHMARK(BM_result_page_with_lookups);

size_t collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The same requests through one bare easy handle (curl_easy_perform, kept-alive): the floor
// the client's own work adds to.
void BM_bare_curl_result_page(benchmark::State& state)
{
    auto& server = loopback();
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    const std::string page = server.url("/page?p=2");
    const std::string link = server.url("/link?url=row");
    for (auto _ : state) {
        body.clear();
        curl_easy_setopt(easy, CURLOPT_URL, page.c_str());
        curl_easy_perform(easy);
        for (int row = 0; row < 25; ++row) {
            curl_easy_setopt(easy, CURLOPT_URL, link.c_str());
            curl_easy_perform(easy);
        }
        benchmark::DoNotOptimize(body);
    }
    curl_easy_cleanup(easy);
    state.SetItemsProcessed(state.iterations() * 26);
}
BENCHMARK(BM_bare_curl_result_page);

// From the stop request to the return of a fetch whose response never comes.
void BM_stop_latency(benchmark::State& state)
{
    auto& server = loopback();
    auto hang = fixture_response::ok("never");
    hang.hang = true;
    server.on("/hang", hang);
    for (auto _ : state) {
        std::stop_source source;
        web_client client(source.get_token());
        size_t seen = server.request_count();
        auto result =
            std::async(std::launch::async, [&] { return client.fetch_page(server.url("/hang")); });
        server.wait_for_requests(seen + 1);
        auto start = std::chrono::steady_clock::now();
        source.request_stop();
        result.wait();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_stop_latency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    ciku::web_global_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
