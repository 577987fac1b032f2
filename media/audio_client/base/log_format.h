#pragma once

// Formatting shared by the media libraries' log sinks: time stamps, thread numbers, messages.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Writes the local time of a wall-clock instant (microseconds since 1970) as
// "%Y-%m-%d %H:%M:%S.uuuuuu" (microseconds always six digits). Returns the text's length.
size_t log_time_format_usec(int64_t unix_usec, char* buffer, size_t size);
// The wall clock now, in microseconds since 1970.
int64_t log_time_now_usec();
// The calling thread's kernel thread number.
unsigned log_thread_number();
// The message of a printf format and its arguments, of any length.
std::string log_format_message(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// True when the text is not empty and ends with a line feed.
bool log_ends_with_line_end(const char* text);
// Writes one line "<stamp> [<thread>] <name>: <level name> <message>" to the stream and flushes
// it; the line feed is added unless the format ends with one.
void log_write_line(FILE* stream, const char* stamp, const char* name, const char* level_name, const char* format,
                    va_list args) __attribute__((format(printf, 5, 0)));
