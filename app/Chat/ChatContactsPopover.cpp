/*
 * Keeps one contact list and one pop-up in step. list() makes and prepares the list, show() puts
 * it into the popover and sizes it, and a reset of the list's model sizes it again. close() only
 * hides, so both are reused until discardList() drops the list.
 */
#include "app/Chat/ChatContactsPopover.h"

#include "app/Contacts/ContactListModel.h"
#include "app/Contacts/ContactListTable.h"
#include "app/Contacts/ContactsViewController.h"
#include "app/UIKit/KivoPopover.h"

#include <algorithm>

namespace kivo {

ChatContactsPopover::ChatContactsPopover() = default;

ChatContactsPopover::~ChatContactsPopover()
{
    // The list lives in the popover while it was shown, else on its own.
    if (m_list && (!m_popover || m_list->parent() != m_popover))
        delete m_list.data();
    delete m_popover.data();
}

ContactsViewController* ChatContactsPopover::list()
{
    if (!m_list) {
        auto* list = new ContactsViewController(ContactsViewController::Layout::Basic);
        list->setIsMention(false);
        list->setShouldNotLoadContactsFromServer(true);
        // Looks the handler up at the time of the choice, so one set after the list was made is
        // used too.
        list->setSelectionHandler([this](ContactsViewController& from, const std::shared_ptr<Profile>& contact) {
            if (m_choiceHandler)
                m_choiceHandler(from, contact);
        });
        list->load();
        QObject::connect(list->listTable()->model(), &QAbstractItemModel::modelReset, list, [this] { sizeToRows(); });
        m_list = list;
    }
    if (m_preparation)
        m_preparation(*m_list);
    return m_list;
}

void ChatContactsPopover::discardList()
{
    ContactsViewController* list = m_list.data();
    // Cleared before the list goes, so that currentList() no longer matches it and sizeToRows()
    // ignores a late reset of its model.
    m_list = nullptr;
    if (!list)
        return;
    if (m_popover && m_popover->contentWidget() == list)
        m_popover->setContentWidget(nullptr); // deleted later: a choice may still run in it
    else
        list->deleteLater();
}

KivoPopover* ChatContactsPopover::popover() const
{
    return m_popover.data();
}

bool ChatContactsPopover::isShown() const
{
    return m_popover && m_popover->isShown();
}

void ChatContactsPopover::show(QWidget* view, const QRect& rect, Qt::Edge preferredEdge, QWidget* focus)
{
    if (isShown() || !view || !view->window() || !view->isVisible())
        return;
    ContactsViewController* content = list();
    if (!m_popover)
        m_popover = new KivoPopover(KivoPopover::Behavior::ApplicationDefined);
    // Has to come before sizeToRows(), which does nothing until the list is the popover's content.
    m_popover->setContentWidget(content);
    content->listTable()->selectRow(0);
    sizeToRows();
    m_popover->showRelativeToRect(rect, view, preferredEdge);
    if (focus)
        focus->setFocus(Qt::OtherFocusReason);
}

void ChatContactsPopover::close()
{
    if (isShown())
        m_popover->hide();
}

void ChatContactsPopover::sizeToRows()
{
    if (!m_popover || !m_list || m_popover->contentWidget() != m_list)
        return;
    // An empty list still gets the height of one row, and 40 rows get the height of 6.
    const int rows = std::clamp(m_list->listTable()->rowCount(), 1, kMostRowsShown);
    m_popover->setContentSize({kListWidth, rows * ContactListModel::kRowHeight + 2});
}

} // namespace kivo
