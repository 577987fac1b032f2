/*
 * Sorts the records that arrive through the followed device's delegate by their type and turns
 * them into notifications, sounds, attention requests, a join panel, a log upload or a push client
 * update. The state kept is small: one device, at most one muted-call banner, and two timers that
 * repeat the attention request until the application becomes active. A posted notification carries
 * a map with a klass and, except for meetings, a modelId; notificationClicked gets that map back
 * and picks from it what the host shows. Windows, calls and screen sharing are asked of the host
 * at the moment of use and not cached.
 */
#include "app/Shell/NotificationManager.h"

#include "app/UIKit/CustomStickyNotificationController.h"
#include "app/UIKit/Localization.h"
#include "common/Categories/Emojize.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/ClientLogRequest.h"
#include "common/Models/Account/Device.h"
#include "common/Models/Account/Feedback.h"
#include "common/Models/Account/OsxDevice.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomMention.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "common/Models/Conversations/AbstractTextConversation.h"
#include "common/Models/Conversations/AbstractTextMessage.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Services/AppLogger.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"

namespace kivo {

namespace {

constexpr const char* kNewMessage = "New Message";
constexpr const char* kMeetingNotifications = "Meeting Notifications";

// The device's delegate registration is weak; this forwarder is what the manager keeps alive.
class DeviceForwarder : public DravoModelDelegate {
public:
    explicit DeviceForwarder(NotificationManager* manager) : m_manager(manager) { }
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type) override
    {
        // The forwarder is shared, so it can still be held elsewhere when the manager is gone; the
        // QPointer is null by then and the push is dropped.
        if (m_manager)
            m_manager->didLoadPushObject(model, object, type);
    }

private:
    QPointer<NotificationManager> m_manager;
};

// A null message or a missing profile gives an empty string, and the notification is then posted
// with an empty title.
QString senderName(const std::shared_ptr<AbstractTextMessage>& message)
{
    const std::shared_ptr<Profile> profile = message ? message->profile() : nullptr;
    return profile ? profile->fullName() : QString();
}

// Builds the map that notificationClicked reads. A record that is null or has no id gives modelId
// 0, so the key is present and numeric and the click still gets as far as the lookup.
QVariantMap clickContext(const char* klass, const std::shared_ptr<DravoModel>& record)
{
    const std::optional<qint64> id = record ? record->modelId() : std::nullopt;
    return {{QStringLiteral("klass"), QString::fromLatin1(klass)}, {QStringLiteral("modelId"), id.value_or(0)}};
}

// A QPointer, so sharedInstance() answers null once the manager is destroyed, even if nobody
// cleared it.
QPointer<NotificationManager> g_sharedInstance;

} // namespace

NotificationManager* NotificationManager::sharedInstance()
{
    return g_sharedInstance.data();
}

void NotificationManager::setSharedInstance(NotificationManager* manager)
{
    g_sharedInstance = manager;
}

// Keeps a reference to the host, which must outlive the manager. Nothing is called on the host
// here, so a host still under construction can pass itself. The bridge must not be null; a null
// clock means the system clock, and an empty player makes playSound beep.
NotificationManager::NotificationManager(NotificationManagerHost& host, std::shared_ptr<NotificationBridge> bridge,
                                         SoundPlayer sounds, std::shared_ptr<Clock> clock)
    : m_host(host), m_bridge(std::move(bridge)), m_sounds(std::move(sounds)),
      m_clock(clock ? std::move(clock) : Clock::system()), m_deviceDelegate(std::make_shared<DeviceForwarder>(this))
{
}

NotificationManager::~NotificationManager()
{
    // Both timers' callbacks capture this, so they are cancelled before the manager goes.
    if (m_bounceTimer)
        m_bounceTimer->cancel();
    if (m_secondBounce)
        m_secondBounce->cancel();
    if (m_device)
        m_device->removeDelegate(m_deviceDelegate);
}

void NotificationManager::setDevice(const std::shared_ptr<Device>& device)
{
    // Setting the same device again must not add the delegate or subscribe a second time.
    if (device == m_device)
        return;
    // The old device is left before the new one is stored, so its pushes stop even when the new
    // device is null.
    if (m_device)
        m_device->removeDelegate(m_deviceDelegate);
    m_device = device;
    if (!m_device)
        return;
    m_device->addDelegate(m_deviceDelegate);
    m_device->subscribe();
}

bool NotificationManager::isSuppressSettingWorking() const
{
    return m_host.isSharingScreen()
        && UserDefaults::standardUserDefaults().boolForKey(
            localizedUserDefaultsKey(kSuppressAllNotificationsWhileScreenSharingKey));
}

bool NotificationManager::userIsLooking() const
{
    // An active application with another of its windows in front does not count as looking.
    return m_host.isApplicationActive() && m_host.isMainWindowMain();
}

void NotificationManager::presentMeetingNotification(const QString& title, const QString& subtitle)
{
    if (isSuppressSettingWorking())
        return;
    m_bridge->post(title, subtitle, applicationString(kMeetingNotifications),
                   {{QStringLiteral("klass"), QStringLiteral("Meeting")}});
}

void NotificationManager::presentMutedNotification(const QString& title, const QString& subtitle)
{
    // Keeps the banner single: an earlier one is closed before the new one takes its place.
    dismissMutedNotification();
    m_mutedNotification = std::make_unique<CustomStickyNotificationController>(
        title, subtitle, applicationString("Close"), applicationString("Unmute"),
        [this] { dismissMutedNotification(); },
        [this] {
            // The host call is a toggle, so it unmutes only because the banner stands for a call
            // that is muted.
            m_host.muteCall();
            dismissMutedNotification();
        });
    m_mutedNotification->showWindow();
}

void NotificationManager::dismissMutedNotification()
{
    // A banner's own button may end it: it goes once control has left its handler.
    if (std::unique_ptr<CustomStickyNotificationController> banner = std::move(m_mutedNotification)) {
        // The move has already emptied m_mutedNotification, so a dismiss that comes back in while
        // the window closes finds nothing and returns.
        banner->close();
        banner.release()->deleteLater();
    }
}

void NotificationManager::presentMeetingChatRoomMessageNotification(const std::shared_ptr<AbstractTextMessage>& message,
                                                                    const std::shared_ptr<ChatRoom>& chatRoom)
{
    if (!message)
        return;
    m_bridge->post(senderName(message), message->content(), applicationString(kNewMessage),
                   clickContext("MeetingChatRoom", chatRoom));
}

// The first cast that fits decides, and an object of another type is ignored. The push type
// matters to messages and mentions only; a noisy meeting is handled whatever its type.
void NotificationManager::didLoadPushObject(const ModelPtr&, const ModelPtr& object, const QString& type)
{
    if (const auto message = std::dynamic_pointer_cast<AbstractTextMessage>(object)) {
        handleMessage(message, type);
    } else if (const auto mention = std::dynamic_pointer_cast<ChatRoomMention>(object)) {
        handleMention(mention, type);
    } else if (const auto meeting = std::dynamic_pointer_cast<Meeting>(object)) {
        if (meeting->isNoisy())
            handleMeeting(meeting);
    } else if (std::dynamic_pointer_cast<ClientLogRequest>(object)) {
        uploadLogs();
    } else if (const auto device = std::dynamic_pointer_cast<OsxDevice>(object)) {
        m_host.updatePushClient(device);
    }
}

void NotificationManager::handleMessage(const std::shared_ptr<AbstractTextMessage>& message, const QString& type)
{
    // Only a noisy, newly created message from someone else goes on; a later change to the same
    // message is not announced again.
    if (message->isOutgoing() || type != QLatin1String("create") || !message->isNoisy())
        return;
    const std::shared_ptr<AbstractTextConversation> conversation = message->conversation();
    std::shared_ptr<AbstractTextConversation> active = m_host.activeConversation();
    // A conversation not saved yet with the same people stands for the message's one.
    if (std::dynamic_pointer_cast<TextConversation>(active) && active->isNew() && conversation
        && active->hasSameProfiles(conversation->profiles()))
        active = conversation;
    if (isSuppressSettingWorking())
        return;
    // The same conversation can be held as two objects, so differing pointers are compared as
    // models too.
    const bool sameConversation =
        active && conversation && (active == conversation || active->isSameModel(conversation.get()));
    if (sameConversation && userIsLooking()) {
        // The user is looking here, so requestAttention plays no sound and, the application being
        // active, asks for no flash either.
        requestAttention(true);
        return;
    }
    const QString content = message->content();
    const QString description = containsCodeSnippets(content) ? codeSnippetsString(content) : emojizedString(content);
    m_bridge->post(senderName(message), description, applicationString(kNewMessage),
                   clickContext("TextConversation", conversation));
    requestAttention(true);
}

void NotificationManager::handleMention(const std::shared_ptr<ChatRoomMention>& mention, const QString& type)
{
    // Stands before the filters, so the tabs also follow quiet mentions, changed ones and those
    // that arrive while notifications are suppressed.
    m_host.updateTabsWithMention(mention);
    if (!mention->isNoisy() || type != QLatin1String("create"))
        return;
    const std::shared_ptr<ChatRoom> room = mention->chatRoom();
    const std::shared_ptr<AbstractTextConversation> active = m_host.activeConversation();
    if (room && active && active->isSameModel(room.get()) && userIsLooking()) {
        requestAttention(true);
        return;
    }
    // This is logged but does not stop the notification, whose context then carries modelId 0.
    if (!room || !room->modelId())
        KLOG_ERROR("unable to find chat room model id for mention %lld",
                   static_cast<long long>(mention->modelId().value_or(0)));
    if (isSuppressSettingWorking())
        return;
    m_bridge->post(senderName(mention->message()), mention->alertBody(), applicationString(kNewMessage),
                   clickContext("ChatRoom", room));
    requestAttention(true);
}

void NotificationManager::handleMeeting(const std::shared_ptr<Meeting>& meeting)
{
    // During a suppressed screen share no join panel appears; the user gets just the sound.
    if (isSuppressSettingWorking()) {
        playSound(QStringLiteral("call_waiting"), 1.0);
        return;
    }
    requestAttention(false);
    m_host.presentJoinPanelForMeeting(meeting, false);
}

// The records go out as an ordinary Feedback object; the fixed comment marks it as sent without
// the user's doing.
void NotificationManager::uploadLogs()
{
    auto feedback = std::make_shared<Feedback>();
    feedback->setLogData(AppLogger::getRecentLogFilesDataCompressed(true));
    feedback->setComments(QString::fromLatin1(kClientLogRequestComment));
    feedback->save();
}

void NotificationManager::playSound(const QString& name, double volume)
{
    // A missing player and one that answers false both end in the host's beep.
    if (m_sounds && m_sounds(name, volume))
        return;
    KLOG_ERROR("notification sound %s did not play; falling back to system beep", qPrintable(name));
    m_host.beep();
}

void NotificationManager::requestAttention(bool withSound)
{
    const bool looking = userIsLooking();
    // Sound and flash are decided apart. With the application active but another of its windows in
    // front, the sound plays and the return below skips the flash; with the application inactive
    // during a call, there is no sound but the flash still comes.
    if (!looking && !m_host.isCallInProgress() && withSound)
        playSound(QStringLiteral("newMessage"), 0.5);
    if (m_host.isApplicationActive())
        return;
    // The setting is a negative one: true means a single request and no repeats.
    if (UserDefaults::standardUserDefaults().boolForKey(
            QString::fromLatin1(kIsBouncingAppIconWhenReceivingMessageOff))) {
        m_host.requestUserAttention();
        return;
    }
    // The timer is made once and keeps its rhythm. A message at 0 s asks for attention at 0, 1,
    // 60, 61, 120 and so on; another at 10 s adds requests at 10 and 11 and leaves the next round
    // at 60.
    if (!m_bounceTimer)
        m_bounceTimer = m_clock->repeating(std::chrono::seconds(60), nullptr, [this] { didFireBounceTimer(); });
    didFireBounceTimer();
}

void NotificationManager::didFireBounceTimer()
{
    m_host.requestUserAttention();
    // A round that starts within a second of the last one replaces the pending second request, so
    // these do not pile up.
    if (m_secondBounce)
        m_secondBounce->cancel();
    m_secondBounce = m_clock->singleShot(std::chrono::seconds(1), nullptr, [this] { m_host.requestUserAttention(); });
}

void NotificationManager::applicationDidBecomeActive()
{
    if (m_bounceTimer)
        m_bounceTimer->cancel();
    // Cancelling is not enough: requestAttention makes a new timer only when this pointer is null,
    // and isBouncing() reads it.
    m_bounceTimer.reset();
}

void NotificationManager::notificationClicked(const QVariant& context)
{
    if (context.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = context.toMap();
    const QString klass = map.value(QStringLiteral("klass")).toString();
    // Comes before the id check because presentMeetingNotification puts no modelId in its context.
    if (klass == QLatin1String("Meeting")) {
        m_host.showActiveMeeting();
        return;
    }
    const QVariant modelId = map.value(QStringLiteral("modelId"));
    bool isNumber = false;
    const qint64 id = modelId.toLongLong(&isNumber);
    if (!modelId.isValid() || !isNumber)
        return;
    if (klass == QLatin1String("MeetingChatRoom")) {
        const std::shared_ptr<ChatRoom> room = m_host.meetingWindowChatRoom();
        // modelId() is optional, and an empty one equals no number. A room without an id was
        // posted as 0, so a click on its notification shows nothing.
        if (room && room->modelId() == id)
            m_host.showMeetingWindowRightPanel();
        return;
    }
    // These are the two klass values findConversation can look up; others end here.
    if (klass != QLatin1String("TextConversation") && klass != QLatin1String("ChatRoom"))
        return;
    if (const std::shared_ptr<AbstractTextConversation> conversation = m_host.findConversation(klass, id))
        m_host.showConversation(conversation);
}

} // namespace kivo
