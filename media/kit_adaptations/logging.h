#pragma once

// The kit's log messages. A message's text is only what its log site wrote (no time stamp, no
// thread id, no file-and-line prefix); the source file and line travel beside it. When the message
// is finished (its destructor), a registered callback gets it first, when its severity is at least
// the debug threshold, then every stream sink whose own minimum it reaches. Nothing is ever
// written to standard error.
//
// Threads: any thread may log; registration of the callback, the threshold and the sinks is
// guarded by one process-wide lock, and the callback and sinks run on the logging thread with that
// lock not held (a sink may log again). Log sites of the kit never write SRTP keys or ICE
// passwords.

#include <sstream>
#include <string>

namespace rtc {
inline namespace kivo_kit {

enum LoggingSeverity {
    LS_SENSITIVE = 0,
    LS_VERBOSE = 1,
    LS_INFO = 2,
    LS_WARNING = 3,
    LS_ERROR = 4,
};

enum LogErrorContext {
    ERRCTX_NONE = 0,
    ERRCTX_ERRNO = 1, // the system's error kind: the code is an errno value
    ERRCTX_HRESULT = 2,
    ERRCTX_OSSTATUS = 3,
};

// The process-wide callback: (text, severity, source file path, line number, user data).
using LogCallback = void (*)(const char* text, int severity, const char* file, int line, void* user_data);

// A stream sink: gets the finished text of every message at or above its minimum severity.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void OnLogMessage(const std::string& /*message*/) { }
};

class LogMessage {
public:
    LogMessage(const char* file, int line, LoggingSeverity severity, LogErrorContext context = ERRCTX_NONE,
               int error = 0);
    ~LogMessage();
    LogMessage(const LogMessage&) = delete;
    LogMessage& operator=(const LogMessage&) = delete;

    std::ostream& stream() { return m_text; }

    // One callback for the process (none at start); a null callback removes it.
    static void SetLogCallback(LogCallback callback, void* user_data);
    // The severity from which messages reach the callback (LS_INFO at start).
    static void LogToDebug(LoggingSeverity minimum);
    static LoggingSeverity GetLogToDebug();
    static void AddLogToStream(LogSink* sink, LoggingSeverity minimum);
    static void RemoveLogToStream(LogSink* sink);

private:
    const char* m_file;
    int m_line;
    LoggingSeverity m_severity;
    std::string m_extra;
    std::ostringstream m_text;
};

// Turns a LogMessage's stream expression into a statement.
class LogMessageVoidify {
public:
    void operator&(std::ostream&) { }
};

} // namespace kivo_kit
} // namespace rtc

#define RTC_LOG(sev) rtc::LogMessageVoidify() & rtc::LogMessage(__FILE__, __LINE__, rtc::sev).stream()
#define RTC_LOG_ERRNO(sev, err)                                                                                        \
    rtc::LogMessageVoidify() & rtc::LogMessage(__FILE__, __LINE__, rtc::sev, rtc::ERRCTX_ERRNO, err).stream()
