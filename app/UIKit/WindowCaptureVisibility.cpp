/*
 * Each follower joins two inputs in one locked State: events of its window, seen through an event
 * filter, and setting notifications, which reach setType(). Both pass the effective type on to the
 * installed registry. A dynamic property on the window leads back to its follower, which is how
 * attach() avoids making a second one. An application-wide filter attaches followers as windows
 * are shown.
 */
#include "app/UIKit/WindowCaptureVisibility.h"

#include "app/UIKit/KivoAppearanceUtility.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace kivo {

namespace {

const char kFollowerProperty[] = "kivoCaptureVisibility";

// Gives every top-level widget a follower when it is first shown.
class WindowAdopter : public QObject {
public:
    using QObject::QObject;

protected:
    // Returns false throughout, so the event goes on to the widget.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->windowType() != Qt::Desktop)
                WindowCaptureVisibility::attach(widget);
        }
        return false;
    }
};

} // namespace

WindowCaptureVisibility::WindowCaptureVisibility(QWidget* window, WindowCaptureRegistry::Kind kind)
    : QObject(window), m_window(window), m_state(std::make_shared<State>())
{
    m_state->kind = kind;
    // Observe first, then read the setting: a change between the two is then never lost.
    const std::weak_ptr<State> weak = m_state;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    m_reveal = center.addObserverForName(QString::fromLatin1(KivoAppearanceUtility::kRevealAllWindows), nullptr,
                                         nullptr, [weak](const Notification&) {
                                             // The handler holds only a weak pointer: once the
                                             // follower and its state are gone, a late
                                             // notification does nothing.
                                             if (auto state = weak.lock())
                                                 setType(state, 1, true);
                                         });
    m_hide = center.addObserverForName(QString::fromLatin1(KivoAppearanceUtility::kHideAllWindows), nullptr, nullptr,
                                       [weak](const Notification&) {
                                           if (auto state = weak.lock())
                                               setType(state, 0, true);
                                       });
    {
        // The inner scope frees the lock before registerId(), which takes the same non-recursive
        // mutex.
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->type = int(KivoAppearanceUtility::sharedInstance().windowSharingType());
        m_state->fullScreen = window->isFullScreen();
    }
    // Stored as QObject* because of() reads it back as exactly that type.
    window->setProperty(kFollowerProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    window->installEventFilter(this);
    registerId();
}

WindowCaptureVisibility::~WindowCaptureVisibility()
{
    NotificationCenter::defaultCenter().removeObserver(m_reveal);
    NotificationCenter::defaultCenter().removeObserver(m_hide);
    std::lock_guard<std::mutex> hold(m_state->lock);
    if (m_state->windowId != 0)
        if (auto registry = WindowCaptureRegistry::installed())
            registry->remove(m_state->windowId);
    // A notification handler that still holds the state then finds no id and leaves the registry
    // alone.
    m_state->windowId = 0;
}

WindowCaptureVisibility* WindowCaptureVisibility::attach(QWidget* window, WindowCaptureRegistry::Kind kind)
{
    if (!window)
        return nullptr;
    if (WindowCaptureVisibility* existing = of(window))
        return existing;
    return new WindowCaptureVisibility(window, kind);
}

WindowCaptureVisibility* WindowCaptureVisibility::of(const QWidget* window)
{
    if (!window)
        return nullptr;
    return qobject_cast<WindowCaptureVisibility*>(window->property(kFollowerProperty).value<QObject*>());
}

// Calls after the first successful one do nothing; a call before the application object exists
// also does nothing and can be repeated later.
void WindowCaptureVisibility::adoptEveryWindow()
{
    static WindowAdopter* adopter = nullptr;
    if (adopter || !qApp)
        return;
    adopter = new WindowAdopter(qApp);
    qApp->installEventFilter(adopter);
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowType() != Qt::Desktop)
            attach(window);
}

int WindowCaptureVisibility::sharingType() const
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->effective();
}

void WindowCaptureVisibility::setSharingType(int type)
{
    setType(m_state, type, false);
}

// Needs no lock, as the kind is written only in the constructor.
WindowCaptureRegistry::Kind WindowCaptureVisibility::kind() const
{
    return m_state->kind;
}

quint64 WindowCaptureVisibility::windowId() const
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->windowId;
}

// Leaves the current type as it is. The flag is consulted at the next notification and on leaving
// full screen.
void WindowCaptureVisibility::setFollowsSetting(bool follows)
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    m_state->follows = follows;
}

// The type is stored even without a native id, and registerId() passes it on later. In full screen
// a stored 0 is still reported as 1. The registry is called with the lock held, which keeps its
// updates in the order of the state changes; an implementation must not call back into this
// follower.
void WindowCaptureVisibility::setType(const std::shared_ptr<State>& state, int type, bool fromSetting)
{
    std::lock_guard<std::mutex> hold(state->lock);
    if (fromSetting && !state->follows)
        return;
    state->type = type;
    if (state->windowId != 0)
        if (auto registry = WindowCaptureRegistry::installed())
            registry->setSharingType(state->windowId, state->effective());
}

void WindowCaptureVisibility::registerId()
{
    // internalWinId() does not force a native window into being, so the id may still be 0; a later
    // WinIdChange or Show brings the call back here.
    const quint64 id = m_window->internalWinId();
    std::lock_guard<std::mutex> hold(m_state->lock);
    if (id == m_state->windowId)
        return;
    auto registry = WindowCaptureRegistry::installed();
    if (registry && m_state->windowId != 0)
        registry->remove(m_state->windowId);
    // The id is remembered even when no registry is installed, and an unchanged id is not added
    // again, so the registry should be installed before windows appear.
    m_state->windowId = id;
    if (registry && id != 0)
        registry->add(id, m_state->kind, m_state->effective());
}

bool WindowCaptureVisibility::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window)
        return false;
    if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show) {
        registerId();
    } else if (event->type() == QEvent::WindowStateChange) {
        const bool fullScreen = m_window->isFullScreen();
        std::lock_guard<std::mutex> hold(m_state->lock);
        // Minimising and maximising also send this event; only a real change of the full screen
        // state counts. A window that does not follow the setting and has type 0 goes to 1 and
        // back to 0.
        if (fullScreen != m_state->fullScreen) {
            m_state->fullScreen = fullScreen;
            // Back from full screen the window takes the process-wide setting again.
            if (!fullScreen && m_state->follows)
                m_state->type = int(KivoAppearanceUtility::sharedInstance().windowSharingType());
            if (m_state->windowId != 0)
                if (auto registry = WindowCaptureRegistry::installed())
                    registry->setSharingType(m_state->windowId, m_state->effective());
        }
    }
    return false;
}

} // namespace kivo
