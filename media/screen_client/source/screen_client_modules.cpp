/*
 * Keeps the process-wide factories and remote-control platform, and supplies plain substitutes for
 * the toaster and the two managers. The installed sets are replaced and read as whole copies under
 * one lock, so a reader gets one complete set and can use it without holding the lock. The
 * substitutes are tables of function pointers: the toaster turns requests into log lines, while
 * the managers ignore notifications and answer requests with -1.
 */
#include "media/screen_client/source/screen_client_modules.h"

#include "media/screen_client/source/remote_control_platform.h"

#include "media/audio_client/base/qlog_logger.h"

#include <mutex>
#include <new>

namespace {

// Guards both globals below.
std::mutex g_lock;
screen_client_modules_s g_modules;
remote_control_platform_s g_platform;

qlog_logger* loggerOf(screen_client_toaster_s* t)
{
    return static_cast<qlog_logger*>(t->data);
}

void logToast(screen_client_toaster_s* t, const char* where, const char* text, int msec)
{
    // An empty text, which asks for the current toast to be closed, writes nothing. The text is an
    // argument to %s, so percent signs in it are printed as they are.
    if (text && *text)
        qlog_printf(loggerOf(t), QLOG_LOGGER_INFO, "toast %s for %d ms: %s", where, msec, text);
}

void toastAt(screen_client_toaster_s* t, int32_t, int32_t, const char* text, int msec)
{
    logToast(t, "at a point", text, msec);
}
void toastOver(screen_client_toaster_s* t, const screen_client_source_s*, const char* text, int msec)
{
    logToast(t, "over the source", text, msec);
}
void toastMain(screen_client_toaster_s* t, const char* text, int msec)
{
    logToast(t, "on the main screen", text, msec);
}
void toastEvery(screen_client_toaster_s* t, const char* text, int msec)
{
    logToast(t, "on every screen", text, msec);
}
// Frees the table alone; the logger in data is borrowed and must outlive the toaster.
void toasterDestroy(screen_client_toaster_s* t)
{
    delete t;
}

void presenterSetGlue(screen_client_presenter_manager_s*, const screen_client_glue_s*) { }
int presenterHandle(screen_client_presenter_manager_s*, uint8_t, const screen_client_remote_control_event*,
                    const screen_client_source_s*)
{
    return -1;
}
void presenterTick(screen_client_presenter_manager_s*, float) { }
int presenterEnd(screen_client_presenter_manager_s*)
{
    return -1;
}
void presenterDestroy(screen_client_presenter_manager_s* m)
{
    delete m;
}

int viewerHandle(screen_client_viewer_manager_s*, uint8_t, const screen_client_remote_control_event*)
{
    return -1;
}
// Refuses at once and leaves the result callback uncalled, so the caller has to go by the return
// value.
int viewerJoin(screen_client_viewer_manager_s*, screen_client_join_result_fn, void*)
{
    return -1;
}
int viewerRefuse(screen_client_viewer_manager_s*)
{
    return -1;
}
void viewerEndControl(screen_client_viewer_manager_s*) { }
void viewerDestroy(screen_client_viewer_manager_s* m)
{
    delete m;
}

} // namespace

void screen_client_modules_install(const screen_client_modules_s& modules)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_modules = modules;
}

screen_client_modules_s screen_client_modules_installed()
{
    // The copy is made while the lock is held; a later install does not alter what the caller
    // received.
    std::lock_guard<std::mutex> hold(g_lock);
    return g_modules;
}

void remote_control_platform_install(const remote_control_platform_s& platform)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_platform = platform;
}

remote_control_platform_s remote_control_platform_installed()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_platform;
}

screen_client_toaster_s* screen_client_log_toaster_create(qlog_logger* logger)
{
    return new (std::nothrow)
        screen_client_toaster_s{toastAt, toastOver, toastMain, toastEvery, toasterDestroy, logger};
}

screen_client_presenter_manager_s* screen_client_idle_presenter_manager_create()
{
    return new (std::nothrow) screen_client_presenter_manager_s{presenterSetGlue, presenterHandle,  presenterTick,
                                                                presenterEnd,     presenterDestroy, nullptr};
}

screen_client_viewer_manager_s* screen_client_idle_viewer_manager_create()
{
    return new (std::nothrow) screen_client_viewer_manager_s{
        // Filled by position, so the order must follow the struct. viewerRefuse serves both
        // cancel_join and leave, and presentation_started keeps its null default.
        viewerHandle, viewerJoin, viewerRefuse, viewerRefuse, viewerEndControl, viewerDestroy, nullptr};
}
