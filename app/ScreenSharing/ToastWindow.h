#pragma once

// Toasts: label windows in the toast style (orange box at 0.8, black bold 18 pt text of the kit's
// face, margin 25, radius 10, no image) that close themselves after their duration. There is at
// most one single toast: a new one closes the current one at once. A multi toast puts one toast
// on every screen (at most 16), centred on it, and replaces the previous multi toast. Each toast's
// timer closes only its own window, so a later toast keeps its whole duration. Closed toasts are
// deleted. Toasts sit below the selection windows and are hidden from capture.
//
// Main thread only (the toaster hands its requests over); the timers run on the clock set here
// (the system clock unless a test sets another).

#include "app/ScreenSharing/LabelWindow.h"
#include "platform/Clock.h"

#include <QList>
#include <QPointer>

#include <memory>

namespace kivo {

class ToastWindow : public LabelWindow {
    Q_OBJECT

public:
    static constexpr int kMaxMultiToasts = 16;

    static LabelStyle toastStyle();
    // A single toast centred on `center` (Qt logical coordinates) for `seconds`.
    static ToastWindow* toastWithMessage(const QString& message, const QPointF& center, double seconds);
    // One toast centred on each screen for `seconds`.
    static void toastMultiWithMessage(const QString& message, double seconds);

    static ToastWindow* currentToast();
    static QList<ToastWindow*> multiToasts();

    static void setClock(std::shared_ptr<Clock> clock);

private:
    ToastWindow(const QString& message, const QPointF& center, int index);
    void closeAfter(double seconds);
};

} // namespace kivo
