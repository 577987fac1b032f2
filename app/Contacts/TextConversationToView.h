#pragma once

// The "To:" line of a new conversation: a token field that keeps the recipients (tokensArray) and
// tells its send-button handler whether the parent's Send button may be on (true while there is at
// least one recipient). The chat view turns typed names into tokens and keeps the list in step;
// this view only keeps the list. Nothing can be dropped onto it.
//
// Main thread only; owned by its parent widget. The handler is cleared by its owner at teardown.
// Logs nothing.

#include "app/UIKit/TokenTextField.h"

#include <QList>

#include <functional>
#include <memory>

namespace kivo {

class Profile;

class TextConversationToView : public TokenTextField {
    Q_OBJECT

public:
    using SendButtonHandler = std::function<void(TextConversationToView& view, bool enableParentSendButton)>;

    explicit TextConversationToView(QWidget* parent = nullptr);

    const QList<std::shared_ptr<Profile>>& tokensArray() const { return m_tokensArray; }
    // Replaces the list without telling the handler.
    void setTokensArray(const QList<std::shared_ptr<Profile>>& profiles) { m_tokensArray = profiles; }

    void setSendButtonHandler(SendButtonHandler handler) { m_sendButtonHandler = std::move(handler); }

    // Appends the person unless someone with the same id is already listed.
    void addContact(const std::shared_ptr<Profile>& profile);
    // Removes every entry with the person's id.
    void removeContact(const std::shared_ptr<Profile>& profile);
    // The list becomes `profiles` as given (duplicates included).
    void updateContacts(const QList<std::shared_ptr<Profile>>& profiles);
    void updateParentSendButton();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QList<std::shared_ptr<Profile>> m_tokensArray;
    SendButtonHandler m_sendButtonHandler;
};

} // namespace kivo
