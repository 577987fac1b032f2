#pragma once

// The navigator's list view: rows of 24 points without grid or spacing, the row under the pointer
// followed for the hover look (hoveredRow, -1 for none), clicks on a row's painted close and Join
// buttons reported by row, every click on a row reported (the navigator shows the row again while
// a new conversation is being composed), the context menu asked of the navigator, and rooms and
// favourites dragged between rows.
//
// Main thread only; made from the navigator's layout. Logs nothing.

#include <QListView>

#include <functional>

class QMenu;

namespace kivo {

class NavigatorTableView : public QListView {
    Q_OBJECT

public:
    explicit NavigatorTableView(QWidget* parent = nullptr);

    int hoveredRow() const { return m_hoveredRow; }
    // The pointer's last place in the viewport.
    QPoint pointer() const { return m_pointer; }
    // The bottom of the last row; 0 without rows.
    int yPositionPastLastRow() const;

    std::function<bool(int row)> rowHasCloseButton;
    std::function<void(int row)> closeClicked;
    std::function<void(int row)> joinClicked;
    std::function<void(int row)> rowClicked;
    std::function<QMenu*(int row)> contextMenuForRow;

    // Moves the hover to the row at `position` (viewport coordinates), as the pointer does.
    void hoverAt(const QPoint& position);

signals:
    void hoveredRowChanged(int row);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setHoveredRow(int row);

    int m_hoveredRow = -1;
    QPoint m_pointer{-1, -1};
    bool m_pressedOnButton = false;
};

} // namespace kivo
