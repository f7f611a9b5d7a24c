/*
 * Turns a run's progress into one status line, writes reason lines to the log file and cuts it
 * when it outgrows its cap. run_report ties these together: every reason or progress call updates
 * its run_progress and then pushes the whole state to the view, so the view always gets the latest
 * figures.
 */
#include "run/reasons.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "run/run_view.h"
#include "text/charset.h"
#include "text/time_text.h"

namespace ciku
{

const char* reason_name(reason_code code)
{
    switch (code) {
    case reason_code::fetch_failed:
        return "fetch_failed";
    case reason_code::blocked:
        return "blocked";
    case reason_code::no_rows:
        return "no_rows";
    case reason_code::store_failed:
        return "store_failed";
    case reason_code::article_failed:
        return "article_failed";
    case reason_code::export_failed:
        return "export_failed";
    case reason_code::cookies_failed:
        return "cookies_failed";
    }
    // A value outside the listed codes gives "unknown".
    return "unknown";
}

std::string progress_text(const run_progress& progress)
{
    const std::string rows = std::to_string(progress.rows);
    const std::string reasons = std::to_string(progress.reasons);
    std::string text;
    // Done and stopped return a summary at once; working and waiting fall through and build the
    // line part by part.
    switch (progress.state) {
    case run_progress::phase::done:
        return CIKU_GBK("完成：") + rows + CIKU_GBK(" 条，原因 ") + reasons + CIKU_GBK(" 条");
    case run_progress::phase::stopped:
        return CIKU_GBK("已停止：") + rows + CIKU_GBK(" 条，原因 ") + reasons + CIKU_GBK(" 条");
    case run_progress::phase::working:
    case run_progress::phase::waiting:
        break;
    }
    // Parts are joined by two blanks, with none before the first.
    auto add = [&text](const std::string& part) {
        if (!text.empty())
            text += "  ";
        text += part;
    };
    // The domain and page parts appear only when their totals are above 0; domain 1 of 3, page 2
    // of 5 and 40 rows give "域名 1/3  第 2/5 页  已采集 40 条".
    if (progress.domains > 0)
        add(CIKU_GBK("域名 ") + std::to_string(progress.domain) + "/" +
            std::to_string(progress.domains));
    if (progress.pages > 0)
        add(CIKU_GBK("第 ") + std::to_string(progress.page) + "/" + std::to_string(progress.pages) +
            CIKU_GBK(" 页"));
    add(CIKU_GBK("已采集 ") + rows + CIKU_GBK(" 条"));
    if (progress.state == run_progress::phase::waiting)
        add(CIKU_GBK("等待 ") + std::to_string(progress.wait_seconds) + CIKU_GBK(" 秒"));
    if (!progress.reason.empty())
        add(CIKU_GBK("最近原因：") + progress.reason);
    return text;
}

std::filesystem::path reason_log_file(const std::filesystem::path& home)
{
    return home / "ciku.log";
}

namespace
{

// Every log of the process is written under one lock, so the lines of two runs never mix and
// a cut never races with a write.
std::mutex& log_mutex()
{
    // Constructed on first use and shared by every reason_log of the process.
    static std::mutex mutex;
    return mutex;
}

std::string log_field(const std::string& gbk)
{
    // Tabs and line breaks become blanks so that a field can never add a column or a line to the
    // log.
    std::string utf8 = gbk_to_utf8(gbk);
    for (char& c : utf8)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return utf8;
}

// Keeps the last cap bytes of the file, from the first whole line among them.
void cut_back(const std::filesystem::path& file, std::uintmax_t size, std::uintmax_t cap)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return;
    // The caller only cuts when size is above cap, so size - cap is positive and the seek lands on
    // the first of the last cap bytes.
    in.seekg(static_cast<std::streamoff>(size - cap));
    std::string tail(static_cast<size_t>(cap), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(cap));
    // gcount trims the buffer when fewer bytes could be read than asked for.
    tail.resize(static_cast<size_t>(in.gcount()));
    in.close();
    // The byte before the kept part decides whether the first kept line is whole.
    const auto line_start = tail.find('\n');
    // Everything up to and including the first newline is dropped; a tail with no newline at all
    // is emptied.
    tail.erase(0, line_start == std::string::npos ? tail.size() : line_start + 1);

    // The tail goes to a sibling ".cut" file that is renamed over the log, so a failed write
    // leaves the log as it was.
    std::filesystem::path temporary = file;
    temporary += ".cut";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return;
        out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
        if (!out.flush())
            return;
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    // When the rename fails, the temporary file is removed and the log stays uncut.
    if (error)
        std::filesystem::remove(temporary, error);
}

} // namespace

reason_log::reason_log(std::filesystem::path file, std::uintmax_t cap)
    : m_file(std::move(file)), m_cap(cap)
{
}

bool reason_log::write(const reason_entry& entry) noexcept
{
    try {
        // The line is built before the lock is taken, so the lock covers only the file work.
        std::string line = gbk_to_utf8(time_to_text(std::nullopt, time_style::dashes));
        line += '\t';
        line += reason_name(entry.code);
        for (const std::string* field :
             {&entry.kind, &entry.site, &entry.subject, &entry.address, &entry.text}) {
            line += '\t';
            line += log_field(*field);
        }
        line += '\n';

        std::lock_guard lock(log_mutex());
        // The file is opened in append mode and closed on each write, so the size check below
        // counts this line, and a cut happens under the same lock as the write.
        std::FILE* out = std::fopen(m_file.c_str(), "ab");
        if (!out)
            return false;
        const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
        const bool closed = std::fclose(out) == 0;
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(m_file, error);
        if (!error && size > m_cap)
            cut_back(m_file, size, m_cap);
        // Only the write and the close decide the result; a failed size query or cut does not make
        // it false.
        return written && closed;
    } catch (...) {
        // Any exception, from conversion, allocation or the file system, becomes false, which
        // keeps the noexcept promise.
        return false;
    }
}

run_report::run_report(run_view& view, const std::filesystem::path& home, std::string kind,
                       std::string site)
    : m_view(view), m_log(home.empty() ? std::filesystem::path() : reason_log_file(home)),
      m_has_log(!home.empty()), m_kind(std::move(kind)), m_site(std::move(site))
{
}

void run_report::set_subject(std::string subject)
{
    m_subject = std::move(subject);
}

void run_report::reason(reason_code code, const std::string& text, const std::string& address)
{
    if (m_has_log)
        m_log.write({code, m_kind, m_site, m_subject, address, text});
    ++m_progress.reasons;
    m_progress.reason = text;
    m_view.report_reason(code, text, address);
    show();
}

void run_report::domain(int i, int n)
{
    m_progress.domain = i;
    m_progress.domains = n;
    // A new domain resets the page figures so that the previous domain's pages are not shown.
    m_progress.page = 0;
    m_progress.pages = 0;
    m_progress.state = run_progress::phase::working;
    show();
}

void run_report::pages(int p, int n)
{
    m_progress.page = p;
    m_progress.pages = n;
    m_progress.state = run_progress::phase::working;
    show();
}

void run_report::row_listed()
{
    ++m_progress.rows;
    show();
}

void run_report::waiting(int seconds)
{
    m_progress.state = run_progress::phase::waiting;
    m_progress.wait_seconds = seconds;
    show();
}

void run_report::working()
{
    m_progress.state = run_progress::phase::working;
    m_progress.wait_seconds = 0;
    show();
}

void run_report::finished(bool stopped)
{
    m_progress.state = stopped ? run_progress::phase::stopped : run_progress::phase::done;
    m_progress.wait_seconds = 0;
    show();
}

void run_report::show()
{
    // The whole progress is sent on every change, not only the part that changed.
    m_view.report_progress(m_progress);
}

} // namespace ciku
