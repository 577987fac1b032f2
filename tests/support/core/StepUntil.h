#pragma once

// Bounded waits for tests that must act while they wait: runs a step (service a transport, play a
// frame, pump a peer) again and again until a condition holds or a time bound on the steady clock
// has passed. The bound is real time, never a count of steps, so that a fast build does not run
// out of steps before another thread has done its part and a loaded machine is given the time it
// needs. Single-threaded: the step and the condition run on the caller's thread.

#include <chrono>

namespace kivo::test {

// Runs `step` until `done()` holds or `timeout` has passed; answers `done()`. The condition is
// checked before the first step and after each one.
template <typename Step, typename Done>
bool stepUntil(Step&& step, Done&& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        step();
    }
    return true;
}

} // namespace kivo::test
