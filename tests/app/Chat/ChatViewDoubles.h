/*
 * Lets a chat view run in a test without a real main window. The view reaches the navigator double
 * through the host double, and both append to one QStringList owned by the test, so comparing that
 * list checks calls across the two objects in their order. Queries answer from public fields the
 * test sets, or with a fixed value. Some requests have empty bodies and leave no line, so an empty
 * log does not prove that nothing was called. The log is held by reference and must outlive both
 * doubles.
 */
#pragma once

// Doubles of a chat view's surroundings: a navigator and a host (main window, calls, meeting
// window) that write what they are asked into one log, in order, and answer from their fields;
// and a menu item triggered by its title.

#include "app/Chat/ChatViewHost.h"
#include "app/MainWindow/ConversationNavigator.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/Conversations/AbstractTextConversation.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Meetings/Meeting.h"

#include <QAction>
#include <QMenu>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace kivo::test {

// The name a record gets in the log: "none" for a null pointer, "new" for a record that has no id
// yet, otherwise the id, so room 601 gives "601".
inline QString recordName(const std::shared_ptr<DravoModel>& record)
{
    if (!record)
        return QStringLiteral("none");
    return record->modelId() ? QString::number(*record->modelId()) : QStringLiteral("new");
}

// Triggers the item titled `title` of `menu` as a click does; false when there is none.
inline bool triggerMenuItem(QMenu* menu, const QString& title)
{
    // The text must match exactly, with any mnemonic ampersand or trailing dots. The first match
    // wins, and the items of submenus are not searched.
    for (QAction* action : menu->actions()) {
        if (action->text() == title) {
            action->trigger();
            return true;
        }
    }
    return false;
}

// Its favorites behave like a small real list, so a view that adds a conversation and then asks
// about it gets a consistent answer.
class ChatNavigatorDouble : public ConversationNavigator {
public:
    explicit ChatNavigatorDouble(QStringList& log) : m_log(log) { }

    QWidget* view() override { return nullptr; }
    void setDelegate(ConversationNavigatorDelegate*) override { }
    bool validateMenuItem(const QString&, int) override { return false; }
    bool activeConversationIsOpenRoomOrCurrentUserIsAdmin() override { return false; }
    std::shared_ptr<AbstractTextConversation> activeConversation() override { return active; }
    bool isConversationInFavorites(const std::shared_ptr<AbstractTextConversation>& conversation) override
    {
        // Compares pointers, not ids: another object for the same conversation does not count as a
        // favorite.
        return favorites.contains(conversation);
    }
    bool activeConversationTabsContain(const std::shared_ptr<AbstractTextConversation>&) override { return true; }
    void closeActiveConversation() override { }
    void showConversation(const std::shared_ptr<AbstractTextConversation>&) override { }
    void showConversationForProfiles(const QList<std::shared_ptr<Profile>>&) override { }
    void createNewConversation() override { }
    void activateNextTab() override { }
    void activatePreviousTab() override { }
    void deselectAnyTab() override { }
    void deselectCallTab() override { }
    void reloadTable() override { }
    void performSearch(const QString&, const QString&) override { }

    void replaceNewConversation(const std::shared_ptr<TextConversation>& conversation) override
    {
        m_log << "replaceNewConversation " + recordName(std::static_pointer_cast<DravoModel>(conversation));
    }
    void bubbleConversation(const std::shared_ptr<AbstractTextConversation>& conversation) override
    {
        m_log << "bubbleConversation " + recordName(conversation);
    }
    void addFavoriteConversation(const std::shared_ptr<AbstractTextConversation>& conversation) override
    {
        // Added without a check for duplicates, so adding twice gives two entries and two log
        // lines; removeAll below drops both at once.
        favorites << conversation;
        m_log << "addFavoriteConversation " + recordName(conversation);
    }
    void removeFavoriteConversation(const std::shared_ptr<AbstractTextConversation>& conversation) override
    {
        favorites.removeAll(conversation);
        m_log << "removeFavoriteConversation " + recordName(conversation);
    }
    void showConversationFromSearchResults(const std::shared_ptr<AbstractTextConversation>& conversation) override
    {
        // Kept as well as logged, so a test can inspect the conversation object itself, of which
        // the log holds just the class, the id and the jump target.
        shownFromSearch = conversation;
        // The two-string arg fills %1 and %2 in one pass, and the next fills %3. A conversation
        // without a jump target ends in "at -1". Unlike the other entries, this one needs a
        // non-null conversation.
        m_log << QStringLiteral("showConversationFromSearchResults %1 %2 at %3")
                     .arg(conversation->modelClass().name(), recordName(conversation))
                     .arg(conversation->jumpToId().value_or(-1));
    }
    void userDidClickJoinButtonWithMeeting(const std::shared_ptr<Meeting>& meeting) override
    {
        m_log << "join " + recordName(meeting);
    }
    void roomWasRead(const std::shared_ptr<ChatRoom>& room) override { m_log << "roomWasRead " + recordName(room); }

    std::shared_ptr<AbstractTextConversation> active;
    QList<std::shared_ptr<AbstractTextConversation>> favorites;
    std::shared_ptr<AbstractTextConversation> shownFromSearch;

private:
    QStringList& m_log;
};

// Owns the navigator double and hands out its address, so that pointer is valid only as long as
// the host lives.
class ChatViewHostDouble : public ChatViewHost {
public:
    explicit ChatViewHostDouble(QStringList& log) : m_log(log), navigatorDouble(log) { }

    ConversationNavigator* navigator() override { return &navigatorDouble; }
    bool isCurrentChatView(const ChatView*) override { return isCurrent; }
    // The null check matters while mainWindowWidget is unset: without it a null window would equal
    // the null field and pass as the main window.
    bool isMainWindow(const QWidget* window) override { return window && window == mainWindowWidget; }
    bool isMeetingWindow(const QWidget* window) override { return window && window == meetingWindowWidget; }
    bool isApplicationActive() override { return applicationActive; }
    QWidget* mainWindow() override { return mainWindowWidget; }
    bool mainWindowHasAttachedSheet() override { return hasSheet; }
    void showFeatureDisabledAlert(const QString& text) override { m_log << "featureDisabled " + text; }
    std::shared_ptr<ChatRoom> createdNewRoom() override { return createdRoom; }
    // After this createdNewRoom() answers null, so the new room is offered until the view clears
    // it.
    void clearCreatedNewRoom() override { createdRoom = nullptr; }
    std::optional<qint64> activeCallMeetingId() override { return activeMeetingId; }
    void closeEverything() override { m_log << "closeEverything"; }
    void showJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting) override
    {
        // The meeting must not be null: recordName would accept that, but the attendee count is
        // read from the meeting itself.
        m_log << QStringLiteral("showJoinPanel %1 attendees %2")
                     .arg(recordName(meeting))
                     .arg(meeting->attendees().size());
    }
    void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting) override
    {
        m_log << "joinCall " + recordName(meeting);
    }
    std::shared_ptr<ChatRoom> meetingWindowChatRoom() override { return meetingRoom; }
    bool isMeetingWindowRightPanelCollapsed() override { return rightPanelCollapsed; }
    void updateMeetingChatUnreadCount() override { m_log << "updateMeetingChatUnreadCount"; }

    // The defaults describe a current view in an active application with no sheet attached; a test
    // changes just what its case needs.
    bool isCurrent = true;
    bool applicationActive = true;
    bool hasSheet = false;
    bool rightPanelCollapsed = false;
    // Not owned: the test creates these widgets and keeps them alive while the view may ask for
    // them.
    QWidget* mainWindowWidget = nullptr;
    QWidget* meetingWindowWidget = nullptr;
    std::shared_ptr<ChatRoom> createdRoom;
    std::shared_ptr<ChatRoom> meetingRoom;
    std::optional<qint64> activeMeetingId;

private:
    QStringList& m_log;

public:
    // Public, so a test can set the active conversation or read the favorites directly.
    ChatNavigatorDouble navigatorDouble;
};

} // namespace kivo::test
