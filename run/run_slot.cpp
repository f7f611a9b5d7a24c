/*
 * Runs each body on a thread of its own and keeps every thread until it can be joined. A worker
 * marks its state finished under the mutex and wakes wait_for, calls on_finished, then marks
 * itself exited; start joins exited workers, and the destructor joins them all.
 */
#include "run/run_slot.h"

#include <exception>

namespace ciku
{

run_slot::~run_slot()
{
    // The current run and the workers are taken out under the lock, and the stop and joins happen
    // outside it, because a worker needs m_mutex to finish.
    std::vector<worker> workers;
    std::shared_ptr<worker_state> current;
    {
        std::lock_guard lock(m_mutex);
        current = m_current;
        workers.swap(m_workers);
    }
    if (current)
        current->guard.request_stop();
    for (auto& w : workers)
        if (w.thread.joinable())
            w.thread.join();
}

bool run_slot::start(body work, std::function<void()> on_finished)
{
    std::vector<worker> exited;
    {
        std::lock_guard lock(m_mutex);
        // A finished run or one already asked to stop does not block a new start.
        if (m_current && !m_current->finished && !m_current->guard.stop_requested())
            return false;

        // Workers that have exited are joined here, so they do not pile up.
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            // exited is set only after on_finished has returned, so joining such a worker does not
            // wait.
            if (it->state->exited) {
                exited.push_back(std::move(*it));
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }

        auto state = std::make_shared<worker_state>();
        m_current = state;
        std::thread thread(
            [this, state, work = std::move(work), on_finished = std::move(on_finished)] {
                try {
                    work(state->guard);
                } catch (const std::exception&) {
                    // A run never takes the program down; what it did so far stays.
                }
                {
                    // finished is set under the mutex so that wait_for's predicate sees it, and
                    // only then are the waiters notified.
                    std::lock_guard done(m_mutex);
                    state->finished = true;
                }
                m_finished.notify_all();
                if (on_finished)
                    on_finished();
                std::lock_guard done(m_mutex);
                state->exited = true;
            });
        m_workers.push_back(worker{state, std::move(thread)});
    }
    // Joined after the lock is released, so a worker still finishing is not held up.
    for (auto& w : exited)
        w.thread.join();
    return true;
}

bool run_slot::stop()
{
    std::shared_ptr<worker_state> current;
    {
        std::lock_guard lock(m_mutex);
        current = m_current;
    }
    if (!current)
        return false;
    current->guard.request_stop();
    return true;
}

bool run_slot::running() const
{
    std::lock_guard lock(m_mutex);
    return m_current && !m_current->finished;
}

bool run_slot::busy() const
{
    std::lock_guard lock(m_mutex);
    return m_current && !m_current->finished && !m_current->guard.stop_requested();
}

bool run_slot::wait_for(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    auto state = m_current;
    if (!state)
        return true;
    // The state is taken when the call begins, so a run started meanwhile does not change what is
    // waited for.
    return m_finished.wait_for(lock, timeout, [&] { return state->finished; });
}

} // namespace ciku
