/*
 * Formats a message once, then gives it either to a callback or, with a stamp, thread number and
 * level word, to standard output. The level entries and qlog_printf all lead to vlog, and no level
 * is filtered out on the way. Two tables translate the levels of the other loggers into this one's
 * numbering. The callback and its user data belong to the caller; destroying the logger frees only
 * the logger.
 */
#include "media/audio_client/base/qlog_logger.h"

#include "media/audio_client/base/log_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void loggerVlog(qlog_logger* logger, int level, const char* format, va_list args)
{
    if (!logger || !format)
        return;
    char text[QLOG_LOGGER_BUFFER_SIZE];
    // The result is the length the whole message would have had, so only its sign is used; the
    // length actually stored is measured below.
    int n = vsnprintf(text, sizeof text, format, args);
    if (n < 0)
        return;
    size_t length = strlen(text);
    // The line end and the new terminator need two bytes, so the longest text that gets one has
    // 1022 characters, filling indexes 1022 and 1023.
    if (length > 0 && text[length - 1] != '\n' && length <= sizeof text - 2) {
        text[length] = '\n';
        text[length + 1] = '\0';
    }
    if (logger->callback) {
        // The callback runs on the logging thread and gets a local buffer, so it must copy any
        // text it wants to keep.
        logger->callback(level, text, logger->user_data);
        return;
    }
    char line[QLOG_LOGGER_BUFFER_SIZE];
    size_t used = log_time_format_usec(log_time_now_usec(), line, sizeof line);
    int m = snprintf(line + used, sizeof line - used, " (%u) [%s] %s", log_thread_number(),
                     qlog_logger_level_name(level), text);
    if (m < 0)
        return;
    // snprintf reports the untruncated length: with used at 26 and m at 1100 the sum is 1126, so
    // 1023 bytes are written, leaving out the terminator.
    used = used + static_cast<size_t>(m) < sizeof line ? used + static_cast<size_t>(m) : sizeof line - 1;
    fwrite(line, 1, used, stdout);
}

// Each variadic entry has to collect its own arguments before it can pass them on, so this
// generates one function per level.
#define QLOG_LOGGER_LEVEL_OPERATION(function, level)                                                                   \
    void function(qlog_logger* logger, const char* format, ...)                                                        \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        loggerVlog(logger, level, format, args);                                                                       \
        va_end(args);                                                                                                  \
    }

QLOG_LOGGER_LEVEL_OPERATION(loggerTrace, QLOG_LOGGER_TRACE)
QLOG_LOGGER_LEVEL_OPERATION(loggerDebug, QLOG_LOGGER_DEBUG)
QLOG_LOGGER_LEVEL_OPERATION(loggerInfo, QLOG_LOGGER_INFO)
QLOG_LOGGER_LEVEL_OPERATION(loggerWarning, QLOG_LOGGER_WARNING)
QLOG_LOGGER_LEVEL_OPERATION(loggerError, QLOG_LOGGER_ERROR)
QLOG_LOGGER_LEVEL_OPERATION(loggerFatal, QLOG_LOGGER_FATAL)

#undef QLOG_LOGGER_LEVEL_OPERATION

void loggerDestroy(qlog_logger* logger)
{
    free(logger);
}

void loggerSetCallback(qlog_logger* logger, qlog_logger_callback callback, void* user_data)
{
    if (!logger)
        return;
    // The two fields are stored separately without a lock, so set them before other threads log. A
    // null callback sends lines back to standard output.
    logger->callback = callback;
    logger->user_data = user_data;
}

} // namespace

int qlog_logger_create(qlog_logger** out)
{
    if (!out)
        return -1;
    auto* logger = static_cast<qlog_logger*>(calloc(1, sizeof(qlog_logger)));
    *out = logger;
    if (!logger)
        return -1;
    logger->vlog = loggerVlog;
    logger->trace = loggerTrace;
    logger->debug = loggerDebug;
    logger->info = loggerInfo;
    logger->warning = loggerWarning;
    logger->error = loggerError;
    logger->fatal = loggerFatal;
    logger->destroy = loggerDestroy;
    logger->set_callback = loggerSetCallback;
    return 0;
}

void qlog_printf(qlog_logger* logger, int level, const char* format, ...)
{
    if (!logger)
        return;
    va_list args;
    va_start(args, format);
    logger->vlog(logger, level, format, args);
    va_end(args);
}

const char* qlog_logger_level_name(int level)
{
    switch (level) {
    case QLOG_LOGGER_TRACE: return "TRACE";
    case QLOG_LOGGER_DEBUG: return "DEBUG";
    case QLOG_LOGGER_INFO: return "INFO";
    case QLOG_LOGGER_WARNING: return "WARNING";
    case QLOG_LOGGER_ERROR: return "ERROR";
    case QLOG_LOGGER_FATAL: return "FATAL";
    default: return "UNKNOWN";
    }
}

int qlog_file_logger_level(int file_level)
{
    // Indexed by file level. The logger has TRACE below DEBUG, so each named level moves up by
    // one: file INFO (2) becomes 3.
    static const int map[] = {0, QLOG_LOGGER_DEBUG, QLOG_LOGGER_INFO, QLOG_LOGGER_WARNING, QLOG_LOGGER_ERROR};
    return file_level >= 0 && file_level <= 4 ? map[file_level] : 0;
}

int qlog_logger_level(int engine_level)
{
    // The engine has neither TRACE nor DEBUG, so its levels move up by two: warning (2) becomes 4.
    static const int map[] = {0, QLOG_LOGGER_INFO, QLOG_LOGGER_WARNING, QLOG_LOGGER_ERROR};
    return engine_level >= 0 && engine_level <= 3 ? map[engine_level] : 0;
}
