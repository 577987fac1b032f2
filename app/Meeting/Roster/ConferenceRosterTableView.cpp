/*
 * Keeps m_cells parallel to the model's rows, one entry per row, and lends those row objects to
 * the delegate for painting and to the mouse handlers for hit testing. reloadData rebuilds that
 * list from reused objects, lays the rows out and then gives each object its frame. Pointer events
 * find their object through cellAtPoint, which refreshes the frame, and go on to it in coordinates
 * relative to the row. The hovered, pressed and selected rows are remembered between events, the
 * first two as QPointers that turn null if the object is deleted.
 */
#include "app/Meeting/Roster/ConferenceRosterTableView.h"

#include "app/Meeting/Roster/ConferenceRosterTableCellView.h"
#include "app/Meeting/Roster/RosterRowDelegate.h"

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

namespace kivo {

ConferenceRosterTableView::ConferenceRosterTableView(QWidget* parent)
    : QListView(parent), m_model(new RosterRowModel(this)), m_delegate(new RosterRowDelegate(this))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    // Qt's own selection is off; the selected row is m_selectedRow, which the delegate asks for
    // through isRowSelected below.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Group rows and participant rows differ in height, so the list must ask for each row's size.
    setUniformItemSizes(false);
    // Without tracking, move events would come only while a button is held, and rows would not
    // notice a plain hover.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    m_delegate->cellAtRow = [this](int row) { return cellAtRow(row); };
    m_delegate->isRowSelected = [this](int row) { return row == m_selectedRow; };
    // Passing this as the context ends the connection together with the view, although qApp lives
    // on.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            applicationDidBecomeActive();
    });
}

ConferenceRosterTableView::~ConferenceRosterTableView()
{
    // The row objects go before the host they refer to.
    qDeleteAll(m_spareCells);
    // Group rows have a null entry, and deleting null does nothing.
    for (ConferenceRosterTableCellView* cell : std::as_const(m_cells))
        delete cell;
}

// With five participant rows shown and three in `rows`, the first three objects are configured
// anew and the other two become spares; a later reload with five takes them back before making a
// new one.
void ConferenceRosterTableView::reloadData(const QList<MeetingRosterRow>& rows)
{
    // Every row object made so far, in row order, taken again for the new participant rows.
    QList<ConferenceRosterTableCellView*> pool;
    for (ConferenceRosterTableCellView* cell : std::as_const(m_cells))
        if (cell)
            pool.append(cell);
    pool.append(m_spareCells);
    m_spareCells.clear();
    // Emptied before the model resets, so a cellAtRow call during the reset finds null and not the
    // object of an old row.
    m_cells.clear();

    m_model->setRows(rows);
    const int width = viewport()->width();
    for (const MeetingRosterRow& row : rows) {
        if (row.isGroupRow()) {
            m_cells.append(nullptr);
            continue;
        }
        ConferenceRosterTableCellView* cell =
            pool.isEmpty() ? new ConferenceRosterTableCellView(m_host, viewport()) : pool.takeFirst();
        cell->setDelegate(m_cellDelegate);
        // A provisional place with the right width; the true one is known only after the layout
        // below.
        cell->setFrame(QRect(0, 0, width, ConferenceRosterTableCellView::kRowHeight));
        cell->configureWithCallParticipation(row.participation);
        m_cells.append(cell);
    }
    for (ConferenceRosterTableCellView* cell : std::as_const(pool)) {
        cell->closePopover();
        m_spareCells.append(cell);
    }
    // The selection is a row number, not a person. It stays on that number after a reload and is
    // dropped here only when the list became too short, as when row 5 was selected and four rows
    // remain.
    if (m_selectedRow >= m_cells.size())
        m_selectedRow = -1;
    // visualRect answers from the layout, so this comes before the frames are read.
    doItemsLayout();
    for (int row = 0; row < m_cells.size(); ++row)
        if (ConferenceRosterTableCellView* cell = m_cells.at(row))
            cell->setFrame(visualRect(m_model->index(row)));
    // A row the pointer has left in the meantime hears so, without a place.
    if (ConferenceRosterTableCellView* hovered = m_hoveredCell.data()) {
        // The hovered object may have become a spare, or may still have a row that now lies
        // elsewhere. The second test relies on the frames set above.
        if (!m_cells.contains(hovered) || !hovered->mouseIsInsideCell()) {
            m_hoveredCell.clear();
            hovered->mouseExited(std::nullopt);
        }
    }
    viewport()->update();
}

// Accepts -1, so a result of rowAtPoint can be passed straight in.
ConferenceRosterTableCellView* ConferenceRosterTableView::cellAtRow(int row) const
{
    return row >= 0 && row < m_cells.size() ? m_cells.at(row) : nullptr;
}

int ConferenceRosterTableView::rowAtPoint(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    return index.isValid() ? index.row() : -1;
}

// A row counts as visible as soon as a part of it is inside the viewport.
QList<ConferenceRosterTableCellView*> ConferenceRosterTableView::visibleCells() const
{
    QList<ConferenceRosterTableCellView*> cells;
    for (int row = 0; row < m_cells.size(); ++row) {
        ConferenceRosterTableCellView* cell = m_cells.at(row);
        if (cell && visualRect(m_model->index(row)).intersects(viewport()->rect()))
            cells.append(cell);
    }
    return cells;
}

ConferenceRosterTableCellView* ConferenceRosterTableView::cellAtPoint(const QPoint& point) const
{
    const int row = rowAtPoint(point);
    ConferenceRosterTableCellView* cell = cellAtRow(row);
    // Scrolling moves a row without telling its object. Callers subtract the frame's corner from
    // the point, so the frame has to be current.
    if (cell)
        cell->setFrame(visualRect(m_model->index(row)));
    return cell;
}

// -1 selects nothing. The row is not checked against the list; a row that does not exist is simply
// never painted.
void ConferenceRosterTableView::selectRow(int row)
{
    if (m_selectedRow == row)
        return;
    m_selectedRow = row;
    viewport()->update();
}

void ConferenceRosterTableView::deselectRow(int row)
{
    if (row != m_selectedRow)
        return;
    ConferenceRosterTableCellView* cell = cellAtRow(row);
    if (cell && cell->mouseIsInsideCell())
        return;
    selectRow(-1);
}

// Rows out of view are passed over, since the pointer cannot be inside them. The frame is set
// before the row is asked about the pointer.
void ConferenceRosterTableView::applicationDidBecomeActive()
{
    const QRect visible = viewport()->rect();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QRect rect = visualRect(m_model->index(row));
        if (!rect.intersects(visible))
            continue;
        ConferenceRosterTableCellView* cell = cellAtRow(row);
        if (!cell)
            continue;
        cell->setFrame(rect);
        if (cell->mouseIsInsideCell())
            selectRow(row);
        else if (m_selectedRow == row)
            selectRow(-1);
    }
}

bool ConferenceRosterTableView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Leave: pointerLeft(); break;
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        ConferenceRosterTableCellView* cell = cellAtPoint(help->pos());
        // Viewport point to row point: with a row frame starting at (0, 60), the point (40, 75)
        // becomes (40, 15).
        const QString text = cell ? cell->toolTipAt(help->pos() - cell->frame().topLeft()) : QString();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport());
        // Answered here, so the base class does not look for a tooltip in the model.
        return true;
    }
    default: break;
    }
    return QListView::viewportEvent(event);
}

void ConferenceRosterTableView::pointerLeft()
{
    ConferenceRosterTableCellView* hovered = m_hoveredCell.data();
    m_hoveredCell.clear();
    // A press still under way is given up, so a later release does not click the button.
    if (m_pressedCell) {
        m_pressedCell->volumeButton()->setPressed(false);
        m_pressedCell.clear();
    }
    if (hovered)
        hovered->mouseExited(viewport()->mapFromGlobal(QCursor::pos()) - hovered->frame().topLeft());
}

void ConferenceRosterTableView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    ConferenceRosterTableCellView* cell = cellAtPoint(point);
    ConferenceRosterTableCellView* hovered = m_hoveredCell.data();
    if (cell != hovered) {
        // Updated before either row is told, and the old row hears of the exit before the new one
        // hears of the entry.
        m_hoveredCell = cell;
        if (hovered)
            hovered->mouseExited(point - hovered->frame().topLeft());
        if (cell)
            cell->mouseEntered();
    }
    if (cell) {
        const QPoint local = point - cell->frame().topLeft();
        cell->mouseMoved(local);
        // Within the pressed row the button's pressed state follows the pointer; mouseReleaseEvent
        // reads that state to decide whether it was a click.
        if (m_pressedCell == cell)
            cell->volumeButton()->setPressed(cell->volumeButton()->frame().contains(local));
    }
    QListView::mouseMoveEvent(event);
}

void ConferenceRosterTableView::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    ConferenceRosterTableCellView* cell = event->button() == Qt::LeftButton ? cellAtPoint(point) : nullptr;
    VolumeIndicatorButton* button = cell ? cell->volumeButton() : nullptr;
    // A hidden or disabled button does not take the press, which then goes to the list like a
    // press elsewhere in the row.
    if (button && !button->isHidden() && button->isEnabled()
        && button->frame().contains(point - cell->frame().topLeft())) {
        m_pressedCell = cell;
        button->setPressed(true);
        return;
    }
    QListView::mousePressEvent(event);
}

void ConferenceRosterTableView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (ConferenceRosterTableCellView* pressed = m_pressedCell.data()) {
        m_pressedCell.clear();
        VolumeIndicatorButton* button = pressed->volumeButton();
        // Read before setPressed(false) wipes it. The button acts only if it was still pressed at
        // release.
        const bool inside = button->isPressed();
        button->setPressed(false);
        if (inside)
            pressed->userClickedMute(button);
        // A release that ends a button press is not also reported as a click on the list.
        return;
    }
    QListView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        emit clickedAt(point);
}

// Qt sends this event in place of the second press, so without the forwarding below the button
// would miss every second click of a quick series.
void ConferenceRosterTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    ConferenceRosterTableCellView* cell = cellAtPoint(point);
    if (cell && cell->indicatorsAreaContainsPoint(point - cell->frame().topLeft())) {
        // A quick second click on the volume button is a second click of the button.
        mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton)
        emit doubleClickedAt(point);
}

} // namespace kivo
