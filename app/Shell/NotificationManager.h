#pragma once

// Turns the records pushed on the signed-in device's channel into desktop notifications, the
// new-message sound and the taskbar's attention request; posts the meeting notifications the meeting
// window asks for; shows the sticky banner of a muted call; opens the conversation, chat room or
// meeting a clicked notification is about; and uploads the log files silently when the service asks
// for them (a pushed ClientLogRequest).
//
// What the manager needs from the rest of the program goes through NotificationManagerHost: the
// navigator, the windows and the application's state, the call in progress, whether this user's
// screen is being shared, the join panel. The desktop itself goes through NotificationBridge
// (posting, with the click coming back to notificationClicked) and a sound player; the program's
// own ones are the desktop notification service with the tray icon's message as fallback, and
// libcanberra with the user's beep as fallback.
//
// One process-wide object (sharedInstance), made by the shell services at launch; tests make their
// own. Main thread
// only. Never logs the texts of messages.

#include "common/Models/Base/DravoModelDelegate.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace kivo {

class AbstractTextConversation;
class AbstractTextMessage;
class ChatRoom;
class ChatRoomMention;
class Clock;
class CustomStickyNotificationController;
class Device;
class Meeting;
class OsxDevice;
class Timer;

inline constexpr const char* kIsBouncingAppIconWhenReceivingMessageOff = "IsBouncingAppIconWhenReceivingMessageOff";
inline constexpr const char* kClientLogRequestComment = "[SUBMITTED SILENTLY IN RESPONSE TO MISSION CONTROL REQUEST]";

class NotificationManagerHost {
public:
    virtual ~NotificationManagerHost() = default;
    // The application is the active one.
    virtual bool isApplicationActive() const { return false; }
    // The main window exists and is the active window.
    virtual bool isMainWindowMain() const { return false; }
    // The navigator's active conversation, or null.
    virtual std::shared_ptr<AbstractTextConversation> activeConversation() const { return nullptr; }
    // The active call is joining, joined or rejoining.
    virtual bool isCallInProgress() const { return false; }
    // A meeting window shares this user's screen.
    virtual bool isSharingScreen() const { return false; }
    // The navigator's tabs for a pushed mention.
    virtual void updateTabsWithMention(const std::shared_ptr<ChatRoomMention>& mention) { (void)mention; }
    virtual void presentJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting, bool forceShow)
    {
        (void)meeting, (void)forceShow;
    }
    virtual void showActiveMeeting() { }
    // The meeting window's chat room, or null without a meeting window.
    virtual std::shared_ptr<ChatRoom> meetingWindowChatRoom() const { return nullptr; }
    // Shows the meeting window with its right panel open.
    virtual void showMeetingWindowRightPanel() { }
    // The conversation (klass "TextConversation") or chat room (klass "ChatRoom") with that id.
    virtual std::shared_ptr<AbstractTextConversation> findConversation(const QString& klass, qint64 modelId) const
    {
        (void)klass, (void)modelId;
        return nullptr;
    }
    // The navigator shows the conversation; the application and its main window come to the front.
    virtual void showConversation(const std::shared_ptr<AbstractTextConversation>& conversation) { (void)conversation; }
    // One informational attention request on the main window (one taskbar flash).
    virtual void requestUserAttention() { }
    virtual void beep() { }
    // Toggles the call's mute state (the meeting window's controls).
    virtual void muteCall() { }
    // The pushed desktop device's push URL components and the settings' relay base URL go to the
    // push client.
    virtual void updatePushClient(const std::shared_ptr<OsxDevice>& device) { (void)device; }
};

class NotificationBridge {
public:
    virtual ~NotificationBridge() = default;
    // `name` is the notification's kind ("New Message", "Meeting Notifications").
    virtual void post(const QString& title, const QString& description, const QString& name,
                      const QVariantMap& context) = 0;
};

class NotificationManager : public QObject, public DravoModelDelegate {
    Q_OBJECT

public:
    // Plays the named sound ("newMessage", "call_waiting") at a volume from 0 to 1; false when it
    // did not play.
    using SoundPlayer = std::function<bool(const QString& name, double volume)>;

    NotificationManager(NotificationManagerHost& host, std::shared_ptr<NotificationBridge> bridge, SoundPlayer sounds,
                        std::shared_ptr<Clock> clock = nullptr);
    ~NotificationManager() override;

    // The program's manager (the shell services make it at launch); null before and in tests.
    static NotificationManager* sharedInstance();
    static void setSharedInstance(NotificationManager* manager);

    // Follows the device's push channel (delegate and subscription); the previous one is left.
    void setDevice(const std::shared_ptr<Device>& device);
    std::shared_ptr<Device> device() const { return m_device; }
    void setSession(const std::shared_ptr<DravoModel>& session) { m_session = session; }

    void presentMeetingNotification(const QString& title, const QString& subtitle);
    void presentMutedNotification(const QString& title, const QString& subtitle);
    void dismissMutedNotification();
    CustomStickyNotificationController* mutedNotification() const { return m_mutedNotification.get(); }
    void presentMeetingChatRoomMessageNotification(const std::shared_ptr<AbstractTextMessage>& message,
                                                   const std::shared_ptr<ChatRoom>& chatRoom);
    void requestAttention(bool withSound);
    bool isSuppressSettingWorking() const;
    bool isBouncing() const { return m_bounceTimer != nullptr; }

    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type) override;
    // A click on a notification, with the context it was posted with.
    void notificationClicked(const QVariant& context);
    // The application became active: the repeated attention requests stop.
    void applicationDidBecomeActive();

private:
    void handleMessage(const std::shared_ptr<AbstractTextMessage>& message, const QString& type);
    void handleMention(const std::shared_ptr<ChatRoomMention>& mention, const QString& type);
    void handleMeeting(const std::shared_ptr<Meeting>& meeting);
    void uploadLogs();
    bool userIsLooking() const;
    void playSound(const QString& name, double volume);
    void didFireBounceTimer();

    NotificationManagerHost& m_host;
    std::shared_ptr<NotificationBridge> m_bridge;
    SoundPlayer m_sounds;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Timer> m_bounceTimer;
    std::shared_ptr<Timer> m_secondBounce;
    std::shared_ptr<Device> m_device;
    std::shared_ptr<DravoModel> m_session;
    std::unique_ptr<CustomStickyNotificationController> m_mutedNotification;
    // Keeps the delegate registration's owner alive while the manager follows a device.
    std::shared_ptr<DravoModelDelegate> m_deviceDelegate;
};

} // namespace kivo
