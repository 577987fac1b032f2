#pragma once

// qlog_logger: the media libraries' shared log sink. Each line goes to a callback when one is
// set, else to standard output as
// "YYYY-mm-dd HH:MM:SS.uuuuuu (thread) [LEVEL] text".

#include <cstdarg>
#include <cstdint>

enum {
    QLOG_LOGGER_TRACE = 1,
    QLOG_LOGGER_DEBUG = 2,
    QLOG_LOGGER_INFO = 3,
    QLOG_LOGGER_WARNING = 4,
    QLOG_LOGGER_ERROR = 5,
    QLOG_LOGGER_FATAL = 6,
};

// Messages are formatted into this many bytes (longer ones are cut).
enum { QLOG_LOGGER_BUFFER_SIZE = 1024 };

using qlog_logger_callback = void (*)(int level, const char* text, void* user_data);

struct qlog_logger {
    void (*vlog)(qlog_logger* logger, int level, const char* format, va_list args)
        __attribute__((format(printf, 3, 0)));
    void (*trace)(qlog_logger* logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void (*debug)(qlog_logger* logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void (*info)(qlog_logger* logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void (*warning)(qlog_logger* logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void (*error)(qlog_logger* logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void (*fatal)(qlog_logger* logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void (*destroy)(qlog_logger* logger);
    void (*set_callback)(qlog_logger* logger, qlog_logger_callback callback, void* user_data);
    qlog_logger_callback callback;
    void* user_data;
};

// A logger without callback in *out: 0; -1 when memory is short (*out is then none).
int qlog_logger_create(qlog_logger** out);
// Hands a line to the logger's vlog; nothing for a null logger.
void qlog_printf(qlog_logger* logger, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// "TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"; "UNKNOWN" for any other level.
const char* qlog_logger_level_name(int level);
// File-sink level 0, 1, 2, 3, 4 -> logger level 0, 2, 3, 4, 5 (others 0).
int qlog_file_logger_level(int file_level);
// Audio-engine level 0, 1 (info), 2 (warning), 3 (error) -> logger level 0, 3, 4, 5 (others 0).
int qlog_logger_level(int engine_level);
