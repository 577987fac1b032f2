/*
 * Paints a cell's background from the selection state of the item view around it. Each paint looks
 * the state up again through the parent chain, so the cell stores neither its row nor its
 * selection.
 */
#include "app/Chat/MentionTableCellView.h"

#include "app/UIKit/KivoColors.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QPainter>

namespace kivo {

MentionTableCellView::MentionTableCellView(QWidget* parent) : QWidget(parent) { }

bool MentionTableCellView::isRowSelected() const
{
    // The nearest item view decides, even if it is nested in another one.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto* view = qobject_cast<QAbstractItemView*>(ancestor);
        if (!view)
            continue;
        // mapTo() needs the viewport to be an ancestor of this cell; a cell placed elsewhere in
        // the view, such as in a header, counts as unselected.
        if (!view->selectionModel() || !view->viewport()->isAncestorOf(this))
            return false;
        // The cell's centre, in viewport coordinates, finds the index, so the answer follows the
        // cell when rows move.
        const QModelIndex index = view->indexAt(mapTo(view->viewport(), rect().center()));
        return index.isValid() && view->selectionModel()->isSelected(index);
    }
    return false;
}

QColor MentionTableCellView::backgroundColor(bool selected)
{
    return selected ? KivoColors::grayHighlightedCellBackgroundColor() : QColor(Qt::white);
}

void MentionTableCellView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), backgroundColor(isRowSelected()));
}

} // namespace kivo
