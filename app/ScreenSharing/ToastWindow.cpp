/*
 * Shows short-lived label windows and makes sure each goes away once, whether its time runs out or
 * a newer toast replaces it. The single toast and the multi toasts are kept apart in
 * function-local statics of weak pointers, so showing one kind leaves the other alone. Both ways
 * of ending go through dismiss(), which also takes the window out of those records.
 */
#include "app/ScreenSharing/ToastWindow.h"

#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "platform/Timer.h"

#include <QGuiApplication>
#include <QScreen>

#include <chrono>

namespace kivo {

namespace {

std::shared_ptr<Clock>& toastClock()
{
    static std::shared_ptr<Clock> clock = Clock::system();
    return clock;
}

QPointer<ToastWindow>& singleToast()
{
    static QPointer<ToastWindow> toast;
    return toast;
}

QList<QPointer<ToastWindow>>& multi()
{
    static QList<QPointer<ToastWindow>> toasts;
    return toasts;
}

// Null is accepted because a timer can fire after its toast was replaced and deleted. The records
// are cleared before closing, and deletion waits for the event loop, so code still running on the
// toast can finish.
void dismiss(ToastWindow* toast)
{
    if (!toast)
        return;
    if (singleToast() == toast)
        singleToast() = nullptr;
    multi().removeAll(QPointer<ToastWindow>(toast));
    toast->close();
    toast->deleteLater();
}

} // namespace

ToastWindow::ToastWindow(const QString& message, const QPointF& center, int index)
    : LabelWindow(message, QImage(), center, toastStyle(), SharingDisplay::Toasts)
{
    setAutomationIdentifier(this,
                            index < 0 ? QStringLiteral("window_toast_shareSourceScreen")
                                      : QStringLiteral("window_toast%1_shareSourceScreen").arg(index));
}

LabelStyle ToastWindow::toastStyle()
{
    return LabelStyle{KivoColors::toastBackgroundColor(), KivoColors::toastTextColor(),
                      KivoFonts::helveticaNeueBold(18), 25, 10};
}

void ToastWindow::closeAfter(double seconds)
{
    // Held weakly: a newer toast may have deleted this one before the timer fires, and the
    // callback then does nothing.
    const QPointer<ToastWindow> self = this;
    const auto delay = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
    toastClock()->singleShot(delay, nullptr, [self] { dismiss(self.data()); });
}

ToastWindow* ToastWindow::toastWithMessage(const QString& message, const QPointF& center, double seconds)
{
    dismiss(singleToast().data());
    auto* toast = new ToastWindow(message, center, -1);
    singleToast() = toast;
    toast->show();
    // Comes after show(), since raiseAll() covers visible windows only.
    SharingDisplay::shared().raiseAll();
    toast->closeAfter(seconds);
    return toast;
}

void ToastWindow::toastMultiWithMessage(const QString& message, double seconds)
{
    // Walks a copy, because dismiss() removes entries from the list itself.
    const QList<QPointer<ToastWindow>> previous = multi();
    for (const QPointer<ToastWindow>& toast : previous)
        dismiss(toast.data());
    multi().clear();
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size() && i < kMaxMultiToasts; ++i) {
        // The index goes into the automation identifier: the second screen's toast is
        // "window_toast1_shareSourceScreen".
        auto* toast = new ToastWindow(message, QRectF(screens[i]->geometry()).center(), i);
        multi().append(toast);
        toast->show();
        toast->closeAfter(seconds);
    }
    SharingDisplay::shared().raiseAll();
}

ToastWindow* ToastWindow::currentToast()
{
    return singleToast().data();
}

QList<ToastWindow*> ToastWindow::multiToasts()
{
    QList<ToastWindow*> toasts;
    for (const QPointer<ToastWindow>& toast : multi())
        if (toast)
            toasts.append(toast.data());
    return toasts;
}

// Affects toasts shown from now on, as closeAfter() reads the clock when it starts a timer. Null
// brings the system clock back.
void ToastWindow::setClock(std::shared_ptr<Clock> clock)
{
    toastClock() = clock ? std::move(clock) : Clock::system();
}

} // namespace kivo
