#pragma once

// Any number of delegates of one interface, each called on a queue of its own. Delegates are held
// weakly: one that is gone is skipped and dropped from the list.

#include "platform/DispatchQueue.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kivo {

template <typename T>
class MulticastDelegate {
public:
    // Adds `delegate`, to be called on `queue` (the main queue when null). An absent delegate and
    // one already registered are ignored.
    void addDelegate(const std::shared_ptr<T>& delegate, std::shared_ptr<DispatchQueue> queue = nullptr)
    {
        if (!delegate)
            return;
        std::lock_guard lock(m_mutex);
        pruneLocked();
        for (const Entry& entry : m_entries)
            if (isSame(entry, delegate))
                return;
        m_entries.push_back({delegate, queue ? std::move(queue) : DispatchQueue::main()});
    }

    void removeDelegate(const std::shared_ptr<T>& delegate)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries,
                      [&](const Entry& entry) { return entry.delegate.expired() || isSame(entry, delegate); });
    }

    void removeAllDelegates()
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }

    // The number of registered delegates that still exist.
    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        std::size_t live = 0;
        for (const Entry& entry : m_entries)
            live += entry.delegate.expired() ? 0 : 1;
        return live;
    }

    // Queues `call` on each registered delegate's queue, and returns at once. A delegate that is gone
    // by the time its queue runs the call is skipped.
    void invoke(const std::function<void(T&)>& call)
    {
        std::vector<Entry> targets;
        {
            std::lock_guard lock(m_mutex);
            pruneLocked();
            targets = m_entries;
        }
        for (Entry& target : targets) {
            target.queue->async([delegate = std::move(target.delegate), call] {
                if (const std::shared_ptr<T> live = delegate.lock())
                    call(*live);
            });
        }
    }

private:
    struct Entry {
        std::weak_ptr<T> delegate;
        std::shared_ptr<DispatchQueue> queue;
    };

    // Compares by ownership, without taking a strong reference under the lock: the last one
    // released there would run the delegate's destructor, which may well come back here.
    static bool isSame(const Entry& entry, const std::shared_ptr<T>& delegate)
    {
        return !entry.delegate.owner_before(delegate) && !delegate.owner_before(entry.delegate);
    }

    void pruneLocked()
    {
        std::erase_if(m_entries, [](const Entry& entry) { return entry.delegate.expired(); });
    }

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace kivo
