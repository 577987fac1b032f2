#pragma once

// Keeps one top-level window's capture visibility: the window's native id and kind go to the
// installed WindowCaptureRegistry (again whenever the id changes, removed with the window), its
// sharing type starts as the process-wide setting of KivoAppearanceUtility and follows
// "kRevealAllWindows" (1) and "kHideAllWindows" (0). While the window is full screen it counts as
// visible (1) whatever the setting; leaving full screen takes the setting's current value again.
//
// The follower is a child of its window and dies with it. attach and the getters run on the main
// thread; the notifications may come from any thread (the queues that post them) and touch only
// the follower's own state and the registry, never the widget. adoptEveryWindow makes every
// top-level window the application shows take a follower, so the application's windows need no
// common base class.

#include "app/UIKit/WindowCaptureRegistry.h"
#include "platform/NotificationCenter.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>

class QWidget;

namespace kivo {

class WindowCaptureVisibility : public QObject {
    Q_OBJECT

public:
    ~WindowCaptureVisibility() override;

    // The follower of `window` (a top-level widget), made at the first call with `kind`.
    static WindowCaptureVisibility* attach(QWidget* window,
                                           WindowCaptureRegistry::Kind kind = WindowCaptureRegistry::Window);
    // The follower of `window`, or null.
    static WindowCaptureVisibility* of(const QWidget* window);
    // From now on every top-level window gets a follower when it is first shown; those shown
    // already get theirs now.
    static void adoptEveryWindow();

    // The sharing type the window has now: 1 while full screen, else the last one set.
    int sharingType() const;
    // Sets the window's own sharing type (0 or 1); any thread.
    void setSharingType(int type);
    // Whether the window follows the process-wide setting (true unless turned off: a window that
    // must stay out of capture whatever the setting, such as a toast).
    void setFollowsSetting(bool follows);
    WindowCaptureRegistry::Kind kind() const;
    // The native id the registry knows the window by (0 before it has one).
    quint64 windowId() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct State {
        std::mutex lock;
        WindowCaptureRegistry::Kind kind = WindowCaptureRegistry::Window;
        quint64 windowId = 0;
        int type = 0;
        bool fullScreen = false;
        bool follows = true;
        int effective() const { return fullScreen ? 1 : type; }
    };

    WindowCaptureVisibility(QWidget* window, WindowCaptureRegistry::Kind kind);
    void registerId();
    static void setType(const std::shared_ptr<State>& state, int type, bool fromSetting);

    QWidget* m_window;
    std::shared_ptr<State> m_state;
    ObserverToken m_reveal;
    ObserverToken m_hide;
};

} // namespace kivo
