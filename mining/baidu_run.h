// Baidu result runs: the collector, and the start and stop that its buttons trigger around it. The
// window and ciku-cli both drive runs through baidu_runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "mining/network_route.h"
#include "run/network_plan.h"
#include "run/run_guard.h"
#include "run/run_slot.h"
#include "run/run_view.h"
#include "run/settings.h"

namespace ciku
{

class web_client;

struct baidu_context {
    run_view& view;
    web_client& web;
    run_guard& guard;
    site_hosts hosts;
    std::filesystem::path home = {}; // where ciku.log goes; empty: no log
    network_setup network = {};      // a cookie file that could not be loaded is told
};

// The body of the Baidu result worker: reads the keyword, rebuilds 超级列表框_百度快照 (7
// columns, or 19 with 选择框_同时采集SEO信息 ticked), lists every result of the first seven
// search pages (offsets 0, 10, ..., 60: the first seventy results) and, while the box is
// ticked, each result's site information. Runs on the worker; reaches the window only
// through context.view. After a stop it adds no row and leaves the controls alone.
void collect_baidu(baidu_context& context);

// The title markup of a result without its <em>, </em>, </a>, </span> and
// <span class="icon-unsafe-icon"> tags (letter case respected).
std::string clean_title(const std::string& text);

// Starts a Baidu run on its worker and stops it: what the 采集百度 and stop buttons do.
// Called from one controlling thread (the window thread, or ciku-cli's main thread).
class baidu_runs
{
public:
    using view_factory = std::function<std::unique_ptr<run_view>(run_guard& guard)>;

    baidu_runs(site_hosts hosts, view_factory make_view, std::filesystem::path home = {});

    // The 采集百度 click: starts a worker unless a run is working (then false, nothing done).
    bool start_baidu_run(std::function<void()> on_finished = {});
    // The stop click: false when no run was ever started (then nothing changes). Otherwise the
    // run is stopped; the caller then enables 编辑框_百度采集关键词 and 按钮_采集百度.
    bool stop_baidu_run();
    bool running() const;
    bool wait_for(std::chrono::milliseconds timeout) const;
    // The plan the next runs go out by (a run keeps the plan it started with); null: direct.
    void set_network(std::shared_ptr<network_plan> plan);

private:
    site_hosts m_hosts;
    std::shared_ptr<network_plan> m_network;
    view_factory m_make_view;
    std::filesystem::path m_home;
    run_slot m_slot;
};

} // namespace ciku
