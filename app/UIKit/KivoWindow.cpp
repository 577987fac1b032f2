/*
 * Constructs the top-level window bases, each of which attaches its own WindowCaptureVisibility
 * follower; the transparent overlay gets its follower through KivoWindow.
 */
#include "app/UIKit/KivoWindow.h"

#include "app/UIKit/WindowCaptureVisibility.h"

namespace kivo {

// Qt::Window is added to the caller's flags so that the widget stays a separate window even when
// it has a parent.
KivoWindow::KivoWindow(QWidget* parent, Qt::WindowFlags flags, WindowCaptureRegistry::Kind kind)
    : QWidget(parent, flags | Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_captureVisibility = WindowCaptureVisibility::attach(this, kind);
}

KivoPanel::KivoPanel(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags | Qt::Tool)
{
    m_captureVisibility = WindowCaptureVisibility::attach(this);
}

KivoTransparentWindow::KivoTransparentWindow(QWidget* parent, WindowCaptureRegistry::Kind kind)
    : KivoWindow(parent,
                 Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint
                     | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus,
                 kind)
{
    // The window flags passed above deal with the window system; these attributes cover Qt's own
    // painting, mouse delivery and activation.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(false);
}

} // namespace kivo
