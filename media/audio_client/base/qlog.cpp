/*
 * Turns messages into log lines carrying a microsecond stamp, the instance's name and a level
 * word. The two error helpers that take an instance go through qlog_log to qlog_vlog, where the
 * level test sits; the two print helpers need no instance and write to stderr unfiltered. The
 * setters take no lock, so set an instance up before other threads log through it.
 */
#include "media/audio_client/base/qlog.h"

#include "media/audio_client/base/log_format.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The text of a status as the system describes it.
std::string errorText(int error)
{
    char buffer[256];
    // The GNU form returns the text, which need not lie in buffer; the string copies it before
    // buffer goes away.
    return strerror_r(error, buffer, sizeof buffer);
}

} // namespace

qlog_s* qlog_alloc()
{
    // Until qlog_set_level runs, the zeroed level lets INFO and above through, whereas setting 0
    // there selects QLOG_ERROR.
    return static_cast<qlog_s*>(calloc(1, sizeof(qlog_s)));
}

int qlog_init(qlog_s* log, FILE* file, const char* name, int level)
{
    if (!log)
        return 0;
    qlog_set_file(log, file);
    qlog_set_name(log, name);
    qlog_set_level(log, level);
    return 0;
}

void qlog_set_name(qlog_s* log, const char* name)
{
    if (!log)
        return;
    snprintf(log->name, sizeof log->name, "%s", name ? name : "qlog");
}

void qlog_set_file(qlog_s* log, FILE* file)
{
    if (log)
        log->file = file ? file : stderr;
}

void qlog_set_level(qlog_s* log, int level)
{
    if (log)
        log->level = level == 0 ? QLOG_ERROR : level;
}

int qlog_get_level(const qlog_s* log)
{
    return log ? log->level : 0;
}

const char* qlog_level_name(int level)
{
    switch (level) {
    case QLOG_INFO: return "INFO";
    case QLOG_WARNING: return "WARNING";
    case QLOG_ERROR: return "ERROR";
    default: return "UNKNOWN";
    }
}

void qlog_vlog(qlog_s* log, int level, const char* format, va_list args)
{
    // With the level at 2, INFO (1) is dropped while WARNING (2) and ERROR (3) pass.
    if (!log || !format || level < log->level)
        return;
    char stamp[64];
    log_time_format_usec(log_time_now_usec(), stamp, sizeof stamp);
    log_write_line(log->file ? log->file : stderr, stamp, log->name, qlog_level_name(level), format, args);
}

void qlog_log(qlog_s* log, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    qlog_vlog(log, level, format, args);
    va_end(args);
}

void qlog_free(qlog_s* log)
{
    free(log);
}

void qlog_log_error(qlog_s* log, int error, const char* text, const char* file, int line)
{
    qlog_log(log, QLOG_ERROR, "[%s:%d] %s error %d", file ? file : "", line, text ? text : "", error);
}

void qlog_log_apr_error(qlog_s* log, int error, const char* text, const char* file, int line)
{
    // The temporary string lives until the call returns, so its c_str() stays valid while the line
    // is formatted.
    qlog_log(log, QLOG_ERROR, "[%s:%d] %s error %d: %s", file ? file : "", line, text ? text : "", error,
             errorText(error).c_str());
}

void qlog_print_error(int error, const char* text, const char* file, int line)
{
    fprintf(stderr, "[%s:%d] %s error %d\n", file ? file : "", line, text ? text : "", error);
}

void qlog_print_apr_error(int error, const char* text, const char* file, int line)
{
    fprintf(stderr, "[%s:%d] %s error %d: %s\n", file ? file : "", line, text ? text : "", error,
            errorText(error).c_str());
}
