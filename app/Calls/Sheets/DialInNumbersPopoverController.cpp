/*
 * Shows a list of check boxes built from rows that belong to the caller. Only a pointer to the
 * rows is kept, so a change to them appears after the next reloadData(), which builds the boxes
 * anew; without rows the list is empty.
 */
#include "app/Calls/Sheets/DialInNumbersPopoverController.h"

#include "app/UIKit/KivoFonts.h"
#include "common/Models/Meetings/Dialin.h"

#include <QCheckBox>
#include <QListWidget>
#include <QVBoxLayout>

namespace kivo {

DialInNumbersPopoverController::DialInNumbersPopoverController(QWidget* parent)
    : QWidget(parent), m_tableView(new QListWidget(this))
{
    setObjectName(QStringLiteral("popover_dialIns_scheduleMeetingScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_tableView);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setFocusPolicy(Qt::NoFocus);
    m_tableView->setFrameShape(QFrame::NoFrame);
}

void DialInNumbersPopoverController::setDialins(const QList<DialInRow>* dialIns, Action action)
{
    m_dialIns = dialIns;
    m_action = std::move(action);
    reloadData();
}

int DialInNumbersPopoverController::numberOfRows() const
{
    return m_dialIns ? int(m_dialIns->size()) : 0;
}

void DialInNumbersPopoverController::reloadData()
{
    m_tableView->clear();
    for (int row = 0; row < numberOfRows(); ++row) {
        const DialInRow& dialIn = m_dialIns->at(row);
        auto* box = new QCheckBox(dialIn.dialIn ? dialIn.dialIn->dialinDisplayName() : QString());
        box->setFont(KivoFonts::systemFont(13));
        box->setProperty("tag", row);
        box->setChecked(dialIn.isSelected);
        box->setEnabled(true);
        // clicked() comes from the user and not from setChecked(), so rebuilding the list never
        // runs the action.
        connect(box, &QCheckBox::clicked, this, [this, box] {
            if (m_action)
                m_action(box);
        });
        auto* item = new QListWidgetItem(m_tableView);
        // The item has no text of its own to give it a height, so it takes the box's: a box 20
        // high gets a row of 24.
        item->setSizeHint(QSize(0, box->sizeHint().height() + 4));
        m_tableView->setItemWidget(item, box);
    }
}

QCheckBox* DialInNumbersPopoverController::checkBoxForRow(int row) const
{
    // item() gives null for a row outside the list, and so does this method.
    QListWidgetItem* item = m_tableView->item(row);
    return item ? qobject_cast<QCheckBox*>(m_tableView->itemWidget(item)) : nullptr;
}

} // namespace kivo
