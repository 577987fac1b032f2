/*
 * Builds one log line from a record: local time with milliseconds and zone, level tag, thread
 * number and trimmed text. The formatting works on local variables only, while the logger count is
 * an atomic.
 */
#include "common/Utilities/KivoLogFormatter.h"

#include <cstdio>
#include <ctime>

namespace kivo {

namespace {

std::string trimmed(const std::string& text)
{
    static constexpr const char* kBlanks = " \t\n\r\v\f";
    // Only the ends are trimmed: "  hi\n" gives first 2 and last 3, hence "hi", while inner line
    // breaks stay. A text of blanks alone becomes empty.
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

} // namespace

std::string KivoLogFormatter::stringFromDate(std::chrono::system_clock::time_point date) const
{
    const auto sinceEpoch = date.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    // The cast to seconds rounds toward zero, so times before 1970 leave a negative rest. For
    // -1500 ms that is -1 s and -500 ms, corrected to -2 s and 500 ms.
    if (millis < 0) {
        millis += 1000;
        seconds -= std::chrono::seconds(1);
    }
    const std::time_t time = std::time_t(seconds.count());
    std::tm local{};
    localtime_r(&time, &local);
    char stamp[32];
    char zone[8];
    std::strftime(stamp, sizeof stamp, "%m/%d/%Y %H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%03d%s", stamp, int(millis), zone);
    return text;
}

std::string KivoLogFormatter::formatLogMessage(const log::Record& record)
{
    std::string line = stringFromDate(record.time);
    line += ' ';
    line += log::levelTag(record.level);
    line += " (";
    line += std::to_string(record.thread);
    line += "): ";
    line += trimmed(record.message);
    return line;
}

void KivoLogFormatter::didAddToLogger(log::Sink&)
{
    m_atomicLoggerCount.fetch_add(1);
}

void KivoLogFormatter::willRemoveFromLogger(log::Sink&)
{
    m_atomicLoggerCount.fetch_sub(1);
}

} // namespace kivo
