#pragma once

// The line format of the application log:
//
//     05/01/2024 10:22:33.123+0200 [INFO] (4242): the message
//
// the record's time in the local time zone ("MM/dd/yyyy HH:mm:ss.SSSZ"), its level tag, the
// writer's thread number and its text with blanks and line breaks trimmed at both ends.
//
// Safe from any thread and from several loggers at once: dates are formatted without shared state.
// Keeps count of the loggers it is attached to.

#include "platform/LogFormatter.h"

#include <atomic>
#include <chrono>
#include <string>

namespace kivo {

class KivoLogFormatter : public log::LogFormatter {
public:
    std::string formatLogMessage(const log::Record& record) override;
    // "MM/dd/yyyy HH:mm:ss.SSSZ" in the local time zone, the zone as "+hhmm".
    std::string stringFromDate(std::chrono::system_clock::time_point date) const;

    void didAddToLogger(log::Sink& logger) override;
    void willRemoveFromLogger(log::Sink& logger) override;
    int atomicLoggerCount() const { return m_atomicLoggerCount.load(); }

private:
    std::atomic<int> m_atomicLoggerCount{0};
};

} // namespace kivo
