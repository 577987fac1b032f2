#pragma once

// An image view that moves its window: a left-button press on it hands the drag to the window
// system (QWindow::startSystemMove), so the window follows the pointer. Main thread only.

#include <QLabel>

namespace kivo {

class MoveWindowImageView : public QLabel {
    Q_OBJECT

public:
    explicit MoveWindowImageView(QWidget* parent = nullptr);

    // A drag that starts here moves the window.
    bool mouseDownCanMoveWindow() const { return true; }

signals:
    // The window system was asked to move the window (answer: whether it took the move).
    void windowMoveStarted(bool started);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace kivo
