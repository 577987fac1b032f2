#pragma once

// Runs work on the main thread and returns once it has run: at once when the caller is the main
// thread, else by a synchronous dispatch to the main queue. The caller must not hold anything the
// main thread waits for. Work the main queue can no longer run (the application is gone) is
// dropped with an error in the log.

#include <functional>

namespace kivo {

void runOnMainQueueSync(const std::function<void()>& work);

} // namespace kivo
