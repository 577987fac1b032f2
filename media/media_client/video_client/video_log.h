#pragma once

// video_log: the video client's logging sink. Each message becomes one text line, handed with
// its level to the log function its creator installed: an optional time stamp "[sss:mmm] " on a
// monotonic millisecond clock that starts at the first time-stamped line of the process, the
// level's name, " video_client", for lines forwarded from the kit " file:line", the text and a
// newline. Without a log function nothing is formatted: every logging site asks
// video_client_log_enabled() first (VIDEO_LOG does). The settings are process-wide; a later
// installation replaces an earlier one. Any thread may log.
//
// A line is always one line of a bounded length: a control character streamed into a message
// (a newline, a carriage return, an escape sequence) is written escaped, and a text past
// kVideoLogLineLimit characters is cut, so no text can forge a second line or flood the log. A
// text a peer chose is written through video_log_escaped, which also cuts it to its own bound.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

enum video_log_level {
    VIDEO_LOG_NONE = 0,
    VIDEO_LOG_TRACE = 1,
    VIDEO_LOG_DEBUG = 2,
    VIDEO_LOG_INFO = 3,
    VIDEO_LOG_WARNING = 4,
    VIDEO_LOG_ERROR = 5,
    VIDEO_LOG_FATAL = 6,
};

using video_client_log_function = void (*)(int level, const char* line, void* user_data);

// Installs the log function (none turns logging off).
void video_client_set_log_function(video_client_log_function function, void* user_data);
// Non-zero turns the time-stamp prefix on.
void video_client_set_log_time_stamps(int on);
bool video_client_log_enabled();
// "NONE", "TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"; "NONE" outside 0..6.
const char* video_log_level_name(int level);
// The clock of the time stamps, in milliseconds (a monotonic clock unless replaced); replacing
// it restarts the stamps at the next time-stamped line. Tests set their own.
void video_client_set_log_clock(uint64_t (*now_ms)());
// The calling thread's id as lines show it.
long video_log_thread_id();

// The most characters of a line's text (its time stamp to its last character, without the newline);
// a longer one is cut and ends with "...(N bytes)".
constexpr size_t kVideoLogLineLimit = 32 * 1024;

// A peer's text as a log line shows it: printable ASCII as it is with a backslash doubled, "\n",
// "\r" and "\t", and "\xHH" for every other byte (the other control characters and every byte of
// UTF-8). At most `limit` characters of that form are kept, never half an escape; a cut text ends
// with "...(N bytes)", N its whole length.
std::string video_log_escaped(std::string_view text, size_t limit);

// One line: the text written into stream() is emitted when the message is destroyed.
class CVideoLogMessage {
public:
    explicit CVideoLogMessage(int level, const char* file = nullptr, int line = 0);
    ~CVideoLogMessage();
    CVideoLogMessage(const CVideoLogMessage&) = delete;
    CVideoLogMessage& operator=(const CVideoLogMessage&) = delete;

    std::ostream& stream() { return m_text; }

private:
    int m_level;
    std::ostringstream m_text;
};

// Makes the streamed expression of VIDEO_LOG a void one.
struct CVideoLogVoidify {
    void operator&(std::ostream&) { }
};

// A video client message: " thread=<id> " then what is streamed after the macro; nothing is
// formatted while logging is off.
#define VIDEO_LOG(level)                                                                                               \
    !video_client_log_enabled()                                                                                        \
        ? (void)0                                                                                                      \
        : CVideoLogVoidify() & CVideoLogMessage(level).stream() << " thread=" << video_log_thread_id() << " "
