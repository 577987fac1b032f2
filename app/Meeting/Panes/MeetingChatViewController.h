#pragma once

// The meeting's chat in the meeting window's right panel: the chat view's meeting form (its
// message list above the entry, moved into this pane's content view under the title "Chat",
// without a close button). The pane follows the room's push channel for its whole life (subscribed
// when made, unsubscribed once when destroyed) and counts the room's new messages that the user
// cannot see: neither the meeting window with its right panel open, nor the main window showing
// this room, is the active window. Each such message raises the room's local unread count, the
// meeting window's badge and, unless "kDoNotNotifyForAllCallEvents" is set, a desktop notification
// through the process's NotificationManager. The menu bar's text-size commands act on its chat.
//
// Destroyed by the meeting window; on the way it leaves the room's delegates and channel, lets the
// chat view go, and closes the attachment window of its meeting window (keyed by that window's
// class name). Main thread only. Logs the room's channel, never message text.

#include "app/Meeting/Window/MeetingWindowPanes.h"

#include <memory>

namespace kivo {

class ChatRoom;
class ChatViewHost;
class DravoModel;
class TextConversationViewController;

class MeetingChatViewController : public MeetingChatPane {
    Q_OBJECT

public:
    // Without a host the chat view and the checks use the main window's.
    explicit MeetingChatViewController(const std::shared_ptr<ChatRoom>& chatRoom,
                                       std::shared_ptr<ChatViewHost> host = nullptr);
    ~MeetingChatViewController() override;

    // Title, the chat view's set-up and its split view moved in, the automation identifiers; in
    // place of the base's set-up.
    void initializeUIElements() override;

    // MeetingChatPane
    qint64 unreadMessageCount() const override;
    std::shared_ptr<ChatRoom> chatRoom() const override { return m_chatRoom; }
    void reloadDataAndScrollToBottom() override;
    void updateMessageTextViewHorizontalSplitViewDividerPosition() override;

    TextConversationViewController* textConversationViewController() const
    {
        return m_textConversationViewController.get();
    }

    // The room's pushed records: counts and announces the new messages the user cannot see.
    void didLoadPushObject(const std::shared_ptr<DravoModel>& model, const std::shared_ptr<DravoModel>& object,
                           const QString& type);

    // The text-size commands ("zoomIn", "zoomOut", "actualSize"), passed to the chat view.
    bool validateMenuItem(const QString& action) const;
    void zoomIn();
    void zoomOut();
    void actualSize();

private:
    class Receiver;

    // Whether the user sees the room now (see the class comment).
    bool isRoomSeen() const;

    std::shared_ptr<ChatRoom> m_chatRoom;
    std::shared_ptr<ChatViewHost> m_host;
    std::unique_ptr<TextConversationViewController> m_textConversationViewController;
    std::shared_ptr<Receiver> m_receiver;
};

} // namespace kivo
