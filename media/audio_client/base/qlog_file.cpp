/*
 * Builds log sinks that carry their own operations as function pointers. Creation fills in the
 * pointers and copies the name; logging drops low levels, stamps the line to the second and hands
 * it to the shared line writer. A sink owns its name but only borrows its stream, so a clone
 * writes to the same stream and either one can be destroyed first.
 */
#include "media/audio_client/base/qlog_file.h"

#include "media/audio_client/base/log_format.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

void fileVlog(qlog_file* sink, int level, const char* format, va_list args)
{
    if (!sink || !format || level < sink->level)
        return;
    time_t now = time(nullptr);
    struct tm local { };
    localtime_r(&now, &local);
    char stamp[64];
    size_t stampLength = strftime(stamp, sizeof stamp, "%F %T", &local);
    // strftime returns 0 and leaves the array undefined when the text does not fit; this then
    // makes the stamp empty.
    stamp[stampLength] = '\0';

    log_write_line(sink->stream ? sink->stream : stderr, stamp, sink->name ? sink->name : "",
                   qlog_file_level_name(level), format, args);
}

void fileLog(qlog_file* sink, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fileVlog(sink, level, format, args);
    va_end(args);
}

void fileDestroy(qlog_file* sink)
{
    if (!sink)
        return;
    free(sink->name);
    free(sink);
}

int fileClone(qlog_file* sink, qlog_file** out)
{
    if (!sink || !out)
        return 1;
    // Passing the name pointer is enough, as qlog_file_create duplicates it.
    qlog_file_params params{sink->name, sink->level, sink->stream};
    return qlog_file_create(out, &params);
}

} // namespace

int qlog_file_create(qlog_file** out, const qlog_file_params* params)
{
    if (!out)
        return 1;
    *out = nullptr;
    if (!params)
        return 1;
    auto* sink = static_cast<qlog_file*>(calloc(1, sizeof(qlog_file)));
    if (!sink)
        return 1;
    sink->name = strdup(params->name ? params->name : "");
    if (!sink->name) {
        // The name is allocated second, so a failure here must release the sink itself.
        free(sink);
        return 1;
    }
    sink->create = qlog_file_create;
    sink->clone = fileClone;
    sink->log = fileLog;
    sink->vlog = fileVlog;
    sink->destroy = fileDestroy;
    sink->level = params->level;
    sink->stream = params->stream ? params->stream : stderr;
    *out = sink;
    return 0;
}

void qlog_printf(qlog_file* sink, int level, const char* format, ...)
{
    if (!sink)
        return;
    va_list args;
    va_start(args, format);
    // Goes through the pointer, so a replaced vlog takes effect here; fileLog calls fileVlog
    // directly.
    sink->vlog(sink, level, format, args);
    va_end(args);
}

const char* qlog_file_level_name(int level)
{
    switch (level) {
    case QLOG_FILE_DEBUG: return "DEBUG";
    case QLOG_FILE_INFO: return "INFO";
    case QLOG_FILE_WARNING: return "WARNING";
    case QLOG_FILE_ERROR: return "ERROR";
    default: return "UNKNOWN";
    }
}
