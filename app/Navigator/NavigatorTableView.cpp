#include "app/Navigator/NavigatorTableView.h"

#include "app/Navigator/NavigatorModel.h"
#include "app/Navigator/NavigatorRowDelegate.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

namespace kivo {

NavigatorTableView::NavigatorTableView(QWidget* parent) : QListView(parent)
{
    setMouseTracking(true);
    setSpacing(0);
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDragDropOverwriteMode(false);
    setDefaultDropAction(Qt::MoveAction);
}

int NavigatorTableView::yPositionPastLastRow() const
{
    if (!model() || model()->rowCount() == 0)
        return 0;
    const QRect last = visualRect(model()->index(model()->rowCount() - 1, 0));
    return last.y() + last.height();
}

void NavigatorTableView::setHoveredRow(int row)
{
    if (row == m_hoveredRow)
        return;
    const int old = m_hoveredRow;
    m_hoveredRow = row;
    if (model()) {
        if (old >= 0 && old < model()->rowCount())
            update(model()->index(old, 0));
        if (row >= 0)
            update(model()->index(row, 0));
    }
    emit hoveredRowChanged(row);
}

void NavigatorTableView::hoverAt(const QPoint& position)
{
    m_pointer = position;
    const QModelIndex index = indexAt(position);
    const auto* row = index.isValid() ? index.data(NavigatorModel::RowRole).value<const NavigatorRow*>() : nullptr;
    // Only conversation and meeting rows take the hover; a header under the pointer ends it.
    setHoveredRow(row && !row->index.isHeader() ? index.row() : -1);
    if (m_hoveredRow >= 0)
        update(model()->index(m_hoveredRow, 0)); // the close button follows the pointer
}

void NavigatorTableView::mouseMoveEvent(QMouseEvent* event)
{
    hoverAt(event->position().toPoint());
    QListView::mouseMoveEvent(event);
}

void NavigatorTableView::leaveEvent(QEvent* event)
{
    m_pointer = QPoint(-1, -1);
    setHoveredRow(-1);
    QListView::leaveEvent(event);
}

void NavigatorTableView::mousePressEvent(QMouseEvent* event)
{
    m_pressedOnButton = false;
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    const auto* row = index.isValid() ? index.data(NavigatorModel::RowRole).value<const NavigatorRow*>() : nullptr;
    if (row && event->button() == Qt::LeftButton && !row->index.isHeader()) {
        const QRect rect = visualRect(index);
        if (row->index.section == 1 && NavigatorRowDelegate::joinButtonRect(rect).contains(position)) {
            m_pressedOnButton = true;
            if (joinClicked)
                joinClicked(index.row());
            return;
        }
        if (NavigatorRowDelegate::closeButtonRect(rect).contains(position) && rowHasCloseButton
            && rowHasCloseButton(index.row())) {
            m_pressedOnButton = true;
            if (closeClicked)
                closeClicked(index.row());
            return;
        }
    }
    QListView::mousePressEvent(event);
    if (row && event->button() == Qt::LeftButton && rowClicked)
        rowClicked(index.row());
}

void NavigatorTableView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressedOnButton) {
        m_pressedOnButton = false;
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void NavigatorTableView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    QMenu* menu = index.isValid() && contextMenuForRow ? contextMenuForRow(index.row()) : nullptr;
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace kivo
