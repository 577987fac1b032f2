#pragma once

// The base of the application's own top-level windows: a window whose capture visibility follows
// the process-wide setting (WindowCaptureVisibility, made in the constructor with the given kind),
// starts in the current state and counts as visible while full screen. Not deleted when closed.
// KivoPanel is the same for panels (tool windows); KivoTransparentWindow is the click-through
// overlay. Windows of other bases take the same follower through
// WindowCaptureVisibility::adoptEveryWindow. Main thread only.

#include "app/UIKit/WindowCaptureRegistry.h"

#include <QWidget>

namespace kivo {

class WindowCaptureVisibility;

class KivoWindow : public QWidget {
    Q_OBJECT

public:
    explicit KivoWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {},
                        WindowCaptureRegistry::Kind kind = WindowCaptureRegistry::Window);

    WindowCaptureVisibility* captureVisibility() const { return m_captureVisibility; }

private:
    WindowCaptureVisibility* m_captureVisibility;
};

class KivoPanel : public QWidget {
    Q_OBJECT

public:
    explicit KivoPanel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    WindowCaptureVisibility* captureVisibility() const { return m_captureVisibility; }

private:
    WindowCaptureVisibility* m_captureVisibility;
};

// A click-through overlay: frameless, translucent, above every other window, never takes the focus
// or a mouse event.
class KivoTransparentWindow : public KivoWindow {
    Q_OBJECT

public:
    explicit KivoTransparentWindow(QWidget* parent = nullptr,
                                   WindowCaptureRegistry::Kind kind = WindowCaptureRegistry::Window);
};

} // namespace kivo
