#pragma once

// What the contact list and the two pickers do alike with their table: the rows' model and
// painter on a ContactsTableView, row heights (the heading 24 points, other rows 45), one
// selected row at a time, moving the selection with Up and Down without wrapping and never onto
// the heading, the row under the pointer selected as it moves (hover selection), and a click on a
// row reported through `rowClicked` (never for the heading or for no row).
//
// Main thread only; a child of the table it drives. Logs nothing.

#include <QObject>

namespace kivo {

class ContactCellDelegate;
class ContactListModel;
class ContactsTableView;
struct ContactRow;

class ContactListTable : public QObject {
    Q_OBJECT

public:
    explicit ContactListTable(ContactsTableView* table);

    ContactsTableView* table() const { return m_table; }
    ContactListModel* model() const { return m_model; }
    ContactCellDelegate* cellDelegate() const { return m_delegate; }

    // Replaces the rows; the selection is cleared.
    void setRows(QList<ContactRow> rows);
    int rowCount() const;
    // -1 when none.
    int selectedRow() const;
    // Selects `row` and scrolls it into view; a row outside the list or the heading changes nothing.
    void selectRow(int row);
    void selectNextRow();
    // Never above the first row after the heading.
    void selectPreviousRow();
    void scrollToTop();

signals:
    void rowClicked(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ContactsTableView* m_table;
    ContactListModel* m_model;
    ContactCellDelegate* m_delegate;
    QObject* m_viewport = nullptr;
};

} // namespace kivo
