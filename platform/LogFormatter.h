#pragma once

// Turns one log record into the line a file logger writes. A logger calls its formatter for every
// record, on the logger's own writing thread, and tells it when it is attached and detached; one
// formatter may serve several loggers at once, so formatLogMessage must be safe to call from
// several threads.

#include "platform/Log.h"

#include <string>

namespace kivo::log {

class LogFormatter {
public:
    virtual ~LogFormatter() = default;
    // The line for `record`, without the line feed.
    virtual std::string formatLogMessage(const Record& record) = 0;
    virtual void didAddToLogger(Sink& logger) { (void)logger; }
    virtual void willRemoveFromLogger(Sink& logger) { (void)logger; }
};

} // namespace kivo::log
