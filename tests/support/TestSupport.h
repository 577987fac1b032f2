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

// Runs the main thread's event loop until `done` answers true or `timeout` passes.
// Answers whether `done` became true.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the main thread's event loop for `duration`.
void spinFor(std::chrono::milliseconds duration);

// Runs the main thread's event loop until everything queued so far on the main queue (and the
// main thread's other posted events) has run. Answers false when that took longer than `timeout`.
[[nodiscard]] inline bool drainMainQueue(std::chrono::milliseconds timeout = std::chrono::seconds(5))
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
