#pragma once

// The process-wide queue of messages the service refused. A chat view that puts a refused message
// back into its entry hands it here; the queue offers one "Unable to Send Message" alert at a time,
// oldest message first, naming the message by its text (at most 50 characters; a longer text shows
// its first 49 characters and "...", never cutting a character in two) or "Attachment". "Retry
// Send" asks the chat view that shows the message's conversation to resend it: the meeting
// window's when the message failed there and that window still shows its room, else the main
// window's when it shows the conversation, else the navigator opens the conversation first and the
// main window's chat view resends on the next turn of the main loop. "Cancel" only drops the
// message from the queue. Without a signed-in session nothing is queued, and an answer that comes
// after sign-out empties the queue instead of retrying. reset() (sign-out) empties the queue and
// closes an alert on screen without acting on it.
//
// Where the chat views are is told through Routes; the shared instance's reach the main window's
// chat view (when it is a MessageResender) and its navigator, and no meeting window yet. Without
// routes a retry reaches nobody. Main thread only. Logs nothing of message texts.

#include "common/Models/Conversations/AbstractTextMessage.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class AbstractTextConversation;
class KivoAlert;

// The class name a chat view in the meeting window gives its refused messages.
inline constexpr const char* kMeetingWindowControllerClassName = "MeetingWindowController";

// What the queue asks of a chat view.
class MessageResender {
public:
    virtual ~MessageResender() = default;
    virtual std::shared_ptr<AbstractTextConversation> conversation() = 0;
    virtual void retrySendMessage(const std::shared_ptr<AbstractTextMessage>& message) = 0;
};

class AlertManager {
public:
    using MessagePtr = std::shared_ptr<AbstractTextMessage>;

    struct Routes {
        // The chat view of the meeting window's chat pane, when a meeting window is open.
        std::function<MessageResender*()> meetingChatView;
        // The chat view the main window shows, if any.
        std::function<MessageResender*()> mainChatView;
        // Asks the main window's navigator to show the conversation (it builds a new chat view).
        std::function<void(const std::shared_ptr<AbstractTextConversation>&)> showConversation;
    };

    static AlertManager& sharedInstance();

    AlertManager();
    ~AlertManager();
    AlertManager(const AlertManager&) = delete;
    AlertManager& operator=(const AlertManager&) = delete;

    void setRoutes(Routes routes) { m_routes = std::move(routes); }

    void addSendFailedMessageToQueue(const MessagePtr& message);
    // Offers the first message unless an alert is up.
    void showMessageSendFailedAlert();
    // Acts on the answer to the alert of the first message (1 retry, anything else drop) and offers
    // the next one.
    void retrySendMessageAlertDidEndReturnCode(int returnCode);
    void reset();

    const QList<MessagePtr>& sendFailedMessages() const { return m_sendFailedArray; }
    // The alert on screen, or null.
    KivoAlert* alert() const { return m_alert.data(); }

    // How the alert names a message: its content, else "Attachment" when it has one; none when it
    // has neither (not even an empty content). Longer than 50 characters: 49 and "...".
    static std::optional<QString> alertNameForMessage(const AbstractTextMessage& message);
    // The same object, or a saved record with the same id.
    static bool isSameConversation(const std::shared_ptr<AbstractTextConversation>& a,
                                   const std::shared_ptr<AbstractTextConversation>& b);

private:
    void alertDidEnd(KivoAlert* alert, int returnCode);

    QList<MessagePtr> m_sendFailedArray;
    QPointer<KivoAlert> m_alert;
    Routes m_routes;
};

} // namespace kivo
