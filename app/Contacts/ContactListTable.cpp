/*
 * Binds a row model and a cell painter to a table and turns pointer movement, clicks and up/down
 * steps into one selected row. Steps and hovering both go through selectRow(), which refuses the
 * heading and rows outside the list, so callers may pass a computed row unchecked. A row of -1
 * stands for no selection. Clicks are passed on as rowClicked, and what a click does is left to
 * the receiver.
 */
#include "app/Contacts/ContactListTable.h"

#include "app/Contacts/ContactCellDelegate.h"
#include "app/Contacts/ContactListModel.h"
#include "app/UIKit/ContactsTableView.h"

#include <QHeaderView>
#include <QMouseEvent>

namespace kivo {

ContactListTable::ContactListTable(ContactsTableView* table)
    : QObject(table), m_table(table), m_model(new ContactListModel(this)), m_delegate(new ContactCellDelegate(this))
{
    m_table->setModel(m_model);
    m_table->setItemDelegate(m_delegate);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->horizontalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    // Every row is 45 points but the heading, sized on its own: no row is measured.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(ContactListModel::kRowHeight);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setMouseTracking(true);
    m_table->viewport()->setMouseTracking(true);
    m_viewport = m_table->viewport();
    // Mouse events of a scroll area arrive at its viewport, so the filter sits there and not on
    // the table.
    m_viewport->installEventFilter(this);
    connect(m_table, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && !m_model->isHeading(index.row()))
            emit rowClicked(index.row());
    });
}

void ContactListTable::setRows(QList<ContactRow> rows)
{
    m_model->setRows(std::move(rows));
    // Set after the rows are in, because the vertical header can size only a section that exists.
    if (m_model->isHeading(0))
        m_table->setRowHeight(0, ContactListModel::kHeadingHeight);
}

int ContactListTable::rowCount() const
{
    return m_model->rowCount();
}

int ContactListTable::selectedRow() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void ContactListTable::selectRow(int row)
{
    if (row < 0 || row >= rowCount() || m_model->isHeading(row))
        return;
    const QModelIndex index = m_model->index(row);
    m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_table->scrollTo(index);
}

void ContactListTable::selectNextRow()
{
    const int row = selectedRow();
    // On the last of 4 rows, 3 + 1 equals the count and the selection stays.
    if (row + 1 < rowCount())
        selectRow(row + 1);
}

void ContactListTable::selectPreviousRow()
{
    const int first = m_model->isHeading(0) ? 1 : 0;
    const int row = selectedRow();
    // With a heading, first is 1, so row 1 stays put; with no selection, -1 changes nothing
    // either.
    if (row > first)
        selectRow(row - 1);
}

void ContactListTable::scrollToTop()
{
    m_table->scrollToTop();
}

bool ContactListTable::eventFilter(QObject* watched, QEvent* event)
{
    // Compared by the pointer kept: the table may be partly destroyed while its viewport goes.
    if (event->type() == QEvent::MouseMove && watched == m_viewport) {
        const auto* move = static_cast<QMouseEvent*>(event);
        const int row = m_table->rowAt(move->position().toPoint().y());
        // Below the last row rowAt() gives -1. Skipping the row already selected avoids a new
        // selection and scroll for each pixel of movement.
        if (row >= 0 && row != selectedRow())
            selectRow(row);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kivo
