// The queue of domains for the next rank-word run: the collect click and the domain import
// fill it, each rank-word run works through a snapshot taken when its domain loop begins and
// empties it at its end, and the stop button empties it.
//
// Guarded by a mutex: any thread may call any member at once.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ciku
{

class domain_list
{
public:
    void append(std::string domain)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(domain));
    }

    // Runs change on the entries under the lock (the import appends and removes repeats in
    // one step).
    template <class F> void update(F&& change)
    {
        std::lock_guard lock(m_mutex);
        std::forward<F>(change)(m_entries);
    }

    std::vector<std::string> snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

    size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries.size();
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

} // namespace ciku
