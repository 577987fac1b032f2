#pragma once

// A hover button with a single-click and a double-click block. Pressing only logs "Mouse Down":
// the button neither highlights nor sends its action. A release that ends a single click runs the
// single-click block after the desktop's double-click interval, unless a double click follows in
// time (which then cancels it); the release that ends a double click runs the double-click block
// at once. Without a double-click block, a double click leaves the first click's single-click
// block to run once. Third and further clicks of a sequence do nothing. Main thread only.

#include "app/UIKit/HoverButton.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace kivo {

class DoubleClickButton : public HoverButton {
    Q_OBJECT

public:
    explicit DoubleClickButton(QWidget* parent = nullptr);

    std::function<void()> singleClickedBlock() const { return m_singleClickedBlock; }
    void setSingleClickedBlock(std::function<void()> block) { m_singleClickedBlock = std::move(block); }
    std::function<void()> doubleClickedBlock() const { return m_doubleClickedBlock; }
    void setDoubleClickedBlock(std::function<void()> block) { m_doubleClickedBlock = std::move(block); }

    // Run the blocks (when set).
    void sigleClicked();
    void doubleClicked();

    // The clicks of the sequence the last press belongs to (1 for a single click).
    int clickCount() const { return m_clickCount; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void mouseDown(QMouseEvent* event);
    void cancelPendingSingleClicks();

    std::function<void()> m_singleClickedBlock;
    std::function<void()> m_doubleClickedBlock;
    int m_clickCount = 0;
    quint64 m_lastPressTime = 0;
    QPoint m_lastPressPosition;
    QList<QPointer<QTimer>> m_pendingSingleClicks;
};

} // namespace kivo
