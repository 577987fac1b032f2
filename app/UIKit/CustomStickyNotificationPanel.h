#pragma once

// The window of the sticky banner: frameless, above ordinary windows, outside the task bar, never
// the key window (it is shown without activation and refuses focus, so typing goes on in the
// window that had it, even when the banner is clicked), and transparent outside what its
// content paints. Main thread only.

#include <QWidget>

namespace kivo {

class CustomStickyNotificationPanel : public QWidget {
    Q_OBJECT

public:
    explicit CustomStickyNotificationPanel(QWidget* parent = nullptr);

    bool canBecomeKeyWindow() const { return false; }
};

} // namespace kivo
