/*
 * Keeps the recipient list and passes its empty or filled state to the send-button handler after
 * changes made through addContact, removeContact and updateContacts. The handler hears of the
 * state, not of a difference, so it may be called twice with the same value.
 */
#include "app/Contacts/TextConversationToView.h"

#include "common/Models/People/Profile.h"

#include <QDropEvent>

namespace kivo {

TextConversationToView::TextConversationToView(QWidget* parent) : TokenTextField(parent)
{
    setAcceptDrops(false);
    // In a scroll area the viewport is a widget of its own that receives drops, so it is switched
    // off too.
    viewport()->setAcceptDrops(false);
}

void TextConversationToView::addContact(const std::shared_ptr<Profile>& profile)
{
    if (!profile)
        return;
    const bool listed = std::any_of(m_tokensArray.cbegin(), m_tokensArray.cend(),
                                    [&](const std::shared_ptr<Profile>& p) { return p->isEqualTo(profile.get()); });
    if (!listed)
        m_tokensArray.append(profile);
    // Also runs when the person was already listed; only a null profile skips it.
    updateParentSendButton();
}

void TextConversationToView::removeContact(const std::shared_ptr<Profile>& profile)
{
    if (profile)
        m_tokensArray.removeIf([&](const std::shared_ptr<Profile>& p) { return p->isEqualTo(profile.get()); });
    updateParentSendButton();
}

void TextConversationToView::updateContacts(const QList<std::shared_ptr<Profile>>& profiles)
{
    m_tokensArray = profiles;
    updateParentSendButton();
}

void TextConversationToView::updateParentSendButton()
{
    if (m_sendButtonHandler)
        m_sendButtonHandler(*this, !m_tokensArray.isEmpty());
}

void TextConversationToView::dragEnterEvent(QDragEnterEvent* event)
{
    // The base class is not called, so its own drag handling does not run.
    event->ignore();
}

void TextConversationToView::dragMoveEvent(QDragMoveEvent* event)
{
    event->ignore();
}

void TextConversationToView::dropEvent(QDropEvent* event)
{
    event->ignore();
}

} // namespace kivo
