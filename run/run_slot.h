// One kind of run (the rank-word run, the Baidu run, the library query): the worker most
// recently started for it, and the rule that only one run of the kind works at a time.
//
// start, stop and running are called from one controlling thread (the window thread, or the
// command line's main thread); the run's body runs on a worker thread of its own. A stopped
// run may still be winding down when the next one starts: its guard drops all its effects, so
// the two never interfere. The destructor stops the current run and waits for every worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "run/run_guard.h"

namespace ciku
{

class run_slot
{
public:
    using body = std::function<void(run_guard& guard)>;

    run_slot() = default;
    ~run_slot();
    run_slot(const run_slot&) = delete;
    run_slot& operator=(const run_slot&) = delete;

    // Starts work on a new worker with a fresh guard, unless a run of this slot is working
    // and has not been asked to stop; false (and nothing started) in that case. on_finished,
    // when given, is called on the worker after work has returned; it must not wait for the
    // controlling thread (post to it instead).
    bool start(body work, std::function<void()> on_finished = {});
    // Asks the current run to stop and returns at once; false when no run was ever started.
    bool stop();
    // True while the most recent run's body has not returned.
    bool running() const;
    // True while the most recent run is working and has not been asked to stop.
    bool busy() const;
    // Waits until the most recent run's body has returned; false on time-out.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    struct worker_state {
        run_guard guard;
        bool finished = false; // the body has returned
        bool exited = false;   // on_finished has returned too: joining is immediate
    };
    struct worker {
        std::shared_ptr<worker_state> state;
        std::thread thread;
    };

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_finished;
    std::shared_ptr<worker_state> m_current;
    std::vector<worker> m_workers;
};

} // namespace ciku
