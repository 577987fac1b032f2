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

class ConversationNavigator;
class Profile;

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
};

} // namespace kivo
