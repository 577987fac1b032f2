#pragma once

// What the main window asks of the chat view it shows in its content area: the messages of one
// conversation, chat room or search result with the entry field under them. The chat view itself
// comes with its own window code, made through a ChatViewFactory registered with the main window
// (MainWindowController::setChatViewFactory); with none, selecting a conversation leaves the
// content area as it is.
//
// The main window owns the chat view it shows and drops it when the content area switches away;
// the chat view owns its view and its own delegates, which it clears when told to clean up (the
// main window always does that before it drops one). Main thread only.

#include <memory>

class QWidget;

namespace kivo {

class AbstractTextConversation;

class ChatView {
public:
    virtual ~ChatView() = default;

    // The view the content area shows.
    virtual QWidget* view() = 0;
    virtual std::shared_ptr<AbstractTextConversation> conversation() = 0;
    // The entry field of the message being written, and the recipients field of a new conversation.
    virtual QWidget* messageTextView() = 0;
    virtual QWidget* toTextView() = 0;

    // Keeps what the user is writing as the conversation's draft.
    virtual void saveEditingMessage() = 0;
    // Clears the delegates and observers it registered; done before it is dropped.
    virtual void cleanUpDelegatesAndUnregisterNotification() = 0;
    // Takes the room roster out of its view and lets it go.
    virtual void removeRoomRoster() = 0;
    virtual void reloadDataAndScrollToBottom() = 0;
    virtual void updateHeader() = 0;
    virtual void inviteToChatRoom() = 0;
    // Closes the contact picker it may show (before a sign-out).
    virtual void removeContactsController() = 0;
    // Closes the member editor its room roster may show (at sign-out); nothing without one.
    virtual void closeEditMemberWindow() { }
};

class ChatViewFactory {
public:
    // Which chat view a conversation gets.
    enum class Kind {
        TextConversation, // a one-to-one or group conversation
        ChatRoom,
        SearchResults,
        NewConversation, // a new conversation whose recipients can still be edited
    };

    virtual ~ChatViewFactory() = default;
    virtual std::unique_ptr<ChatView> makeChatView(Kind kind,
                                                   const std::shared_ptr<AbstractTextConversation>& conversation) = 0;
};

} // namespace kivo
