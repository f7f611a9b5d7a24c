// The signal side of one ciku-cli command: SIGINT and SIGTERM request the run's stop, as the
// stop button does, and decide the exit status.
//
// Construct it first in a command, before any thread starts: it blocks SIGINT and SIGTERM in
// the calling thread (threads started later inherit that) and waits for them on a thread of its
// own with sigwait, so no code runs in a signal handler. SIGPIPE is ignored, so that a closed
// standard output shows as a failed write (cli_view then asks for the stop through
// request_stop). A second signal after the stop ends the process at once with status 130.
//
// on_stop, request_stop and stopped may be called from any thread.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace ciku::cli
{

class cli_session
{
public:
    cli_session();
    ~cli_session();
    cli_session(const cli_session&) = delete;
    cli_session& operator=(const cli_session&) = delete;

    // What a stop does (e.g. run_guard::request_stop, or the stop click of the command's runs).
    // A stop requested before it is set runs it at once. Waits for a stop in progress, so
    // after stop_scope's end the function is never called again.
    void on_stop(std::function<void()> stop);

    // Sets the stop function for the scope's life; clears it at the end.
    class stop_scope
    {
    public:
        stop_scope(cli_session& session, std::function<void()> stop) : m_session(session)
        {
            m_session.on_stop(std::move(stop));
        }
        ~stop_scope() { m_session.on_stop({}); }
        stop_scope(const stop_scope&) = delete;
        stop_scope& operator=(const stop_scope&) = delete;

    private:
        cli_session& m_session;
    };

    // Requests the stop: runs the stop function once. Any thread.
    void request_stop();
    bool stopped() const { return m_stopped.load(); }
    // 130 after a stop, else the status the command gives.
    int exit_status(int status_when_run = 0) const { return stopped() ? 130 : status_when_run; }

private:
    void wait_for_signals();

    sigset_t m_signals{};
    sigset_t m_previous_mask{};
    std::mutex m_mutex;
    std::function<void()> m_stop;
    bool m_stop_done = false;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_closing{false};
    std::thread m_waiter;
};

} // namespace ciku::cli
