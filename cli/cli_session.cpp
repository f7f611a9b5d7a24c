#include "cli/cli_session.h"

#include <pthread.h>

#include <cstdlib>

namespace ciku::cli
{

cli_session::cli_session()
{
    ::signal(SIGPIPE, SIG_IGN);
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_signals, &m_previous_mask);
    m_waiter = std::thread([this] { wait_for_signals(); });
}

cli_session::~cli_session()
{
    // The waiter is woken by a signal of its own and told by m_closing that it is not a stop.
    m_closing = true;
    pthread_kill(m_waiter.native_handle(), SIGTERM);
    m_waiter.join();
    pthread_sigmask(SIG_SETMASK, &m_previous_mask, nullptr);
}

void cli_session::wait_for_signals()
{
    while (true) {
        int signal = 0;
        if (sigwait(&m_signals, &signal) != 0)
            continue;
        if (m_closing)
            return;
        if (m_stopped)
            std::_Exit(130); // asked twice: the user wants out now
        request_stop();
    }
}

void cli_session::on_stop(std::function<void()> stop)
{
    std::lock_guard lock(m_mutex);
    m_stop = std::move(stop);
    if (m_stopped && !m_stop_done && m_stop) {
        m_stop_done = true;
        m_stop();
    }
}

void cli_session::request_stop()
{
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    if (!m_stop_done && m_stop) {
        m_stop_done = true;
        m_stop();
    }
}

} // namespace ciku::cli
