/*
 * Builds log lines from a caller's time stamp, the thread number, two names and a printf message,
 * and writes them to a stream. log_write_line joins the parts and hands the finished line over in
 * one fwrite; the time functions serve callers that need a stamp for it.
 */
#include "media/audio_client/base/log_format.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

size_t log_time_format_usec(int64_t unix_usec, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    // Floor division, so that instants before 1970 keep a microsecond part in 0..999999.
    int64_t seconds = unix_usec / 1000000;
    int64_t micros = unix_usec % 1000000;
    // For -1 the division gives 0 and -1, which become second -1 and 999999 microseconds.
    if (micros < 0) {
        micros += 1000000;
        seconds -= 1;
    }
    time_t t = static_cast<time_t>(seconds);
    struct tm local { };
    localtime_r(&t, &local);
    size_t n = strftime(buffer, size, "%Y-%m-%d %H:%M:%S", &local);
    // strftime returns 0 when the text does not fit and leaves the buffer undefined, so it is made
    // an empty string.
    if (n == 0) {
        buffer[0] = '\0';
        return 0;
    }
    int m = snprintf(buffer + n, size - n, ".%06ld", static_cast<long>(micros));
    if (m < 0)
        return n;
    // snprintf returns the length it wanted, not what it wrote: with size 24, 19 + 7 = 26 does not
    // fit and 23 is returned.
    return n + static_cast<size_t>(m) < size ? n + static_cast<size_t>(m) : size - 1;
}

int64_t log_time_now_usec()
{
    struct timespec ts { };
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

unsigned log_thread_number()
{
    return static_cast<unsigned>(gettid());
}

std::string log_format_message(const char* format, va_list args)
{
    // vsnprintf uses up the list it is given, so each of the two passes works on its own copy. The
    // first pass also measures the message.
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    // One byte more than the message, for the terminator vsnprintf writes; the resize below drops
    // it.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_copy(copy, args);
    vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    text.resize(static_cast<size_t>(n));
    return text;
}

bool log_ends_with_line_end(const char* text)
{
    size_t length = text ? strlen(text) : 0;
    return length > 0 && text[length - 1] == '\n';
}

void log_write_line(FILE* stream, const char* stamp, const char* name, const char* level_name, const char* format,
                    va_list args)
{
    std::string line = stamp;
    line += " [" + std::to_string(log_thread_number()) + "] ";
    line += name;
    line += ": ";
    line += level_name;
    line += ' ';
    line += log_format_message(format, args);
    if (!log_ends_with_line_end(format))
        line += '\n';
    fwrite(line.data(), 1, line.size(), stream);
    fflush(stream);
}
