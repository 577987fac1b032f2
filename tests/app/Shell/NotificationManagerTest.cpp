// The notification manager over recording doubles of the program and the desktop: which pushed
// records notify, sound and ask for attention in which state of the application, the suppression
// while sharing the screen, the attention requests on the test clock, the clicks, and the silent
// log upload at the fake service.

#include "app/Shell/NotificationManager.h"

#include "app/UIKit/CustomStickyNotificationController.h"
#include "app/UIKit/CustomStickyNotificationPanel.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/ClientLogRequest.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomMention.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Conversations/TextMessage.h"
#include "common/Models/Meetings/Meeting.h"
#include "platform/ManualClock.h"
#include "platform/UserDefaults.h"
#include "tests/support/AccountTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace kivo::test {
namespace notification_manager_test {

// Runs the manager between two sets of recorders. The state it asks about comes from plain fields
// of the host, which a test sets before it pushes a record. The results land in the bridge's
// posts, the sounds list and the host's calls, attention count and shown conversation. These pile
// up during a test, so later checks either clear them first or count on from the earlier value.
// Repeated attention requests depend on the manual clock and move only when a test advances it.
struct Post {
    QString title;
    QString description;
    QString name;
    QVariantMap context;
};

// Keeps the posts in order of arrival. The fixture shares ownership of the bridge with the
// manager, so the tests can read the posts at any time.
class RecordingBridge : public NotificationBridge {
public:
    QList<Post> posts;
    void post(const QString& title, const QString& description, const QString& name,
              const QVariantMap& context) override
    {
        posts.append({title, description, name, context});
    }
};

// Answers the manager's questions from its public fields, so a change to a field counts from the
// next question on. Actions are logged by name in calls, except attention requests and shown
// conversations, which have their own fields and leave the order in calls undisturbed.
class RecordingHost : public NotificationManagerHost {
public:
    bool active = false;
    bool mainWindowMain = false;
    bool inCall = false;
    bool sharing = false;
    std::shared_ptr<AbstractTextConversation> active_conversation;
    QList<std::shared_ptr<AbstractTextConversation>> conversations;
    std::shared_ptr<ChatRoom> meetingRoom;
    QStringList calls;
    int attention = 0;
    std::shared_ptr<AbstractTextConversation> shown;

    bool isApplicationActive() const override { return active; }
    bool isMainWindowMain() const override { return mainWindowMain; }
    std::shared_ptr<AbstractTextConversation> activeConversation() const override { return active_conversation; }
    bool isCallInProgress() const override { return inCall; }
    bool isSharingScreen() const override { return sharing; }
    void updateTabsWithMention(const std::shared_ptr<ChatRoomMention>&) override { calls << "updateTabs"; }
    void presentJoinPanelForMeeting(const std::shared_ptr<Meeting>&, bool forceShow) override
    {
        // The flag is logged as a digit, so an unforced panel reads "joinPanel force=0".
        calls << QStringLiteral("joinPanel force=%1").arg(forceShow);
    }
    void showActiveMeeting() override { calls << "showActiveMeeting"; }
    std::shared_ptr<ChatRoom> meetingWindowChatRoom() const override { return meetingRoom; }
    void showMeetingWindowRightPanel() override { calls << "rightPanel"; }
    std::shared_ptr<AbstractTextConversation> findConversation(const QString& klass, qint64 id) const override
    {
        // The id alone is not enough, since a room and a text conversation may share one. A klass
        // of "ChatRoom" matches only rooms, and any other klass only conversations that are not
        // rooms. With no match the result is null, as for id 41 in the click test.
        for (const auto& conversation : conversations)
            if (conversation->modelId() == id
                && (klass == "ChatRoom") == bool(std::dynamic_pointer_cast<ChatRoom>(conversation)))
                return conversation;
        return nullptr;
    }
    void showConversation(const std::shared_ptr<AbstractTextConversation>& conversation) override
    {
        shown = conversation;
    }
    void requestUserAttention() override { ++attention; }
    void beep() override { calls << "beep"; }
    void muteCall() override { calls << "muteCall"; }
};

// Builds a person in memory, with just the id and name that the tests compare.
std::shared_ptr<Profile> profile(qint64 id, const QString& name)
{
    auto person = std::make_shared<Profile>();
    person->setModelId(id);
    person->setFullName(name);
    return person;
}

// Gives each test a new manager wired to the recorders, plus Ada (id 7) and her conversation (id
// 40) as the usual source of messages.
class NotificationManagerTest : public AccountRecordTest {
protected:
    void SetUp() override
    {
        AccountRecordTest::SetUp();
        // Both settings are kept in the shared defaults and some tests turn them on, so each test
        // starts by turning them off.
        defaults().setBool(false, localizedUserDefaultsKey(kSuppressAllNotificationsWhileScreenSharingKey));
        defaults().setBool(false, kIsBouncingAppIconWhenReceivingMessageOff);
        manager = std::make_unique<NotificationManager>(
            host, bridge,
            [this](const QString& name, double volume) {
                sounds << QStringLiteral("%1@%2").arg(name).arg(volume);
                return soundPlays;
            },
            clock);
        ada = profile(7, "Ada Lovelace");
        conversation = std::make_shared<TextConversation>();
        conversation->setModelId(40);
        conversation->setProfiles({ada});
    }
    void TearDown() override
    {
        // The manager goes first, before the base fixture takes down the account support it was
        // working with.
        manager.reset();
        AccountRecordTest::TearDown();
    }
    static UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }

    // Meets every condition for a notification: a noisy message from someone else, in a known
    // conversation. Tests then spoil one condition at a time. The id is 900 each time, yet a
    // further push counts as a further message.
    std::shared_ptr<TextMessage> incoming(const QString& content = "Hello :smile:")
    {
        auto message = std::make_shared<TextMessage>();
        message->setModelId(900);
        message->setProfile(ada);
        message->setContent(content);
        message->setIsNoisy(true);
        message->setConversation(conversation);
        return message;
    }
    // The default type "create" stands for a new record. Messages and mentions pushed as "update"
    // do not notify.
    void push(const ModelPtr& record, const QString& type = "create")
    {
        manager->didLoadPushObject(nullptr, record, type);
    }

    RecordingHost host;
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QStringList sounds;
    // Set to false to make the sound callback report failure, which leads the manager to the
    // host's beep.
    bool soundPlays = true;
    // Declared after the host, bridge, clock and sounds it uses. Members are destroyed in reverse
    // order, so it cannot outlive them.
    std::unique_ptr<NotificationManager> manager;
    std::shared_ptr<Profile> ada;
    std::shared_ptr<TextConversation> conversation;
};

TEST_F(NotificationManagerTest, IncomingMessagesNotifyAndSoundByWhatTheUserIsDoing)
{
    struct Case {
        const char* name;
        bool active;
        bool looking; // the conversation is open in the front main window
        bool inCall;
        // Sets the sharing state and the suppression setting together, so a row has either both or
        // neither.
        bool sharingSuppressed;
        int posts;
        int sounds;
        int attention; // taskbar requests at once
    };
    // Each output has its own condition. A call silences the sound but keeps the post and the
    // attention request (1, 0, 1), while an active application with another window in front keeps
    // post and sound but asks for no attention (1, 1, 0).
    const Case cases[] = {
        {"open conversation in front", true, true, false, false, 0, 0, 0},
        {"application inactive", false, false, false, false, 1, 1, 1},
        {"active, another window in front", true, false, false, false, 1, 1, 0},
        {"in a call", false, false, true, false, 1, 0, 1},
        {"sharing with suppression", false, false, false, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Cleared for each row, because the expected numbers are per message and not running
        // totals.
        bridge->posts.clear();
        sounds.clear();
        host.attention = 0;
        host.active = c.active;
        host.mainWindowMain = c.looking;
        host.active_conversation = c.looking ? conversation : nullptr;
        host.inCall = c.inCall;
        host.sharing = c.sharingSuppressed;
        defaults().setBool(c.sharingSuppressed,
                           localizedUserDefaultsKey(kSuppressAllNotificationsWhileScreenSharingKey));
        push(incoming());
        // Fatal on a mismatch, since first() below needs a post to be there.
        ASSERT_EQ(bridge->posts.size(), c.posts) << c.name;
        EXPECT_EQ(sounds.size(), c.sounds) << c.name;
        EXPECT_EQ(host.attention, c.attention) << c.name;
        if (c.sounds) {
            EXPECT_EQ(sounds.first(), "newMessage@0.5") << c.name;
        }
        if (!c.posts)
            continue;
        const Post& post = bridge->posts.first();
        EXPECT_EQ(post.title, "Ada Lovelace") << c.name;
        // Checks only that the code was replaced and the text before it kept, which leaves open
        // how the emoji is written.
        EXPECT_NE(post.description, "Hello :smile:") << c.name << ": emoji codes are converted";
        EXPECT_TRUE(post.description.startsWith("Hello ")) << c.name;
        EXPECT_EQ(post.name, "New Message") << c.name;
        EXPECT_EQ(post.context.value("klass"), "TextConversation") << c.name;
        EXPECT_EQ(post.context.value("modelId").toLongLong(), 40) << c.name;
        // Ends the bouncing that an inactive row has started, so the next row begins without a
        // running timer. Rows without a post asked for no attention and can skip this.
        manager->applicationDidBecomeActive();
    }
}

TEST_F(NotificationManagerTest, OnlyNoisyNewIncomingMessagesCountAndAnUnsavedConversationWithTheSamePeopleIsOpen)
{
    // The main window is in front but no conversation is open in it yet, so the next three
    // messages stay silent for reasons of their own: not noisy, not new, and written by the user.
    host.active = true;
    host.mainWindowMain = true;
    auto quiet = incoming();
    quiet->setIsNoisy(false);
    push(quiet);
    push(incoming(), "update");
    auto mine = incoming();
    // The session must exist before the next line, which takes the user's own profile from it as
    // the sender.
    Session::setCurrentSession(profile(1, "Me"));
    mine->setProfile(Session::currentProfile());
    push(mine);
    EXPECT_TRUE(bridge->posts.isEmpty());

    // A conversation being started with Ada (and the user) stands for Ada's conversation.
    auto fresh = std::make_shared<TextConversation>();
    fresh->setProfiles({Session::currentProfile(), ada});
    // This conversation has no id to compare with 40, so only its people can identify it. The user
    // is listed here but not in Ada's conversation, and that difference does not count.
    host.active_conversation = fresh;
    push(incoming());
    EXPECT_TRUE(bridge->posts.isEmpty());
    EXPECT_TRUE(sounds.isEmpty());

    // With someone else it is a conversation of its own.
    fresh->setProfiles({profile(8, "Grace Hopper")});
    // The main window is still in front, but the open conversation is now with Grace, so Ada's
    // message notifies. The "/code " prefix is dropped from the description.
    push(incoming("/code int x;"));
    ASSERT_EQ(bridge->posts.size(), 1);
    EXPECT_EQ(bridge->posts.first().description, "int x;");
}

TEST_F(NotificationManagerTest, SharingWithSuppressionSilencesMessagesMentionsAndMeetingsButNotTheBannerOrMeetingChat)
{
    // The application is inactive by default, a state in which a message would otherwise notify,
    // sound and ask for attention. The silence below is therefore due to the suppression.
    host.sharing = true;
    defaults().setBool(true, localizedUserDefaultsKey(kSuppressAllNotificationsWhileScreenSharingKey));
    auto room = std::make_shared<ChatRoom>();
    room->setModelId(12);
    auto roomMessage = std::make_shared<ChatRoomMessage>();
    roomMessage->setProfile(ada);
    roomMessage->setContent("see <b>this</b>");
    auto mention = std::make_shared<ChatRoomMention>();
    mention->setChatRoom(room);
    mention->setMessage(roomMessage);
    mention->setIsNoisy(true);
    auto meeting = std::make_shared<Meeting>();
    meeting->setNoisy(true);

    push(incoming());
    push(mention);
    push(meeting);
    manager->presentMeetingNotification("Meeting started", "Design review");
    // Suppression is not total: nothing is posted, but one sound gets through and the mention
    // still updates the tabs.
    EXPECT_TRUE(bridge->posts.isEmpty());
    EXPECT_EQ(sounds, QStringList{"call_waiting@1"});
    EXPECT_EQ(host.calls, QStringList{"updateTabs"}) << "no join panel while suppressed";

    manager->presentMeetingChatRoomMessageNotification(roomMessage, room);
    ASSERT_EQ(bridge->posts.size(), 1);
    // The markup in the message reaches the description unchanged.
    EXPECT_EQ(bridge->posts.first().description, "see <b>this</b>");
    // The klass differs from that of an ordinary room, so a click leads to the meeting window's
    // right panel and not to the room's conversation.
    EXPECT_EQ(bridge->posts.first().context, (QVariantMap{{"klass", "MeetingChatRoom"}, {"modelId", 12}}));
    EXPECT_EQ(sounds.size(), 1) << "meeting chat makes no sound";

    manager->presentMutedNotification("You are muted", "Unmute to speak");
    ASSERT_TRUE(manager->mutedNotification());
    // The window becomes visible only after some event processing, so this waits instead of
    // checking once.
    EXPECT_TRUE(waitUntil([&] { return manager->mutedNotification()->window()->isVisible(); }));
    // Runs the button's callback directly. It mutes the call and also drops the notification, so
    // mutedNotification() must not be used after it.
    manager->mutedNotification()->bottomButtonBlock()();
    EXPECT_EQ(host.calls.last(), "muteCall");
    EXPECT_FALSE(manager->mutedNotification());

    // Without suppression a ringing meeting asks for attention and shows its join panel unforced;
    // a failing sound falls back to the beep.
    defaults().setBool(false, localizedUserDefaultsKey(kSuppressAllNotificationsWhileScreenSharingKey));
    // The host is still sharing here. With the setting off, sharing alone suppresses nothing.
    push(meeting);
    EXPECT_EQ(host.calls.last(), "joinPanel force=0");
    soundPlays = false;
    bridge->posts.clear();
    push(incoming());
    // A sound that fails does not cost the post: the message is still shown, and the beep only
    // replaces the sound.
    EXPECT_EQ(bridge->posts.size(), 1);
    EXPECT_EQ(host.calls.last(), "beep");
}

TEST_F(NotificationManagerTest, MentionsUpdateTheTabsAndNotifyWithTheRoomEvenWithoutAnId)
{
    // The room gets no id on purpose. The post must still go out, with 0 as its modelId.
    auto room = std::make_shared<ChatRoom>();
    auto roomMessage = std::make_shared<ChatRoomMessage>();
    roomMessage->setProfile(ada);
    auto mention = std::make_shared<ChatRoomMention>();
    mention->setChatRoom(room);
    mention->setMessage(roomMessage);
    mention->setIsNoisy(true);
    // An updated mention refreshes the tabs but posts nothing, and the new one after it does both.
    // That is why "updateTabs" appears twice beside a single post.
    push(mention, "update");
    EXPECT_TRUE(bridge->posts.isEmpty());
    push(mention);
    EXPECT_EQ(host.calls, (QStringList{"updateTabs", "updateTabs"}));
    ASSERT_EQ(bridge->posts.size(), 1);
    EXPECT_EQ(bridge->posts.first().title, "Ada Lovelace");
    EXPECT_EQ(bridge->posts.first().context, (QVariantMap{{"klass", "ChatRoom"}, {"modelId", 0}}));
}

TEST_F(NotificationManagerTest, AttentionIsAskedTwiceAMinuteUntilActiveOrOnceWhenBouncingIsOff)
{
    // Requests come in pairs one second apart, and a new pair starts every 60 seconds. Counted
    // from this push they fall at 0, 1, 60 and 61 seconds, so the total is 2 at 1 second, still 2
    // at 59, then 3 and 4.
    push(incoming());
    EXPECT_EQ(host.attention, 1);
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(host.attention, 2);
    clock->advance(std::chrono::seconds(58));
    EXPECT_EQ(host.attention, 2);
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(host.attention, 3);
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(host.attention, 4);
    // A further message only fires the running timer once more.
    push(incoming());
    // The extra message at 61 seconds adds one pair of its own, so the total is 6 at 62 seconds.
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(host.attention, 6);
    manager->applicationDidBecomeActive();
    EXPECT_FALSE(manager->isBouncing());
    // Three minutes would span several more pairs if the timer were still running.
    clock->advance(std::chrono::minutes(3));
    EXPECT_EQ(host.attention, 6);

    // The key's sense is inverted: true turns the bouncing off. The message then asks once, from 6
    // to 7, and two minutes add nothing.
    defaults().setBool(true, kIsBouncingAppIconWhenReceivingMessageOff);
    push(incoming());
    clock->advance(std::chrono::minutes(2));
    EXPECT_EQ(host.attention, 7);
    EXPECT_FALSE(manager->isBouncing());

    // An active application is never asked to bounce.
    host.active = true;
    push(incoming());
    EXPECT_EQ(host.attention, 7);
}

TEST_F(NotificationManagerTest, ClicksOpenTheConversationRoomOrMeetingTheyAreAbout)
{
    auto room = std::make_shared<ChatRoom>();
    room->setModelId(12);
    // Room 12 is both an ordinary room and the meeting's room, so only the klass in a context
    // decides what a click opens.
    host.conversations = {conversation, room};
    host.meetingRoom = room;

    manager->notificationClicked(QVariantMap{{"klass", "TextConversation"}, {"modelId", 40}});
    EXPECT_EQ(host.shown, conversation);
    manager->notificationClicked(QVariantMap{{"klass", "ChatRoom"}, {"modelId", 12}});
    EXPECT_EQ(host.shown, room);
    // Reset so that the check after the loop cannot be confused by the room shown just before.
    host.shown = nullptr;
    // Contexts that lead nowhere: an empty value, a plain string instead of a map, an unknown id,
    // an id that is not a number, and a room other than the meeting's room 12.
    const QVariant ignored[] = {QVariant(), QVariant("TextConversation"),
                                QVariantMap{{"klass", "TextConversation"}, {"modelId", 41}},
                                QVariantMap{{"klass", "TextConversation"}, {"modelId", "forty"}},
                                QVariantMap{{"klass", "MeetingChatRoom"}, {"modelId", 13}}};
    for (const QVariant& context : ignored)
        manager->notificationClicked(context);
    EXPECT_EQ(host.shown, nullptr);
    EXPECT_TRUE(host.calls.isEmpty());

    manager->notificationClicked(QVariantMap{{"klass", "MeetingChatRoom"}, {"modelId", 12}});
    // A meeting click needs no modelId, since it shows whichever meeting is active.
    manager->notificationClicked(QVariantMap{{"klass", "Meeting"}});
    EXPECT_EQ(host.calls, (QStringList{"rightPanel", "showActiveMeeting"}));
}

TEST_F(NotificationManagerTest, ALogRequestUploadsTheLogsSilentlyWithTheFixedComment)
{
    ASSERT_TRUE(service().addRoute("POST", "/feedbacks", Response::json(QJsonObject{{"id", 5}}, 201)));
    // Sets a token that is easy to recognise, which the loop below looks for in the body of each
    // part.
    settings->setSessionToken("secret-session-token");
    // Unlike messages and mentions, a log request is acted on when it arrives as an "update".
    push(std::make_shared<ClientLogRequest>(), "update");
    ASSERT_TRUE(waitForRequests(1));
    const FakeRestService::Request request = service().requests().first();
    EXPECT_EQ(request.method + " " + request.path, "POST /feedbacks");
    QString comment;
    // Counts the matching parts instead of noting that one exists, so a log file attached twice
    // would fail the test.
    int files = 0;
    for (const QJsonValue& value : request.parts) {
        const QJsonObject part = value.toObject();
        if (part.value("name") == "comments")
            comment = part.value("body").toString();
        if (part.value("filename") == "client_logs.gz")
            ++files;
        EXPECT_FALSE(part.value("body").toString().contains("secret-session-token"));
    }
    EXPECT_EQ(comment, kClientLogRequestComment);
    EXPECT_EQ(files, 1);
    EXPECT_TRUE(bridge->posts.isEmpty());
    EXPECT_TRUE(sounds.isEmpty());
}

} // namespace notification_manager_test
} // namespace kivo::test
