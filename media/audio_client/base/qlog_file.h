#pragma once

// qlog_file: a log sink that writes to a file stream (standard error by default).
//
// Each line: "YYYY-mm-dd HH:MM:SS [thread] name: LEVEL message". Lines below the sink's level
// are dropped.

#include <cstdarg>
#include <cstdint>
#include <cstdio>

enum {
    QLOG_FILE_DEBUG = 1,
    QLOG_FILE_INFO = 2,
    QLOG_FILE_WARNING = 3,
    QLOG_FILE_ERROR = 4,
};

struct qlog_file_params {
    const char* name;
    int32_t level;
    FILE* stream; // none: standard error
};

struct qlog_file {
    int (*create)(qlog_file** out, const qlog_file_params* params);
    // A new sink with the same name, level and stream: 0, or 1 when it could not be made.
    int (*clone)(qlog_file* sink, qlog_file** out);
    void (*log)(qlog_file* sink, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void (*vlog)(qlog_file* sink, int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
    // Frees the name and the sink; the stream is not closed.
    void (*destroy)(qlog_file* sink);
    int32_t level;
    char* name;
    FILE* stream;
};

// 1 when out or the parameters are none or memory is short; else 0 with the sink in *out.
int qlog_file_create(qlog_file** out, const qlog_file_params* params);
// Hands a line to the sink's vlog; nothing for a null sink.
void qlog_printf(qlog_file* sink, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// "DEBUG", "INFO", "WARNING", "ERROR"; "UNKNOWN" for any other level.
const char* qlog_file_level_name(int level);
