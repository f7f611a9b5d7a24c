// The pause that the site B and site C runs make after every result page.
#pragma once

#include <cstdint>
#include <random>
#include <stop_token>

namespace ciku
{

// Waits ms milliseconds, or less when a stop is requested meanwhile (it then returns at once).
// 0 or less returns at once. False when a stop was requested, before or during the wait.
bool pace_delay(int64_t ms, std::stop_token stop);

// The random source and the sleeper of the pauses, injectable so that tests do not sleep.
class pacer
{
public:
    virtual ~pacer() = default;
    // A whole number from low to high, both included, each equally likely. With reseed the
    // generator is first reseeded from the clock.
    virtual int draw_seconds(int low, int high, bool reseed) = 0;
    virtual void pace_delay(int64_t ms, std::stop_token stop) = 0;
};

// The real pacer: a Mersenne twister and ciku::pace_delay. One per run.
class system_pacer final : public pacer
{
public:
    system_pacer();
    int draw_seconds(int low, int high, bool reseed) override;
    void pace_delay(int64_t ms, std::stop_token stop) override;

private:
    std::mt19937 m_generator;
    uint64_t m_reseeds = 0;
};

} // namespace ciku
