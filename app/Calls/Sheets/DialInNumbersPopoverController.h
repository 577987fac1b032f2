#pragma once

// The content of the scheduling sheet's dial-in popover: one check box per dial-in row, titled with
// the row's display name, on when the row is selected, carrying the row's index as its "tag"
// property. Clicking a box calls the action with the box; the rows themselves are the sheet's, so
// the sheet changes them and the popover is rebuilt from them with reloadData().
//
// Main thread only. Logs nothing.

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QCheckBox;
class QListWidget;

namespace kivo {

class Dialin;

// One row of the dial-in choice.
struct DialInRow {
    std::shared_ptr<Dialin> dialIn;
    bool isSelected = false;
};

class DialInNumbersPopoverController : public QWidget {
    Q_OBJECT

public:
    using Action = std::function<void(QAbstractButton* sender)>;

    explicit DialInNumbersPopoverController(QWidget* parent = nullptr);

    // The rows to show (the caller keeps them alive while the popover shows) and what a click does.
    void setDialins(const QList<DialInRow>* dialIns, Action action);
    void reloadData();
    int numberOfRows() const;
    // The check box of `row`, or null.
    QCheckBox* checkBoxForRow(int row) const;
    QListWidget* tableView() const { return m_tableView; }

private:
    const QList<DialInRow>* m_dialIns = nullptr;
    Action m_action;
    QListWidget* m_tableView = nullptr;
};

} // namespace kivo
