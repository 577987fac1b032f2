#pragma once

// A table view that never takes the keyboard focus: clicking its rows selects them while the
// focus stays where it was (in a search field, for example). Main thread only.

#include <QTableView>

namespace kivo {

class ContactsTableView : public QTableView {
    Q_OBJECT

public:
    explicit ContactsTableView(QWidget* parent = nullptr);
};

} // namespace kivo
