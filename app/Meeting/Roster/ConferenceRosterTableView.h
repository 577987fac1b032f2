#pragma once

// The meeting roster's list: a QListView over RosterRowModel painted by RosterRowDelegate, with
// one row object (ConferenceRosterTableCellView) per participant row, kept from reload to reload
// and configured anew each time. The view follows the pointer and drives the row objects: entering,
// moving over and leaving a row (leaving the list reads the side from QCursor::pos(), since a leave
// event carries no position); pressing and releasing over a row's enabled volume button clicks it.
// Other single and double clicks are reported with their place (viewport coordinates); tooltips
// come from the row under the pointer.
//
// No row is selected by clicks. When the application becomes active the row under the pointer is
// selected (painted in the hover colour) and every other row deselected; deselectRow leaves a row
// selected while the pointer is inside it.
//
// Main thread only; made from RosterViewController.ui. Logs nothing.

#include "app/Meeting/Roster/RosterRowModel.h"

#include <QListView>
#include <QPointer>

namespace kivo {

class ConferenceRosterTableCellView;
class ConferenceRosterTableCellViewDelegate;
class RosterHost;
class RosterRowDelegate;

class ConferenceRosterTableView : public QListView {
    Q_OBJECT

public:
    explicit ConferenceRosterTableView(QWidget* parent = nullptr);
    ~ConferenceRosterTableView() override;

    // What the row objects are made with; set before the first reload.
    void setHost(RosterHost* host) { m_host = host; }
    void setCellDelegate(ConferenceRosterTableCellViewDelegate* delegate) { m_cellDelegate = delegate; }

    RosterRowModel* rowModel() const { return m_model; }
    // Shows `rows`, configuring a row object for each participant row.
    void reloadData(const QList<MeetingRosterRow>& rows);
    // The row object of a participant row, or null (group rows, no such row); never makes one.
    ConferenceRosterTableCellView* cellAtRow(int row) const;
    // The row at `point` (viewport coordinates), -1 for none.
    int rowAtPoint(const QPoint& point) const;
    // Every row object now shown, in row order.
    QList<ConferenceRosterTableCellView*> visibleCells() const;

    int selectedRow() const { return m_selectedRow; }
    void selectRow(int row);
    void deselectRow(int row);
    // What happens when the application becomes active (see the class comment).
    void applicationDidBecomeActive();

signals:
    void clickedAt(const QPoint& point);
    void doubleClickedAt(const QPoint& point);

protected:
    bool viewportEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // The row object at `point` with its frame brought up to date; null over a group row or none.
    ConferenceRosterTableCellView* cellAtPoint(const QPoint& point) const;
    void pointerLeft();

    RosterHost* m_host = nullptr;
    ConferenceRosterTableCellViewDelegate* m_cellDelegate = nullptr;
    RosterRowModel* m_model = nullptr;
    RosterRowDelegate* m_delegate = nullptr;
    QList<ConferenceRosterTableCellView*> m_cells; // one per row; null for group rows
    QList<ConferenceRosterTableCellView*> m_spareCells;
    QPointer<ConferenceRosterTableCellView> m_hoveredCell;
    QPointer<ConferenceRosterTableCellView> m_pressedCell;
    int m_selectedRow = -1;
};

} // namespace kivo
