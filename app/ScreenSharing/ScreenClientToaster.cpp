/*
 * Fills a table of C-style operations that turn a core's toast requests into ToastWindow calls.
 * Each operation makes its own QString from the caller's text before queuing, then leaves screen
 * lookups and window work to the main thread. Requests at a point or over a source share one path
 * that converts root pixels to logical ones.
 */
#include "app/ScreenSharing/ScreenClientToaster.h"

#include "app/ScreenSharing/SharingCoordinates.h"
#include "app/ScreenSharing/ToastWindow.h"
#include "media/screen_client/source/screen_client_modules.h"
#include "platform/DispatchQueue.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace kivo {

namespace {

QString textOf(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// The conversion waits for the main thread because it reads the screens. Dividing by 1000.0 keeps
// fractions: 2500 becomes 2.5 seconds.
void toastAtRoot(int32_t x, int32_t y, QString text, int msec)
{
    DispatchQueue::main()->async([x, y, text = std::move(text), msec] {
        ToastWindow::toastWithMessage(text, SharingCoordinates::rootToLogical(QPointF(x, y)), msec / 1000.0);
    });
}

void toastAt(screen_client_toaster_s*, int32_t x, int32_t y, const char* text, int msec)
{
    toastAtRoot(x, y, textOf(text), msec);
}

void toastOver(screen_client_toaster_s*, const screen_client_source_s* source, const char* text, int msec)
{
    if (!source)
        return;
    // The middle of the source's edges: left 100, right 500, top 50, bottom 350 give (300, 200).
    toastAtRoot((source->left + source->right) / 2, (source->top + source->bottom) / 2, textOf(text), msec);
}

void toastMainScreen(screen_client_toaster_s*, const char* text, int msec)
{
    // The capture copies the text on the calling thread, so the caller may free its buffer on
    // return.
    DispatchQueue::main()->async([text = textOf(text), msec] {
        QScreen* screen = QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->screen() : nullptr;
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        // Screen geometry is already logical, so no conversion from root pixels is made here.
        ToastWindow::toastWithMessage(text, QRectF(screen->geometry()).center(), msec / 1000.0);
    });
}

void toastEveryScreen(screen_client_toaster_s*, const char* text, int msec)
{
    DispatchQueue::main()->async(
        [text = textOf(text), msec] { ToastWindow::toastMultiWithMessage(text, msec / 1000.0); });
}

void destroy(screen_client_toaster_s* toaster)
{
    delete toaster;
}

} // namespace

screen_client_toaster_s* screen_client_toaster_create()
{
    // The initialisers follow the struct's field order. toastMainScreen and toastEveryScreen have
    // the same signature, so swapping them would still compile. The matching delete is in destroy.
    return new screen_client_toaster_s{toastAt, toastOver, toastMainScreen, toastEveryScreen, destroy, nullptr};
}

} // namespace kivo
