#include "run/pacing.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ciku
{

bool pace_delay(int64_t ms, std::stop_token stop)
{
    if (ms <= 0 || stop.stop_requested())
        return !stop.stop_requested();
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
    return !stop.stop_requested();
}

system_pacer::system_pacer()
    : m_generator(static_cast<std::mt19937::result_type>(
          std::chrono::steady_clock::now().time_since_epoch().count()))
{
}

int system_pacer::draw_seconds(int low, int high, bool reseed)
{
    if (reseed) {
        // The clock plus a count that grows with every reseeding, so that two reseedings within
        // one clock tick still differ.
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        m_generator.seed(static_cast<std::mt19937::result_type>(ticks + ++m_reseeds * 7919));
    }
    std::uniform_int_distribution<int> seconds(low, high);
    return seconds(m_generator);
}

void system_pacer::pace_delay(int64_t ms, std::stop_token stop)
{
    ciku::pace_delay(ms, stop);
}

} // namespace ciku
