#pragma once

// What the main window asks of the conversation navigator in its left pane (searches, calls and
// meetings, chat rooms, favourites and recent conversations, in tabs), and what the navigator tells
// the main window back. The navigator itself comes with its own window code; until one is made
// (MainWindowController::setNavigatorFactory) the left pane shows its "Conversations" label.
//
// The navigator owns its view; the main window puts that view into the left pane and keeps the
// navigator for as long as the window lives. The main window is the navigator's delegate and
// clears that at tear-down, before the navigator goes. Main thread only.

#include "common/Models/Conversations/AbstractTextConversation.h"

#include <QList>
#include <QString>

#include <memory>

class QWidget;

namespace kivo {

class AbstractTextConversation;
class ChatRoom;
class ConversationNavigator;
class Meeting;
class Profile;
class TextConversation;

class ConversationNavigatorDelegate {
public:
    virtual ~ConversationNavigatorDelegate() = default;
    // The user selected a conversation, chat room or search result (null: none).
    virtual void navigatorDidSelectConversation(ConversationNavigator& navigator,
                                                const std::shared_ptr<AbstractTextConversation>& conversation) = 0;
    // The user started a new conversation whose recipients are still to be chosen.
    virtual void navigatorDidCreateNewConversation(ConversationNavigator& navigator,
                                                   const std::shared_ptr<AbstractTextConversation>& conversation) = 0;
};

class ConversationNavigator {
public:
    virtual ~ConversationNavigator() = default;

    // The view the left pane shows.
    virtual QWidget* view() = 0;
    virtual void setDelegate(ConversationNavigatorDelegate* delegate) = 0;

    // Whether a menu item (its action's name and tag) is enabled for what the navigator shows.
    virtual bool validateMenuItem(const QString& action, int tag) = 0;
    // The active conversation is an open chat room, or the user administers it.
    virtual bool activeConversationIsOpenRoomOrCurrentUserIsAdmin() = 0;

    // The conversation of the active tab, or null.
    virtual std::shared_ptr<AbstractTextConversation> activeConversation() = 0;
    virtual bool isConversationInFavorites(const std::shared_ptr<AbstractTextConversation>& conversation) = 0;
    virtual bool activeConversationTabsContain(const std::shared_ptr<AbstractTextConversation>& conversation) = 0;
    virtual void closeActiveConversation() = 0;
    // Closes the tab of `conversation` (a room that was deleted or left). A navigator that keeps
    // tabs of its own answers this; by default only the active conversation can be closed.
    virtual void closeConversation(const std::shared_ptr<AbstractTextConversation>& conversation)
    {
        const std::shared_ptr<AbstractTextConversation> active = activeConversation();
        if (active && conversation && active->isSameModel(conversation.get()))
            closeActiveConversation();
    }

    virtual void showConversation(const std::shared_ptr<AbstractTextConversation>& conversation) = 0;
    virtual void showConversationForProfiles(const QList<std::shared_ptr<Profile>>& profiles) = 0;
    // Starts a new conversation whose recipients are still to be chosen.
    virtual void createNewConversation() = 0;
    virtual void activateNextTab() = 0;
    virtual void activatePreviousTab() = 0;
    virtual void deselectAnyTab() = 0;
    virtual void deselectCallTab() = 0;
    virtual void reloadTable() = 0;
    // Runs a message search for `query` (people and rooms as "from:<id>" and "in:<id>"), shown
    // under `displayString`.
    virtual void performSearch(const QString& query, const QString& displayString) = 0;

    // What the chat view tells the navigator (each does nothing until the navigator takes it up).
    // The new conversation's row now stands for `conversation`, found for the same people.
    virtual void replaceNewConversation(const std::shared_ptr<TextConversation>& conversation) { (void)conversation; }
    // An open tab's placeholder was loaded as the full record.
    virtual void replaceOpenTextConversationWithTextConversation(const std::shared_ptr<TextConversation>& conversation)
    {
        (void)conversation;
    }
    virtual void replaceOpenChatRoomWithChatRoom(const std::shared_ptr<ChatRoom>& room) { (void)room; }
    // Moves the conversation to the front of the recent conversations.
    virtual void bubbleConversation(const std::shared_ptr<AbstractTextConversation>& conversation)
    {
        (void)conversation;
    }
    virtual void addFavoriteConversation(const std::shared_ptr<AbstractTextConversation>& conversation)
    {
        (void)conversation;
    }
    virtual void removeFavoriteConversation(const std::shared_ptr<AbstractTextConversation>& conversation)
    {
        (void)conversation;
    }
    // Opens the conversation of a search hit (its jump target set) in a new chat view.
    virtual void showConversationFromSearchResults(const std::shared_ptr<AbstractTextConversation>& conversation)
    {
        (void)conversation;
    }
    // As if the meeting's join button in the navigator had been clicked.
    virtual void userDidClickJoinButtonWithMeeting(const std::shared_ptr<Meeting>& meeting) { (void)meeting; }
    // A room was read: its row drawn again and the unread badge updated.
    virtual void roomWasRead(const std::shared_ptr<ChatRoom>& room) { (void)room; }
};

} // namespace kivo
