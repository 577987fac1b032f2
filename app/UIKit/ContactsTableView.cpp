/*
 * Builds a table view with its focus policy switched off.
 */
#include "app/UIKit/ContactsTableView.h"

namespace kivo {

ContactsTableView::ContactsTableView(QWidget* parent) : QTableView(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

} // namespace kivo
