#pragma once

// What the sharing windows need of the window system beyond Qt: whether a compositor runs (a
// client owns the "_NET_WM_CM_S<n>" selection of the X screen; then translucent windows blend
// with the desktop, otherwise the windows shape themselves), and the stacking of the sharing
// windows by level: toasts below the selection windows below the remote pointers, all above every
// other window. When a window of another client is raised or mapped over ours (another
// application coming forward), ours are raised again in level order 0.1 s later and restacked()
// is emitted. Off X11 (the offscreen platform of the tests) the windows are taken as composited,
// and only Qt's own raise orders them. Main thread only; one per process.

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <array>

class QTimer;

namespace kivo {

class SharingDisplay : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    enum Level { Toasts = 0, Selection = 1, Pointers = 2 };

    static SharingDisplay& shared();

    // Whether translucent windows are composited over the desktop (read again at every call).
    bool isComposited() const;
    // Tracks `window` at `level` until it is destroyed.
    void addWindow(QWidget* window, Level level);
    // Raises every visible tracked window, level by level.
    void raiseAll();
    // Whether `windowId` is a tracked window.
    bool isOurs(quint64 windowId) const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void restacked();

private:
    SharingDisplay();
    void watchRoot();

    std::array<QList<QPointer<QWidget>>, 3> m_levels;
    QTimer* m_restack;
    quint32 m_root = 0;
    bool m_consumeRootChildren = false;
};

} // namespace kivo
