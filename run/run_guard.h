// The stop state of one run.
//
// A stop is cooperative: request_stop wakes every wait of the run at once (fetches, pauses,
// message boxes hold the token) and, from the moment it returns, no effect of the run happens
// any more. Effects that the run carries out itself (a file write, a library statement) go
// through act(), which checks and acts under one lock, so that none slips through between the
// check and the act. Effects on the window are dropped by the view (see run_view.h).
//
// request_stop may be called from any thread; act() from the run's thread. Keep what runs
// inside act() short: request_stop waits for an effect in progress to finish.
#pragma once

#include <atomic>
#include <mutex>
#include <stop_token>
#include <utility>

namespace ciku
{

class run_guard
{
public:
    std::stop_token token() const noexcept { return m_source.get_token(); }
    // True from the moment a stop is requested (a wait it woke may return before request_stop
    // has finished, and must already see the stop).
    bool stop_requested() const noexcept
    {
        return m_source.stop_requested() || m_stopped.load(std::memory_order_acquire);
    }

    void request_stop()
    {
        m_source.request_stop(); // wakes network waits and pauses at once
        std::lock_guard lock(m_effect);
        m_stopped.store(true, std::memory_order_release);
    }

    // Runs effect unless the run has been stopped; true when it ran.
    template <class F> bool act(F&& effect)
    {
        std::lock_guard lock(m_effect);
        if (stop_requested())
            return false;
        std::forward<F>(effect)();
        return true;
    }

private:
    std::stop_source m_source;
    std::mutex m_effect;
    std::atomic<bool> m_stopped{false};
};

} // namespace ciku
