/*
 * Collects a message's text while its log site streams into it and delivers it when the temporary
 * LogMessage is destroyed at the end of the statement. The callback, its threshold and the sinks
 * live in one process-wide state that the static methods change under its lock.
 */
#include "media/kit_adaptations/logging.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace rtc {
inline namespace kivo_kit {

namespace {

// The threshold applies to the callback only; each sink is paired with its own minimum. Sinks are
// held as plain pointers and are not deleted here.
struct LogState {
    std::mutex lock;
    LogCallback callback = nullptr;
    void* userData = nullptr;
    LoggingSeverity debugMinimum = LS_INFO;
    std::vector<std::pair<LogSink*, LoggingSeverity>> sinks;
};

// Built on first use, so logging also works from the constructors of other static objects.
LogState& state()
{
    static LogState s;
    return s;
}

std::string systemErrorText(int error)
{
    char buffer[256] = {};
    // The GNU form answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? text : "";
}

} // namespace

LogMessage::LogMessage(const char* file, int line, LoggingSeverity severity, LogErrorContext context, int error)
    : m_file(file ? file : ""), m_line(line), m_severity(severity)
{
    if (context == ERRCTX_NONE)
        return;
    // Error 2 gives [0x00000002], and a negative code shows as its unsigned bit pattern: -1 gives
    // [0xffffffff]. Only the errno context adds the system's text after it.
    char code[24];
    std::snprintf(code, sizeof code, "[0x%08x]", static_cast<unsigned>(error));
    m_extra = code;
    if (context == ERRCTX_ERRNO)
        m_extra += " " + systemErrorText(error);
}

LogMessage::~LogMessage()
{
    if (!m_extra.empty())
        m_text << " : " << m_extra;
    const std::string text = m_text.str();
    LogState& s = state();
    LogCallback callback = nullptr;
    void* userData = nullptr;
    // Receivers are copied out under the lock and called after it is released; the mutex is not
    // recursive, so a sink that logs again would otherwise deadlock.
    std::vector<LogSink*> sinks;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (m_severity >= s.debugMinimum) {
            callback = s.callback;
            userData = s.userData;
        }
        for (const auto& [sink, minimum] : s.sinks)
            if (m_severity >= minimum)
                sinks.push_back(sink);
    }
    if (callback)
        callback(text.c_str(), m_severity, m_file, m_line, userData);
    for (LogSink* sink : sinks)
        sink->OnLogMessage(text);
}

void LogMessage::SetLogCallback(LogCallback callback, void* user_data)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().callback = callback;
    state().userData = callback ? user_data : nullptr;
}

void LogMessage::LogToDebug(LoggingSeverity minimum)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().debugMinimum = minimum;
}

LoggingSeverity LogMessage::GetLogToDebug()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().debugMinimum;
}

// A sink has at most one entry: adding it again only replaces its minimum, so it does not get a
// message twice.
void LogMessage::AddLogToStream(LogSink* sink, LoggingSeverity minimum)
{
    std::lock_guard<std::mutex> guard(state().lock);
    auto& sinks = state().sinks;
    auto found = std::find_if(sinks.begin(), sinks.end(), [sink](const auto& entry) { return entry.first == sink; });
    if (found != sinks.end())
        found->second = minimum;
    else
        sinks.emplace_back(sink, minimum);
}

void LogMessage::RemoveLogToStream(LogSink* sink)
{
    std::lock_guard<std::mutex> guard(state().lock);
    auto& sinks = state().sinks;
    sinks.erase(std::remove_if(sinks.begin(), sinks.end(), [sink](const auto& entry) { return entry.first == sink; }),
                sinks.end());
}

} // namespace kivo_kit
} // namespace rtc
