// Why a run produced fewer rows than expected, and how far it has got.
//
// A run that meets a failure (a fetch that gave nothing, a site that refused us, a page whose
// rows no longer match, a statement the library refused, an article or export that failed)
// reports a reason: the view shows it (the window's status bar, ciku-cli's "reason" event),
// and the run's log ciku.log in the home keeps it. A run also tells its view where it stands
// (domain i of n, page p of P, a pause, the end) so that the window and the terminal can show
// an honest state instead of a share that reads 100% too early.
//
// reason_log may be used from any thread; run_report belongs to one run and is used on that
// run's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ciku
{

class run_view;

enum class reason_code {
    fetch_failed,   // a fetch or lookup gave the empty text
    blocked,        // the site refused us (HTTP 403/429/503, a verification page)
    no_rows,        // a sizeable result page that the row pattern did not match at all
    store_failed,   // the library refused a statement
    article_failed, // an article could not be fetched or written
    export_failed,  // a list export failed
    cookies_failed, // a site's cookie file could not be loaded; the run went on without it
};

// The code as it appears in events and the log: "fetch_failed", "blocked", ...
const char* reason_name(reason_code code);

// Where a run stands. Figures that do not apply are 0 (a Baidu run has no domains).
struct run_progress {
    enum class phase { working, waiting, done, stopped };
    phase state = phase::working;
    int domain = 0;       // 1-based domain being collected
    int domains = 0;      // domains in the run
    int page = 0;         // 1-based result page being collected
    int pages = 0;        // result pages of the domain (or the keyword)
    int wait_seconds = 0; // length of the pause under way (phase waiting)
    int64_t rows = 0;     // rows the run has listed
    int reasons = 0;      // reasons the run has reported
    std::string reason;   // the latest reason's text (GBK), empty when none
};

// The state as one line of text (GBK), for the window's status bar and the terminal:
// "域名 1/3  第 2/5 页  已采集 40 条  等待 5 秒  最近原因：…" while a run works (the parts that
// do not apply left out), "完成：40 条，原因 2 条" or "已停止：40 条，原因 2 条" at its end.
std::string progress_text(const run_progress& progress);

// One line of the log. Texts are GBK; the file holds UTF-8.
struct reason_entry {
    reason_code code;
    std::string kind;    // "rank-words", "baidu" or "worker"
    std::string site;    // the source's caption (晴岚, 站长工具, 去查网, 百度)
    std::string subject; // the domain or the keyword
    std::string address;
    std::string text;
};

// ciku.log in a home.
std::filesystem::path reason_log_file(const std::filesystem::path& home);

// The log: one tab-separated UTF-8 line per reason (time as the library's gettime, code, kind,
// site, subject, address, text; tabs and line breaks inside a field become blanks). When the
// file grows past its cap it is cut back to its last cap bytes, starting at a whole line.
// Writing never throws and never stops a run: a log that cannot be written is skipped.
class reason_log
{
public:
    static constexpr std::uintmax_t default_cap = std::uintmax_t(10) << 20;

    explicit reason_log(std::filesystem::path file, std::uintmax_t cap = default_cap);
    // False when the line could not be written (the caller goes on regardless).
    bool write(const reason_entry& entry) noexcept;
    const std::filesystem::path& file() const { return m_file; }

private:
    std::filesystem::path m_file;
    std::uintmax_t m_cap;
};

// A run's reporter: keeps the run's progress, shows reasons and progress through the view and
// writes reasons to the log. Texts GBK.
class run_report
{
public:
    // An empty home writes no log.
    run_report(run_view& view, const std::filesystem::path& home, std::string kind,
               std::string site);

    // The domain or keyword that later reasons concern.
    void set_subject(std::string subject);
    const std::string& site() const { return m_site; }

    void reason(reason_code code, const std::string& text, const std::string& address);

    void domain(int i, int n);   // domain i of n begins (page 0 of 0)
    void pages(int p, int n);    // result page p of n is being collected
    void row_listed();           // one more row listed
    void waiting(int seconds);   // a pause of this many seconds begins
    void working();              // the pause is over
    void finished(bool stopped); // the run ended (done or stopped)

    const run_progress& progress() const { return m_progress; }

private:
    void show();

    run_view& m_view;
    reason_log m_log;
    bool m_has_log;
    std::string m_kind;
    std::string m_site;
    std::string m_subject;
    run_progress m_progress;
};

} // namespace ciku
