#pragma once

// Places to run work: the main thread's event loop, and serial queues that each run their work
// one item at a time, in the order queued, on a thread of their own.
//
// Once-only initialisation needs nothing of ours: std::call_once or a function-local static.

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace kivo {

class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;

    // The main thread's queue: work runs in the event loop of the QCoreApplication's thread.
    static std::shared_ptr<DispatchQueue> main();
    // A new serial queue. When its last reference is dropped the queue still runs the work queued
    // so far, then its thread ends; dropping it never waits.
    static std::shared_ptr<DispatchQueue> createSerial();

    // Queues `work` and returns at once.
    virtual void async(std::function<void()> work) = 0;

    // Runs `work` on the queue and waits for it, answering its result. Called on the queue itself
    // it runs `work` at once. Waiting on a queue that in turn waits on the caller deadlocks, as
    // with any blocking call: main-thread code must not sync onto a queue whose work syncs back.
    // Work the queue can no longer run (the main queue once the application is gone) is dropped
    // with an error in the log; a value-returning call then answers a value-initialised result.
    template <typename Work>
    std::invoke_result_t<Work&> sync(Work&& work);

    // Whether the calling thread is the one running this queue's work.
    virtual bool isCurrent() const = 0;
    // Whether work queued now can still run: false for the main queue once the application is
    // gone (at the process's end), always true for a serial queue.
    virtual bool acceptsWork() const { return true; }

protected:
    // Runs `work` on the queue and waits; answers whether it ran.
    virtual bool runAndWait(const std::function<void()>& work) = 0;
};

template <typename Work>
std::invoke_result_t<Work&> DispatchQueue::sync(Work&& work)
{
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        runAndWait([&work] { work(); });
    } else {
        static_assert(std::is_default_constructible_v<Result>,
                      "sync needs a default-constructible result for work that cannot run");
        std::optional<Result> result;
        runAndWait([&work, &result] { result.emplace(work()); });
        return result ? std::move(*result) : Result{};
    }
}

} // namespace kivo
