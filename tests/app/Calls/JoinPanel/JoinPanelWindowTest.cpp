// The join panel and its ringer, offscreen against the fake REST service: the join timer on a
// manual clock, the ring table on the call media doubles and a recording ring tone, the closes that
// pushed records cause, the outgoing call's calling view, the tear-down, placement, the answer
// view's contents and its buttons as the fake service sees them.

#include "app/Calls/ConferenceCallManager.h"
#include "app/Calls/ConferenceCallRinger.h"
#include "app/Calls/ConferenceCallingView.h"
#include "app/Calls/ConferenceEndedView.h"
#include "app/Calls/ConferenceJoinView.h"
#include "app/Calls/ConferenceLaterView.h"
#include "app/Calls/JoinPanelWindowController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/UIKit/GradientButton.h"
#include "app/UIKit/KivoAlert.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/JoinableMeeting.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/AnonymousProfile.h"
#include "media/audio_client/client/AudioDevice.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/app/Calls/CallsTestSupport.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/common/Models/ModelTestSupport.h"
#include "tests/support/CallMediaDoubles.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace kivo::test::join_panel_window_test {

using calls_test_support::idOf;
using calls_test_support::RecordingMeetingWindow;

// The signed-in user, or the guest in the guest tests. The fixtures put this id into the
// participation that is invited, so the panel finds itself addressed.
constexpr qint64 kUser = 101;
constexpr qint64 kAda = 102;

// The ring tone: writes what it is asked into the test's log.
class RecordingTone : public RingTone {
public:
    // The tone keeps a reference, so the log must outlive every tone made with it; the fixture's
    // log does, because the panels are closed in TearDown.
    explicit RecordingTone(QStringList& log) : m_log(log) { }
    void play() override { m_log << QStringLiteral("tone play"); }
    void stop() override { m_log << QStringLiteral("tone stop"); }

private:
    QStringList& m_log;
};

// A meeting window that is a real widget, shown or not.
class ShownMeetingWindow : public RecordingMeetingWindow {
public:
    using RecordingMeetingWindow::RecordingMeetingWindow;
    // The method is const but has to give out a widget that can be changed, which is why the
    // member is mutable. Tests show this widget to stand for a meeting window that is already on
    // screen.
    QWidget* window() const override { return &m_widget; }
    mutable QWidget m_widget;
};

QJsonObject person(qint64 id, const QString& name, const QString& email)
{
    return QJsonObject{{"id", id}, {"full_name", name}, {"email", email}, {"registered?", true}};
}

// A call whose participations put the user in `status`; Ada owns it and is present.
QJsonObject callJson(qint64 callId, const QString& status, int lockVersion = 1)
{
    // The user's participation has id 11 and Ada's has 12; the decline requests below name the 11.
    // A test that pushes a changed copy passes a higher lock version than the 1 used here, so that
    // the copy counts as newer.
    return QJsonObject{
        {"id", callId},
        {"channel", QStringLiteral("/calls/%1").arg(callId)},
        {"lock_version", lockVersion},
        {"owner", person(kAda, "Ada Park", "ada@kivo.example")},
        {"participations",
         QJsonArray{QJsonObject{{"id", 11}, {"status", status}, {"profile", person(kUser, "Mira Tessel", "")}},
                    QJsonObject{{"id", 12}, {"status", "present"}, {"profile", person(kAda, "Ada Park", "")}}}}};
}

// A scheduled meeting (or another kind by `klass`) with its call, the user invited.
QJsonObject meetingJson(qint64 id, const QString& klass = "Meeting", const QString& summary = "Demo Standup")
{
    // The call id is derived from the meeting id by adding 4700, so meeting 730 has call 5430.
    // Tests rely on this when they look for channels and request paths.
    QJsonObject meeting{
        {"id", id},
        {"klass", klass},
        {"channel", QStringLiteral("/meetings/%1").arg(id)},
        {"joinable?", true},
        {"organizer", person(kAda, "Ada Park", "ada@kivo.example")},
        {"attendees",
         QJsonArray{person(kUser, "Mira Tessel", "mira@kivo.example"), person(kAda, "Ada Park", "ada@kivo.example")}},
        {"meeting_chat_room", QJsonObject{{"id", 650}, {"name", "Demo Standup"}}},
        {"dialins", QJsonArray{QJsonObject{{"iso", "us"}, {"toll", "+1 650 555 0199"}}}},
        {"call", callJson(4700 + id, "invited")}};
    // Without a summary the key is left out of the record, rather than sent as an empty text.
    if (!summary.isEmpty())
        meeting.insert("summary", summary);
    return meeting;
}

std::shared_ptr<Meeting> scheduledMeeting(qint64 id = 700, const QString& summary = "Demo Standup")
{
    return Meeting::modelWithDictionary(meetingJson(id, "Meeting", summary));
}

// An instant meeting: with Ada alone and the bridge locked it is a one-to-one call.
std::shared_ptr<AdHocMeeting> instantMeeting(qint64 id, bool oneToOne, const QString& summary = "Ada Park")
{
    QJsonObject json = meetingJson(id, "AdHocMeeting", summary);
    // The bridge lock and the number of attendees change together: locked with two people is
    // one-to-one, open with three is a group call.
    json.insert("bridge_locked?", oneToOne);
    if (!oneToOne) {
        // Reading the array from the object gives a copy, so after adding the third person it has
        // to be inserted again.
        QJsonArray attendees = json.value("attendees").toArray();
        attendees.append(person(103, "Cy Moss", "cy@kivo.example"));
        json.insert("attendees", attendees);
    }
    return AdHocMeeting::modelWithDictionary(json);
}

// Runs real join panels under a real ConferenceCallManager, while meeting windows, ring tones and
// main-window actions are replaced by doubles that write to one log. Timers run on a clock the
// test moves by hand, and requests go to the fake service.
class JoinPanelTest : public FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        // A fatal failure in the base SetUp leaves only that function. Without this check the
        // setup would go on with no working service.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(folder.isValid());
        DravoModel::setCurrentSessionCookie(QStringLiteral("relay-cookie-1"));
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("kivo.conf")));
        ConferenceCallManager::Environment environment;
        // The callbacks that would reach the main window or the session write a log line instead,
        // so a test can see that they were called and in which order.
        environment.showMeetingOngoingView = [this](const std::shared_ptr<Meeting>& meeting) {
            log << "main ongoing " + idOf(meeting);
        };
        // Left empty, so the logs of these tests hold no line for the navigator being told.
        environment.didAnswerCallWithMeeting = [](const std::shared_ptr<Meeting>&) {};
        environment.referenceFrame = [] { return QRect(0, 0, 800, 600); };
        environment.showSignInWindow = [this] { log << QStringLiteral("sign-in window"); };
        environment.logoutAnonymousSession = [this] { log << QStringLiteral("guest logout"); };
        manager = std::make_unique<ConferenceCallManager>(*defaults, environment);
        // Stands in for the real meeting window. The window is also kept in the list of the
        // fixture, so a test can still reach it after the manager has let go of it.
        manager->setMeetingWindowFactory([this](ConferenceCallManager&, const std::shared_ptr<Meeting>& meeting,
                                                bool audio, MeetingWindow::Callbacks callbacks) {
            log << QStringLiteral("make window %1 audio %2").arg(idOf(meeting), audio ? "on" : "off");
            auto window = std::make_shared<ShownMeetingWindow>(log, meeting, audio, std::move(callbacks));
            windows.push_back(window);
            return window;
        });
        // The manager makes its panels through this factory, so they all receive the same clock
        // and the same recording callbacks.
        manager->setJoinPanelFactory(JoinPanelWindowController::factory(panelEnvironment()));
    }
    void TearDown() override
    {
        // Closing a panel takes it off the manager's list, so the loop runs over a copy; iterating
        // the list itself would break when an entry disappears.
        for (const auto& panel : std::vector(manager->windowControllers()))
            panel->close();
        // The manager and the fixture both hold windows, so both have to let go before the windows
        // are destroyed.
        manager->setMeetingWindowController(nullptr);
        windows.clear();
        // No event loop runs between tests. Deletions that were put off are carried out here,
        // while the manager that the panels work with still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        manager.reset();
        // The active call is process-wide and would reach into the next test.
        Call::setActiveCall(nullptr);
        FakeServiceTest::TearDown();
    }

    JoinPanelWindowController::Environment panelEnvironment()
    {
        JoinPanelWindowController::Environment e;
        e.clock = panelClock;
        // The frame is read at the time a panel asks for it, so a test can set it after the
        // factory has been made. An empty value stands for no main window to place against.
        e.mainWindowFrame = [this]() -> std::optional<QRect> { return mainFrame; };
        e.mainWindow = [this] { return &mainWindow; };
        e.activateApplication = [] {};
        e.showMainWindow = [this] { log << QStringLiteral("main window"); };
        e.showConversationWithProfiles = [this](const QList<std::shared_ptr<Profile>>& profiles) {
            QStringList ids;
            for (const auto& profile : profiles)
                ids << QString::number(profile->modelId().value_or(0));
            log << "conversation with " + ids.join(',');
        };
        e.showChatRoomWithRoom = [this](const std::shared_ptr<ChatRoom>& room) {
            // A missing room is logged as 0, so a message button that has no room to open fails
            // the comparison instead of crashing.
            log << QStringLiteral("chat room %1").arg(room ? room->modelId().value_or(0) : 0);
        };
        e.showFeatureDisabledAlert = [this](const QString& text) { log << "feature disabled: " + text; };
        // The path is ignored: no sound file is needed, and each panel gets a tone that only
        // writes to the log.
        e.toneLoader = [this](const QString&) { return std::make_unique<RecordingTone>(log); };
        return e;
    }

    JoinPanelWindowController* panelFor(const std::shared_ptr<Meeting>& meeting) const
    {
        // A new call has no id, so the same object is accepted first. Ids are compared only when
        // the given meeting has one, since two empty ids would compare equal and match the wrong
        // panel. The id also finds a panel that has replaced its meeting with a loaded copy.
        for (const auto& panel : manager->windowControllers())
            if (panel->meeting() == meeting
                || (meeting->modelId() && panel->meeting() && panel->meeting()->modelId() == meeting->modelId()))
                return dynamic_cast<JoinPanelWindowController*>(panel.get());
        return nullptr;
    }
    JoinPanelWindowController* ring(const std::shared_ptr<Meeting>& meeting)
    {
        // Not forced, so the manager's ring rules decide. If they refuse, or the meeting joins at
        // once, there is no panel and the result is null; callers check for that.
        manager->presentJoinPanelForMeeting(meeting, false);
        return panelFor(meeting);
    }
    // A new one-to-one call with Ada, as the main window starts it.
    std::shared_ptr<AdHocMeeting> startCall()
    {
        // Ada as the only attendee and a locked bridge make this a one-to-one call. It has no id
        // until it is saved, so its lines in the log say "new".
        auto meeting = std::make_shared<AdHocMeeting>();
        meeting->setAttendees({Profile::modelWithDictionary(person(kAda, "Ada Park", "ada@kivo.example"))});
        meeting->setBridgeLocked(true);
        manager->showJoinPanelForMeeting(meeting, nullptr);
        return meeting;
    }
    // The requests of the fake service as "METHOD path".
    QStringList requestLines()
    {
        QStringList lines;
        for (const FakeRestService::Request& request : service().requests())
            lines << request.method + ' ' + request.path;
        return lines;
    }
    bool waitForRequest(const QString& line)
    {
        // Requests reach the fake service some time after the click that causes them, so the list
        // is read again until the line appears or the wait gives up.
        return waitUntil([&] { return requestLines().contains(line); });
    }
    // Takes out the tone lines alone, since panels, windows and the main window write to the same
    // log.
    static QStringList tones(const QStringList& log) { return log.filter(QStringLiteral("tone ")); }

    QTemporaryDir folder;
    ScopedCallMedia media;
    // The current profile for the whole test. Tests that need a guest or other permissions put a
    // further scoped profile on top of it.
    ScopedCurrentProfile signedIn{signedInProfile(kUser, "Mira Tessel", {})};
    std::shared_ptr<ManualClock> panelClock = std::make_shared<ManualClock>();
    // The manager is built on these settings. It is declared after them and so is destroyed before
    // them, also when SetUp stops early.
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ConferenceCallManager> manager;
    std::optional<QRect> mainFrame;
    QMainWindow mainWindow;
    QStringList log;
    std::vector<std::shared_ptr<ShownMeetingWindow>> windows;
};

// The join timer silences an incoming call after 25 s (60 s for a one-to-one call) and leaves the
// panel open; a panel the user opened from the list has no timer and never rings.
TEST_F(JoinPanelTest, JoinTimerSilencesOnlyAfterItsLength)
{
    // Both meetings ring, and they differ in how long: the one-to-one call is given more time. The
    // length is what the clock is advanced by, split around the last second.
    const struct {
        const char* name;
        std::shared_ptr<Meeting> meeting;
        std::chrono::seconds length;
    } cases[] = {
        {"group meeting", scheduledMeeting(700), std::chrono::seconds(25)},
        {"one-to-one call", instantMeeting(701, true), std::chrono::seconds(60)},
    };
    for (const auto& c : cases) {
        log.clear();
        JoinPanelWindowController* panel = ring(c.meeting);
        ASSERT_NE(panel, nullptr) << c.name;
        EXPECT_TRUE(panel->isVisible()) << c.name;
        EXPECT_EQ(tones(log), QStringList{"tone play"}) << c.name;
        // Stops one second short, at 24 s for the group meeting and 59 s for the one-to-one call,
        // where the tone must still be playing. The last second then has to stop it.
        panelClock->advance(c.length - std::chrono::seconds(1));
        EXPECT_EQ(tones(log), QStringList{"tone play"}) << c.name;
        panelClock->advance(std::chrono::seconds(1));
        EXPECT_EQ(tones(log), (QStringList{"tone play", "tone stop"})) << c.name;
        EXPECT_TRUE(panel->isVisible()) << c.name << ": the panel stays";
        // Silence is the only change: the same answer view stays installed, so the user can still
        // join.
        EXPECT_EQ(panel->installedView(), panel->currentJoinView()) << c.name;
        panel->close();
    }

    log.clear();
    // A list entry with little more than an id and a kind. The panel has to load the rest, which
    // is why the route for the full record is added before the panel is opened.
    auto listed = std::make_shared<JoinableMeeting>();
    listed->setModelId(702);
    listed->setKlass(QStringLiteral("Meeting"));
    ASSERT_TRUE(service().addRoute("GET", "/meetings/702", FakeRestService::Response::json(meetingJson(702))));
    // Forced, as when the user picks the meeting from the list. That is what makes the panel one
    // opened by the user, with no join timer.
    manager->presentJoinPanelForMeeting(listed, true);
    JoinPanelWindowController* opened = panelFor(listed);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->wasOpenedByUser());
    EXPECT_EQ(opened->joinTimer(), nullptr);
    // The meeting is read through the panel each time and not from the list entry, as the loaded
    // record may be another object. The summary shows that it has arrived.
    ASSERT_TRUE(waitUntil([&] { return opened->meeting() && !opened->meeting()->summary().isEmpty(); }));
    // 120 s is past both ring lengths, so a timer that had been started by mistake would have
    // fired.
    panelClock->advance(std::chrono::seconds(120));
    EXPECT_TRUE(tones(log).filter("play").isEmpty()) << log.join(" | ").toStdString();
    // With nobody calling, the button offers to join; on a ringing panel it says "Answer".
    EXPECT_EQ(opened->groupJoinView()->outlets().joinCallButton->title(), QStringLiteral("Join"));
}

// The ringer: the looping tone unless a call is in progress (the call-waiting cue once then), the
// ring-back cue looping, stop ending all three; without a tone file incoming calls are silent while
// the cues still play.
TEST_F(JoinPanelTest, RingerPlaysTheToneOrTheCallWaitingCue)
{
    const struct {
        // The value -2 is a marker of this table and is never given to a call.
        int activeState; // -2: no active call
        QStringList tone;
        // The cues as the audio double lists them: 8 is the call-waiting cue, played once, and 9
        // is the ring-back, marked as looping.
        QStringList cues;
    } cases[] = {
        {-2, {"tone play"}, {}},
        {kCallStateJoining, {}, {"play 8"}},
        {kCallStateJoined, {}, {"play 8"}},
        {kCallStateRejoining, {}, {"play 8"}},
        {kCallStateLeaving, {"tone play"}, {}},
    };
    for (const auto& c : cases) {
        log.clear();
        media.audio->log.clear();
        auto active = std::make_shared<Call>();
        active->setModelId(9);
        // A call that is joining, joined or rejoining means the user is talking, so the loud tone
        // is replaced by the cue. A call that is being left no longer counts, and the tone plays
        // as if there were none.
        if (c.activeState != -2) {
            active->setState(c.activeState);
            Call::setActiveCall(active);
        }
        // A new ringer for each state, so that what one case has started cannot influence the
        // next.
        ConferenceCallRinger ringer([this](const QString&) { return std::make_unique<RecordingTone>(log); });
        ringer.play();
        EXPECT_EQ(tones(log), c.tone) << c.activeState;
        EXPECT_EQ(media.audio->cues(), c.cues) << c.activeState;
        Call::setActiveCall(nullptr);
    }

    log.clear();
    media.audio->log.clear();
    ConferenceCallRinger ringer([this](const QString&) { return std::make_unique<RecordingTone>(log); });
    ringer.playRingback();
    ringer.stop();
    // Stopping does not look at what was started. Both cues are stopped and the tone as well,
    // although only the ring-back had been playing.
    EXPECT_EQ(media.audio->cues(), (QStringList{"play 9 loop", "stop cue 8", "stop cue 9"}));
    EXPECT_EQ(tones(log), QStringList{"tone stop"});

    media.audio->log.clear();
    // There is neither a loader nor a file at the given path, so this ringer has no tone. Playing
    // then does nothing, and the cues below are the same as those of the ring-back and stop above.
    ConferenceCallRinger silent({}, folder.filePath(QStringLiteral("missing/main_ringtone.wav")));
    EXPECT_FALSE(silent.hasRingTone());
    silent.play();
    silent.playRingback();
    silent.stop();
    EXPECT_EQ(media.audio->cues(), (QStringList{"play 9 loop", "stop cue 8", "stop cue 9"}));
    // The program's own tone is among its resources.
    EXPECT_TRUE(QFile::exists(QLatin1String(ConferenceCallRinger::kRingTonePath)));
}

// Pushed records that end the ringing panel: the user's participation answered elsewhere, the
// meeting no longer joinable, an instant call declining, the meeting ended.
TEST_F(JoinPanelTest, PushedRecordsCloseTheAnswerPanel)
{
    // A case builds its own meeting and later pushes a changed copy of the same record. The
    // changed copy differs in one fact, so it is that fact which closes the panel.
    const struct {
        const char* name;
        std::function<std::shared_ptr<Meeting>()> make;
        std::function<void(JoinPanelWindowController&, const std::shared_ptr<Meeting>&)> push;
    } cases[] = {
        {"answered elsewhere", [] { return scheduledMeeting(710); },
         [](JoinPanelWindowController& panel, const std::shared_ptr<Meeting>& meeting) {
             // The copy has lock version 2 against the 1 of the ringing call, and the user's
             // participation is "present". The user has therefore answered on another device, and
             // there is nothing left to answer here.
             const auto pushed = Call::modelWithDictionary(callJson(4700 + 710, "present", 2));
             panel.didLoadPushObject(meeting->call(), pushed, "update");
         }},
        {"no longer joinable", [] { return scheduledMeeting(711); },
         [](JoinPanelWindowController& panel, const std::shared_ptr<Meeting>& meeting) {
             QJsonObject json = meetingJson(711);
             json.insert("joinable?", false);
             panel.didLoadPushObject(meeting, Meeting::modelWithDictionary(json), "update");
         }},
        {"instant call declining", [] { return std::static_pointer_cast<Meeting>(instantMeeting(712, false, "Sync")); },
         [](JoinPanelWindowController& panel, const std::shared_ptr<Meeting>& meeting) {
             // The instant meeting is built again with the same id, kind and summary, so that only
             // the declining flag is new.
             QJsonObject json = meetingJson(712, "AdHocMeeting", "Sync");
             json.insert("declining?", true);
             panel.didLoadPushObject(meeting, AdHocMeeting::modelWithDictionary(json), "update");
         }},
        {"ended", [] { return scheduledMeeting(713); },
         [](JoinPanelWindowController& panel, const std::shared_ptr<Meeting>& meeting) {
             QJsonObject json = meetingJson(713);
             json.insert("ended_at", "2026-12-16T10:00:00Z");
             panel.didLoadPushObject(meeting, Meeting::modelWithDictionary(json), "update");
         }},
    };
    for (const auto& c : cases) {
        log.clear();
        const std::shared_ptr<Meeting> meeting = c.make();
        // The push may close and delete the panel, so it is held by a QPointer and not by a plain
        // pointer.
        const QPointer<JoinPanelWindowController> panel = ring(meeting);
        ASSERT_TRUE(panel) << c.name;
        c.push(*panel, meeting);
        EXPECT_TRUE(manager->windowControllers().empty()) << c.name;
        // Both outcomes are right: the panel may be deleted already, or be hidden and waiting for
        // its deletion.
        EXPECT_TRUE(panel.isNull() || !panel->isVisible()) << c.name;
        // Closing must also silence the tone. Otherwise it would go on ringing for a call that has
        // been dealt with.
        EXPECT_TRUE(tones(log).contains("tone stop")) << c.name;
    }
}

// An outgoing call: the calling view with the ring-back, the call handed to the manager; nobody
// answering in 60 s hangs it up and shows "No Answer" with its dismiss and message buttons.
TEST_F(JoinPanelTest, OutgoingCallHungUpAfterSixtySecondsWithNoAnswer)
{
    const std::shared_ptr<AdHocMeeting> meeting = startCall();
    JoinPanelWindowController* panel = panelFor(meeting);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->installedView(), panel->callingView());
    // The call is under way from the start: the manager has already made the meeting window, while
    // the panel stays in front until somebody answers.
    EXPECT_TRUE(log.contains("make window new audio on")) << log.join(" | ").toStdString();
    EXPECT_EQ(media.audio->cues(), QStringList{"play 9 loop"});
    // The same view later shows the missed call, so this reference stays good for the checks after
    // the timeout, as long as the panel is open.
    const ConferenceCallingView::Outlets& calling = panel->callingView()->outlets();
    EXPECT_EQ(calling.nameLabel->text(), QStringLiteral("Calling Ada Park"));
    EXPECT_FALSE(calling.hangUpButton->isEnabled()) << "no call record yet";

    // At 59 s the call must still be ringing. One more second makes the 60 s after which it is
    // given up.
    panelClock->advance(std::chrono::seconds(59));
    EXPECT_FALSE(log.contains("window new end"));
    panelClock->advance(std::chrono::seconds(1));
    // Three things happen at the timeout: the window ends the call and is given up by the manager,
    // the ring-back stops, and the panel turns to its missed view instead of closing.
    EXPECT_TRUE(log.contains("window new end")) << log.join(" | ").toStdString();
    EXPECT_EQ(manager->meetingWindowController(), nullptr);
    EXPECT_TRUE(media.audio->cues().contains("stop cue 9"));
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("No Answer"));
    EXPECT_TRUE(panel->isVisible());
    // Visibility is asked relative to the panel, which tells whether the view itself has hidden a
    // button, whatever the state of the windows around it.
    EXPECT_FALSE(calling.hangUpButton->isVisibleTo(panel));
    EXPECT_TRUE(calling.dismissButton->isVisibleTo(panel));
    EXPECT_TRUE(calling.messageButton->isVisibleTo(panel));
    EXPECT_FALSE(calling.progressIndicator->isVisibleTo(panel));

    // 102 is Ada's id, the one person called. The message button also closes the panel, since the
    // missed call has been dealt with.
    calling.messageButton->click();
    EXPECT_TRUE(log.contains("conversation with 102"));
    EXPECT_TRUE(manager->windowControllers().empty());
}

// While the call rings, another meeting is joined: the unanswered meeting is ended at the service
// and its panel closes; the panel's own meeting joining only closes it.
TEST_F(JoinPanelTest, AnotherMeetingJoinedEndsTheUnansweredOne)
{
    // Only meeting 950 gets a route for being ended. The second meeting, 951, must not be ended at
    // all.
    ASSERT_TRUE(service().addRoute("POST", "/meetings/950/end", FakeRestService::Response::json(QJsonObject{})));
    const std::shared_ptr<AdHocMeeting> meeting = startCall();
    ASSERT_NE(panelFor(meeting), nullptr);
    // The meeting window saved it.
    meeting->setModelId(950);
    // The id given above is part of the path of the end request, so the meeting can be named to
    // the service once it has one.
    const std::shared_ptr<Meeting> other = scheduledMeeting(720);
    // The notification carries the meeting that was joined. The panel compares it with its own:
    // another one means that the user has given up the outgoing call.
    NotificationCenter::defaultCenter().postNotificationName(QStringLiteral("kMeetingJoinedNotification"), other);
    EXPECT_TRUE(waitUntil([&] { return manager->windowControllers().empty(); }));
    EXPECT_TRUE(waitForRequest("POST /meetings/950/end")) << requestLines().join(" | ").toStdString();

    const std::shared_ptr<AdHocMeeting> second = startCall();
    second->setModelId(951);
    // This time the joined meeting is the panel's own, so the call has been taken up. The panel
    // closes, and ending the meeting would cut off the call just made.
    NotificationCenter::defaultCenter().postNotificationName(QStringLiteral("kMeetingJoinedNotification"), second);
    EXPECT_TRUE(waitUntil([&] { return manager->windowControllers().empty(); }));
    EXPECT_FALSE(requestLines().contains("POST /meetings/951/end"));
}

// Tear-down: each channel left once with its log line, the panel gone from the manager; a guest
// who used no button goes back to the sign-in window and the guest session ends.
TEST_F(JoinPanelTest, TearDownLeavesChannelsOnceAndReturnsAGuest)
{
    // The capture has to start before the panel is opened, because the subscribing lines are
    // written while it opens.
    LogCapture lines;
    const std::shared_ptr<Meeting> meeting = scheduledMeeting(730);
    JoinPanelWindowController* panel = ring(meeting);
    ASSERT_NE(panel, nullptr);
    // Meeting 730 has call 5430, so the panel listens on two channels. The counts must be exactly
    // one: a second line would mean that a channel was entered or left twice.
    EXPECT_EQ(lines.count("subscribing to /meetings/730"), 1);
    EXPECT_EQ(lines.count("subscribing to /calls/5430"), 1);
    panel->performClose();
    EXPECT_EQ(lines.count("unsubscribing from /meetings/730"), 1);
    EXPECT_EQ(lines.count("unsubscribing from /calls/5430"), 1);
    EXPECT_TRUE(manager->windowControllers().empty());
    // The panel was the delegate of the meeting and of its call, and both live on after it. The
    // pointers must be cleared, or a later push would go to a deleted panel.
    EXPECT_EQ(meeting->delegate(), nullptr);
    EXPECT_EQ(meeting->call()->delegate(), nullptr);
    EXPECT_FALSE(log.contains("sign-in window"));

    // The guest has the same id as the signed-in user, so the invitation in the meeting still
    // applies and the panel rings.
    auto guest = std::make_shared<AnonymousProfile>();
    guest->setModelId(kUser);
    ScopedCurrentProfile asGuest(guest);
    JoinPanelWindowController* guestPanel = ring(scheduledMeeting(731));
    ASSERT_NE(guestPanel, nullptr);
    guestPanel->performClose();
    // The sign-in window comes first and the guest session ends after it. The filter leaves out
    // the tone and other lines, which do not matter here.
    EXPECT_EQ(log.filter(QRegularExpression("sign-in window|guest logout")),
              (QStringList{"sign-in window", "guest logout"}));
}

// The close box on an outgoing call hangs the call up; a meeting window that is showing, or one
// for an incoming call, stays the manager's.
TEST_F(JoinPanelTest, CloseBoxHangsUpAnOutgoingCallAndKeepsAShownWindow)
{
    // The window made for this call has not been shown, so closing the panel is the user's way of
    // giving up the call.
    const std::shared_ptr<AdHocMeeting> meeting = startCall();
    ASSERT_NE(panelFor(meeting), nullptr);
    ASSERT_NE(manager->meetingWindowController(), nullptr);
    panelFor(meeting)->performClose();
    EXPECT_TRUE(log.contains("window new end")) << log.join(" | ").toStdString();
    EXPECT_EQ(manager->meetingWindowController(), nullptr);

    log.clear();
    const std::shared_ptr<AdHocMeeting> shownCall = startCall();
    ASSERT_FALSE(windows.empty());
    // Shown by hand, as after an answer. The panel is then no longer all there is of the call, and
    // closing it must leave the window and its call alone.
    windows.back()->m_widget.show();
    panelFor(shownCall)->performClose();
    EXPECT_FALSE(log.contains("window new end"));
    EXPECT_EQ(manager->meetingWindowController(), windows.back());

    log.clear();
    const std::shared_ptr<Meeting> meeting740 = scheduledMeeting(740);
    JoinPanelWindowController* incoming = ring(meeting740);
    ASSERT_NE(incoming, nullptr);
    // This window is handed to the manager directly and is not shown. It stays because the call is
    // incoming, which shows that being hidden is not enough for the close box to end a call.
    manager->setMeetingWindowController(
        std::make_shared<ShownMeetingWindow>(log, meeting740, true, MeetingWindow::Callbacks{}));
    const std::shared_ptr<MeetingWindow> held = manager->meetingWindowController();
    incoming->performClose();
    EXPECT_EQ(manager->meetingWindowController(), held);
    EXPECT_FALSE(log.contains("window 740 end"));
}

// Placement: with no main window the first panel keeps its place and a later one cascades from it;
// with one, incoming calls and meetings are centred over it.
TEST_F(JoinPanelTest, PanelsCascadeOrCentreOverTheMainWindow)
{
    JoinPanelWindowController* first = ring(scheduledMeeting(750));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The first panel stays open on purpose, since the second takes its place from it: the same
    // position moved by the cascade offset in both directions.
    JoinPanelWindowController* second = ring(scheduledMeeting(751));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pos(),
              first->pos()
                  + QPoint(JoinPanelWindowController::kCascadeOffset, JoinPanelWindowController::kCascadeOffset));

    // From here on the panel environment reports a main window. The two earlier panels are still
    // open, yet the new one is centred and does not cascade from them.
    mainFrame = QRect(100, 80, 900, 700);
    JoinPanelWindowController* centred = ring(scheduledMeeting(752));
    ASSERT_NE(centred, nullptr);
    // Worked out anew at each check, because the size of the panel may still change after it is
    // shown. With the main window at 100,80 and 900 by 700, a panel of 400 by 300 belongs at
    // 350,280.
    const auto centredOrigin = [&] {
        const QRect frame = centred->frameGeometry();
        return mainFrame->topLeft()
            + QPoint((mainFrame->width() - frame.width()) / 2, (mainFrame->height() - frame.height()) / 2);
    };
    EXPECT_TRUE(waitUntil([&] { return centred->frameGeometry().topLeft() == centredOrigin(); }))
        << centred->frameGeometry().x() << "," << centred->frameGeometry().y() << " " << centred->width() << "x"
        << centred->height() << " wanted " << centredOrigin().x() << "," << centredOrigin().y();
}

// The answer view by kind: texts, window title, button title and state, automation identifier.
TEST_F(JoinPanelTest, AnswerViewShowsTheCallOrMeeting)
{
    // The identifiers in the table are checked with this setting switched on. It goes into the
    // standard settings, not into those of the fixture.
    UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("KivoSettingEnableAutomation"));
    // A one-to-one call names the caller and gives the address below; the other kinds show the
    // summary and who sent the invitation. Without a summary the first text is empty and the
    // button is disabled.
    const struct {
        const char* name;
        std::shared_ptr<Meeting> meeting;
        QString title, caller, attendees, identifier;
        bool joinEnabled;
    } cases[] = {
        {"one-to-one", instantMeeting(760, true), "Call", "Call from Ada Park", "ada@kivo.example",
         "window_call_audioPane", true},
        {"group call", instantMeeting(761, false, "Design sync"), "Group Call", "Design sync", "Invited by Ada Park",
         "window_audioPane_meetingWindow", true},
        {"meeting", scheduledMeeting(762), "Meeting", "Demo Standup", "Invited by Ada Park",
         "window_audioPane_meetingWindow", true},
        {"meeting without summary", scheduledMeeting(763, QString()), "Meeting", "", "Invited by Ada Park",
         "window_audioPane_meetingWindow", false},
    };
    for (const auto& c : cases) {
        JoinPanelWindowController* panel = ring(c.meeting);
        ASSERT_NE(panel, nullptr) << c.name;
        // A panel has one view for one-to-one calls and one for groups. Taking the current one
        // lets the same checks serve both.
        const ConferenceJoinView::Outlets& view = panel->currentJoinView()->outlets();
        EXPECT_EQ(panel->windowTitle(), c.title) << c.name;
        EXPECT_EQ(view.callerLabel->text(), c.caller) << c.name;
        EXPECT_EQ(view.attendeesLabel->text(), c.attendees) << c.name;
        EXPECT_EQ(panel->objectName(), c.identifier) << c.name;
        EXPECT_EQ(view.joinCallButton->title(), QStringLiteral("Answer")) << c.name;
        EXPECT_EQ(view.joinCallButton->isEnabled(), c.joinEnabled) << c.name;
        panel->close();
    }
    // The standard settings are shared with other tests, so the entry is taken out again.
    UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("KivoSettingEnableAutomation"));
}

// "10 Minutes" from the running-late menu: the service hears the delay in seconds, the panel closes.
TEST_F(JoinPanelTest, RunningLatePostsTheDelayAndCloses)
{
    // Meeting 770 has call 5470, and the path is built from that. The route answers 201, as for a
    // record that has been created.
    ASSERT_TRUE(service().addRoute("POST", "/calls/5470/running_late_actions",
                                   FakeRestService::Response::json(QJsonObject{{"id", 1}}, 201)));
    JoinPanelWindowController* panel = ring(scheduledMeeting(770));
    ASSERT_NE(panel, nullptr);
    // The click opens the menu, which is then driven through its actions, without a mouse.
    panel->groupJoinView()->outlets().snoozeButton->click();
    QMenu* menu = panel->groupJoinView()->runningLateMenu();
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    for (QAction* action : menu->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"2 Minutes", "5 Minutes", "10 Minutes", "15 Minutes"}));
    // The third entry, 10 minutes, must arrive as 600 in the request below, since the service is
    // given seconds.
    menu->actions().at(2)->trigger();
    // The panel is gone as soon as the entry is chosen; the request is waited for only afterwards.
    EXPECT_TRUE(manager->windowControllers().empty());
    ASSERT_TRUE(waitForRequest("POST /calls/5470/running_late_actions"));
    for (const FakeRestService::Request& request : service().requests())
        if (request.path == QLatin1String("/calls/5470/running_late_actions")) {
            // The values are nested under the name of the record, not at the top of the body. The
            // wait above has made sure that at least one such request exists.
            const QJsonObject body = request.json.toObject().value("running_late_action").toObject();
            EXPECT_EQ(body.value("ring_in").toInt(), 600) << request.body.toStdString();
            EXPECT_EQ(body.value("call_id").toInt(), 5470) << request.body.toStdString();
        }

    // The running-late view closes the window it is in, also one that is no join panel.
    QWidget host;
    // The view is a child of the host and is deleted with it. No panel or manager is involved
    // here, so closing has to work through the surrounding window alone.
    auto* later = new ConferenceLaterView(&host);
    host.show();
    later->buttons().at(1)->click();
    EXPECT_FALSE(host.isVisible());
}

// Decline, Message and Message All each decline the call at the service before the panel closes.
TEST_F(JoinPanelTest, DeclineAndMessageButtonsDeclineFirst)
{
    // The button is looked up by a function because the panel does not exist until the loop has
    // opened it. An empty expectation means that the button has nothing to do beyond declining.
    const struct {
        const char* name;
        bool permission;
        std::function<GradientButton*(JoinPanelWindowController&)> button;
        QString expected;
    } cases[] = {
        {"decline", true, [](JoinPanelWindowController& p) { return p.groupJoinView()->outlets().declineButton; },
         QString()},
        {"message", true, [](JoinPanelWindowController& p) { return p.peerToPeerJoinView()->outlets().messageButton; },
         "conversation with 102"},
        {"message all", true,
         [](JoinPanelWindowController& p) { return p.groupJoinView()->outlets().messageAllInGroupButton; },
         "chat room 650"},
        {"message all without the right", false,
         [](JoinPanelWindowController& p) { return p.groupJoinView()->outlets().messageAllInGroupButton; },
         "feature disabled: Your administrator has disabled sending and receiving messages."},
    };
    LogCapture lines;
    qint64 id = 780;
    for (const auto& c : cases) {
        log.clear();
        // The cases all decline participation 11, so they send the same request. Without
        // forgetting the earlier ones, the wait below could be satisfied by the case before. The
        // reset is followed by adding the route again.
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(service().addRoute("POST", "/call_participations/11/decline",
                                       FakeRestService::Response::json(QJsonObject{})));
        std::shared_ptr<Session> profile = signedInProfile(kUser, "Mira Tessel", {});
        // Only this permission is taken away, so the call is still declined and just the chat room
        // is replaced by the alert text.
        if (!c.permission)
            profile->setPermissions(QVariantMap{{"messaging", false}});
        ScopedCurrentProfile as(profile);
        // The message button belongs to the one-to-one view, so that case needs a one-to-one call.
        // The others use the group view of a scheduled meeting.
        const std::shared_ptr<Meeting> meeting = QString(c.name) == "message"
            ? std::static_pointer_cast<Meeting>(instantMeeting(id++, true))
            : scheduledMeeting(id++);
        JoinPanelWindowController* panel = ring(meeting);
        ASSERT_NE(panel, nullptr) << c.name;
        c.button(*panel)->click();
        EXPECT_TRUE(manager->windowControllers().empty()) << c.name;
        EXPECT_TRUE(waitForRequest("POST /call_participations/11/decline")) << c.name;
        // The id has moved on when the meeting was made, hence the minus one: the first case uses
        // 780, so the call is 5480 while id is already 781. The capture covers all the cases, but
        // the call ids differ, so the count stays at one.
        EXPECT_EQ(lines.count(QStringLiteral("unsubscribing from /calls/%1 ").arg(4700 + id - 1).toStdString()), 1)
            << c.name;
        if (!c.expected.isEmpty()) {
            EXPECT_TRUE(log.contains(c.expected)) << c.name << ": " << log.join(" | ").toStdString();
        }
    }
}

// A guest's dial-in: the dial-in alert over the main window, and the closed panel returns the guest
// to the sign-in window.
TEST_F(JoinPanelTest, GuestDialInShowsTheAlertThenSignIn)
{
    // With the user's id the guest is the one invited, so the meeting rings as it would for a
    // signed-in user.
    auto guest = std::make_shared<AnonymousProfile>();
    guest->setModelId(kUser);
    ScopedCurrentProfile asGuest(guest);
    JoinPanelWindowController* panel = ring(scheduledMeeting(790));
    ASSERT_NE(panel, nullptr);
    panel->groupJoinView()->outlets().dialinButton->click();
    EXPECT_TRUE(manager->windowControllers().empty());
    // Using the dial-in button does not spare the guest the way back: the sign-in window and the
    // logout follow, in that order.
    EXPECT_EQ(log.filter(QRegularExpression("sign-in window|guest logout")),
              (QStringList{"sign-in window", "guest logout"}));
    // An alert may be found as a child of the main window, as a top-level window or as both. Both
    // places are searched, and a text that turns up twice does no harm.
    const QList<KivoAlert*> alerts = mainWindow.findChildren<KivoAlert*>();
    QStringList texts;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* alert = qobject_cast<KivoAlert*>(widget))
            texts << alert->messageText();
    for (KivoAlert* alert : alerts)
        texts << alert->messageText();
    EXPECT_TRUE(texts.contains("Switch to Dial-in")) << texts.join(" | ").toStdString();
    // The main window lasts as long as the fixture, so its alerts are marked for deletion here;
    // TearDown then carries that out.
    for (KivoAlert* alert : alerts)
        alert->deleteLater();
}

// The ended view names the call or meeting and who ended it.
// An outgoing call through the meeting window itself: the pushed copy of the call tells whether
// the other person answered (the panel closes and the window shows) or declined (the window goes and
// the panel turns to its missed view); either happens once.
TEST_F(JoinPanelTest, TheMeetingWindowTellsThePanelTheCallWasAnsweredOrDeclined)
{
    // This test uses the real meeting window in place of the recording one, so its surroundings
    // are reduced: no audio devices, no saved choice of device, and a bus connection that has not
    // been opened.
    MeetingWindowController::Environment windowEnvironment;
    windowEnvironment.mainWindow = [this] { return &mainWindow; };
    windowEnvironment.reloadMainWindow = [] {};
    windowEnvironment.audioDevices = [] { return QList<AudioDevice>(); };
    windowEnvironment.savedInputDeviceId = [] { return std::optional<QString>(); };
    windowEnvironment.savedOutputDeviceId = [] { return std::optional<QString>(); };
    windowEnvironment.systemBus = QDBusConnection(QStringLiteral("kivo-no-system-bus"));
    // Replaces the factory from SetUp, so the windows made below write nothing to the log and are
    // asked for their own state.
    manager->setMeetingWindowFactory(MeetingWindowController::factory(windowEnvironment));
    ASSERT_TRUE(Call::init());

    // The call with Ada's participation in `status`.
    const auto outgoingCall = [](qint64 callId, const QString& status, int presentCount, int lockVersion) {
        // The user is present, having placed the call, and Ada's participation is the one that
        // varies. Objects and arrays read from JSON are copies, so the changed participation is
        // put back into the array and the array into the call.
        QJsonObject call = callJson(callId, QStringLiteral("present"), lockVersion);
        QJsonArray participations = call.value("participations").toArray();
        QJsonObject ada = participations.at(1).toObject();
        ada.insert("status", status);
        participations.replace(1, ada);
        call.insert("participations", participations);
        call.insert("present_count", presentCount);
        call.insert("host", "audio3.kivo.example:5000");
        return call;
    };
    // The present count agrees with the status: two when Ada has joined, one when she has declined
    // and the user is alone.
    const struct {
        const char* name;
        const char* status;
        int presentCount;
        bool answered;
    } cases[] = {{"answered", "present", 2, true}, {"declined", "declined", 1, false}};
    qint64 id = 960;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new meeting and call, 961 with 5661 and then 962 with 5662, so routes
        // and requests of the two do not mix.
        ++id;
        const qint64 callId = 4700 + id;
        // What the service answers when the window saves the new meeting: it now has an id and a
        // call on which Ada is still only invited, at lock version 1.
        QJsonObject saved = meetingJson(id, QStringLiteral("AdHocMeeting"), QStringLiteral("Ada Park"));
        saved.insert("bridge_locked?", true);
        saved.insert("call", outgoingCall(callId, QStringLiteral("invited"), 1, 1));
        ASSERT_TRUE(service().addRoute("POST", "/ad_hoc_meetings", FakeRestService::Response::json(saved)));
        ASSERT_TRUE(service().addRoute("POST", QStringLiteral("/meetings/%1/end").arg(id),
                                       FakeRestService::Response::json(QJsonObject{})));

        // The starts of the audio client add up over both cases, so the number is taken before the
        // call to recognise the one that belongs to it.
        const qsizetype starts = media.audio->starts.size();
        const std::shared_ptr<AdHocMeeting> meeting = startCall();
        const QPointer<JoinPanelWindowController> panel = panelFor(meeting);
        ASSERT_TRUE(panel);
        const QPointer<MeetingWindowController> window = MeetingWindowController::current(*manager);
        ASSERT_TRUE(window);
        // Saved: the call is taken and joined, and the panel can hang it up; the window waits.
        ASSERT_TRUE(waitUntil([&] { return window->call() && media.audio->starts.size() > starts; }));
        // Before the call was saved this button was disabled, as there was nothing to hang up. The
        // window still stays hidden, because the user being in the call does not mean that Ada has
        // answered.
        EXPECT_TRUE(panel->callingView()->outlets().hangUpButton->isEnabled());
        EXPECT_FALSE(window->isVisible());

        // Builds a new copy at lock version 2, newer than the saved one, on each use. The call is
        // read from the window at that time, so the push can be repeated.
        const auto push = [&] {
            window->didLoadPushObject(
                window->call(),
                Call::modelWithDictionary(outgoingCall(callId, QString::fromLatin1(c.status), c.presentCount, 2)),
                QStringLiteral("update"));
        };
        push();
        if (c.answered) {
            // The answer hands the call over: the panel closes and the waiting window appears,
            // still held by the manager.
            EXPECT_TRUE(panel.isNull() || !panel->isVisible());
            EXPECT_TRUE(manager->windowControllers().empty());
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(MeetingWindowController::current(*manager), window.data());
            // The same news a second time must change nothing: the panel is gone already and the
            // window just stays visible.
            push();
            EXPECT_TRUE(window->isVisible());
            // Leaving lets the manager give up the window, so that both cases meet the same check
            // at the end of the loop.
            window->leaveMeeting();
        } else {
            ASSERT_TRUE(panel);
            EXPECT_TRUE(panel->isVisible());
            // A refusal looks the same to the caller as nobody answering: the panel stays open
            // with its missed view, while the meeting is ended at the service.
            EXPECT_EQ(panel->windowTitle(), QStringLiteral("No Answer"));
            EXPECT_TRUE(panel->callingView()->outlets().dismissButton->isVisibleTo(panel));
            EXPECT_TRUE(waitForRequest(QStringLiteral("POST /meetings/%1/end").arg(id)))
                << requestLines().join(" | ").toStdString();
            panel->close();
        }
        EXPECT_EQ(manager->meetingWindowController(), nullptr);
        // Panels and windows of this case are really deleted before the next one starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(ConferenceEndedViewTest, NamesWhatEndedAndWho)
{
    // This test has no fixture, so it sets the current profile itself for as long as the view is
    // used.
    ScopedCurrentProfile signedIn(signedInProfile(kUser, "Mira Tessel", {}));
    const struct {
        std::shared_ptr<Meeting> meeting;
        QString title, caller;
    } cases[] = {
        {instantMeeting(800, true), "Call Ended", "Ada Park"},
        {instantMeeting(801, false, "Design sync"), "Call Ended", "Design sync"},
        {scheduledMeeting(802), "Meeting Ended", "Demo Standup"},
    };
    for (const auto& c : cases) {
        // The record has no ender, as the meeting was still joinable when it was described; the
        // view needs one for its second line.
        c.meeting->setEnder(Profile::modelWithDictionary(person(kAda, "Ada Park", "")));
        QWidget window;
        // The view writes the title into the window it sits in, so it gets a parent to write to,
        // which also deletes it.
        auto* view = new ConferenceEndedView(&window);
        view->updateViewWithMeeting(c.meeting);
        EXPECT_EQ(window.windowTitle(), c.title);
        EXPECT_EQ(view->callerLabel()->text(), c.caller);
        // The name is taken from the model and not written out, so the test fixes the words around
        // it but not how a quoted name looks.
        EXPECT_EQ(view->attendeesLabel()->text(), "Ended by " + c.meeting->ender()->quotedFullName());
    }
}

} // namespace kivo::test::join_panel_window_test
