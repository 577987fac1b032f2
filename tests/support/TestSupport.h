#pragma once

#include "platform/DispatchQueue.h"
#include "tests/support/core/ScopedEnvironment.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

namespace kivo::test {

// How long a wait goes on, unless it names its own bound, before it reports that what it waits
// for never came. A wait ends as soon as its condition holds, so the bound only decides how late a
// lost event is reported. It is wide because the tests run on loaded machines: there the test
// program, its fake services and their relay have been seen to get no processor time for 10 to
// 15 s at a stretch, and an answer a fake service gave right after such a stretch is no fault.
inline constexpr std::chrono::milliseconds kWaitBound = std::chrono::seconds(30);

// Runs the main thread's event loop until `done` answers true or `timeout` passes.
// Answers whether `done` became true.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitBound);

// Runs the main thread's event loop for `duration`.
void spinFor(std::chrono::milliseconds duration);

// Runs the main thread's event loop until everything queued so far on the main queue (and the
// main thread's other posted events) has run. Answers false when that took longer than `timeout`.
[[nodiscard]] inline bool drainMainQueue(std::chrono::milliseconds timeout = kWaitBound)
{
    auto reached = std::make_shared<bool>(false);
    DispatchQueue::main()->async([reached] { *reached = true; });
    return waitUntil([reached] { return *reached; }, timeout);
}

} // namespace kivo::test

// Lets GoogleTest print Qt strings in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '{';
    for (qsizetype i = 0; i < list.size(); ++i)
        *out << (i ? ", \"" : "\"") << list[i].toStdString() << '"';
    *out << '}';
}
