#pragma once

// qlog: a minimal logger that writes formatted lines to a file (standard error by default).
//
// Each line: "YYYY-mm-dd HH:MM:SS.uuuuuu [thread] name: LEVEL message". A line is written when
// its level is at least the instance's level.

#include <cstdarg>
#include <cstdint>
#include <cstdio>

enum {
    QLOG_INFO = 1,
    QLOG_WARNING = 2,
    QLOG_ERROR = 3,
};

enum { QLOG_NAME_MAX = 128 };

struct qlog_s {
    char name[QLOG_NAME_MAX + 1];
    int32_t level;
    FILE* file;
};

// A zeroed instance, or none.
qlog_s* qlog_alloc();
// Level 0 becomes QLOG_ERROR, no name "qlog" (copied, at most 128 characters), no file
// standard error. Returns 0.
int qlog_init(qlog_s* log, FILE* file, const char* name, int level);
void qlog_set_name(qlog_s* log, const char* name);
void qlog_set_file(qlog_s* log, FILE* file);
void qlog_set_level(qlog_s* log, int level);
int qlog_get_level(const qlog_s* log);
void qlog_vlog(qlog_s* log, int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
void qlog_log(qlog_s* log, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Frees the instance; the file is not closed.
void qlog_free(qlog_s* log);

// "[file:line] text error N" at QLOG_ERROR; the error variant adds ": " and the error's text.
void qlog_log_error(qlog_s* log, int error, const char* text, const char* file, int line);
void qlog_log_apr_error(qlog_s* log, int error, const char* text, const char* file, int line);
// The same two forms, followed by a line end, written straight to standard error.
void qlog_print_error(int error, const char* text, const char* file, int line);
void qlog_print_apr_error(int error, const char* text, const char* file, int line);

// "INFO", "WARNING", "ERROR"; "UNKNOWN" for any other level.
const char* qlog_level_name(int level);
