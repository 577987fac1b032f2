/*
 * Signs a user in, opens a settings file in a temporary folder and builds a manager whose window
 * factories and environment hooks are replaced by recording ones. Windows, panels and hooks append
 * short lines to the fixture's one log, so a test can compare the order of actions across them as
 * a plain string list. The fixture keeps shared references to the doubles it hands out, and tears
 * the manager down before the state that the hooks write to.
 */
#pragma once

// What the call manager's and the choose-audio window's tests share: a signed-in user, a settings
// file of the test's own, recording doubles of the meeting window and the join panels that write
// what they are asked into one log, and meetings with a call and the user's participation.

#include "app/Calls/ChooseMeetingAudioWindowController.h"
#include "app/Calls/ConferenceCallManager.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Calls/RunningLateAction.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/AnonymousProfile.h"
#include "common/Models/People/Profile.h"
#include "platform/UserDefaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace kivo::test::calls_test_support {

inline constexpr qint64 kUserId = 42;

// A null meeting and one without an id both give "new", so a log line cannot tell them apart.
inline QString idOf(const std::shared_ptr<Meeting>& meeting)
{
    return meeting && meeting->modelId() ? QString::number(*meeting->modelId()) : QStringLiteral("new");
}

class RecordingMeetingWindow : public MeetingWindow {
public:
    // Keeps a reference to the log, which must outlive the window. In
    // callbacks(std::move(callbacks)) the member is set from the parameter of the same name.
    RecordingMeetingWindow(QStringList& log, std::shared_ptr<Meeting> meeting, bool audio, Callbacks callbacks)
        : m_log(log), m_meeting(std::move(meeting)), audioEnabled(audio), callbacks(std::move(callbacks))
    {
    }
    std::shared_ptr<Meeting> meeting() const override { return m_meeting; }
    QWidget* window() const override { return nullptr; }
    void showWindow() override { record("show"); }
    void toggleFullScreen() override { record("full screen"); }
    void endMeeting() override { record("end"); }
    void leaveMeeting() override { record("leave"); }
    void showAddCallersWindow(QObject*) override { record("add callers"); }
    void showAddPresentersWindow(QObject*) override { record("add presenters"); }
    bool isRecording() const override { return recording; }

    void record(const char* what) { m_log << QStringLiteral("window %1 %2").arg(idOf(m_meeting), what); }

    QStringList& m_log;
    std::shared_ptr<Meeting> m_meeting;
    bool audioEnabled;
    Callbacks callbacks;
    // Set by a test to choose what isRecording() answers.
    bool recording = false;
};

class RecordingJoinPanel : public JoinPanel {
public:
    RecordingJoinPanel(QStringList& log, ConferenceCallManager& manager, std::shared_ptr<Meeting> meeting)
        : m_log(log), m_manager(manager), m_meeting(std::move(meeting))
    {
    }
    std::shared_ptr<Meeting> meeting() const override { return m_meeting; }
    QWidget* window() const override { return nullptr; }
    bool isVisible() const override { return visible; }
    // Writes no line itself; the flag picks the text of the next orderFront(), so it has to be set
    // before that call.
    void setWasOpenedByUser(bool opened) override { wasOpenedByUser = opened; }
    void orderFront() override
    {
        visible = true;
        record(wasOpenedByUser ? "front (user)" : "front (ringing)");
    }
    // As the panel's own close does: the window goes and the manager forgets the panel.
    void performClose() override
    {
        // The manager is told last, so lines it causes come after "close". The fixture's panels
        // list holds a reference too, so a panel made there survives being dropped by the manager.
        visible = false;
        record("close");
        m_manager.removeWindowController(this);
    }
    // Logs "closed", not "close", and leaves the manager alone, so the log shows which of the two
    // ways was taken.
    void close() override
    {
        visible = false;
        record("closed");
    }
    void setButtonWasTouched(bool touched) override { record(touched ? "button touched" : "button untouched"); }
    void setCallingViewEnabled() override { record("calling"); }
    void setCallingViewDeclined() override { record("declined"); }

    void record(const char* what) { m_log << QStringLiteral("panel %1 %2").arg(idOf(m_meeting), what); }

    QStringList& m_log;
    ConferenceCallManager& m_manager;
    std::shared_ptr<Meeting> m_meeting;
    bool wasOpenedByUser = false;
    bool visible = false;
};

inline std::shared_ptr<Profile> profileWithId(qint64 id)
{
    auto profile = std::make_shared<Profile>();
    profile->setModelId(id);
    profile->setRegistered(true);
    return profile;
}

// A participation of `profileId` with `status` in a call of its own.
inline std::shared_ptr<CallParticipation> participationOf(qint64 profileId, const QString& status)
{
    // The profile is a new object even for kUserId: it shares the signed-in user's id but is not
    // the same instance.
    auto participation = std::make_shared<CallParticipation>();
    participation->setStatus(status);
    participation->setProfile(profileWithId(profileId));
    return participation;
}

// A meeting of `meetingId` whose call `callId` holds the given participations.
template <class MeetingClass = Meeting>
std::shared_ptr<MeetingClass> meetingWithCall(std::optional<qint64> meetingId, std::optional<qint64> callId,
                                              QList<std::shared_ptr<CallParticipation>> participations = {})
{
    auto meeting = std::make_shared<MeetingClass>();
    if (meetingId)
        meeting->setModelId(*meetingId);
    // The meeting gets a call even when callId is empty; ids left out stay unset, which idOf()
    // shows as "new" for the meeting.
    auto call = std::make_shared<Call>();
    if (callId)
        call->setModelId(*callId);
    call->setParticipations(participations);
    meeting->setCall(call);
    return meeting;
}

// A signed-in user (or a guest), a settings file and a manager over them, with recording doubles.
class CallsTest : public ::testing::Test {
protected:
    // The sign-in comes before the manager, so a session exists when the manager is constructed.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        signIn();
        defaults = std::make_unique<UserDefaults>(settingsPath());
        manager = makeManager(*defaults);
    }
    void TearDown() override
    {
        // Log and doubles are declared after the manager and would be destroyed before it, so it
        // is reset here while its hooks can still write to them. No event loop runs at this point,
        // so deferred deletions are then sent by hand.
        manager.reset();
        // The windows the manager let go of.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Active call and session are global and would carry over into the next test.
        Call::setActiveCall(nullptr);
        Session::setCurrentSession(nullptr);
    }

    QString settingsPath() const { return folder.filePath(QStringLiteral("kivo.conf")); }

    void signIn(const QString& bridgePasscode = QStringLiteral("5550001111"))
    {
        user = profileWithId(kUserId);
        user->setBridgePasscode(bridgePasscode);
        Session::setCurrentSession(user);
    }
    void signInAsGuest()
    {
        // The guest has the same id as the signed-in user; the difference lies in the profile's
        // class, and no bridge passcode is set.
        auto guest = std::make_shared<AnonymousProfile>();
        guest->setModelId(kUserId);
        user = guest;
        Session::setCurrentSession(guest);
    }

    // Hooks and factories capture the fixture, so the manager must not outlive it. Managers made
    // by further calls write to the same log and lists.
    std::unique_ptr<ConferenceCallManager> makeManager(UserDefaults& settings)
    {
        ConferenceCallManager::Environment environment;
        environment.showMeetingOngoingView = [this](const std::shared_ptr<Meeting>& meeting) {
            log << QStringLiteral("main ongoing %1").arg(idOf(meeting));
        };
        environment.didAnswerCallWithMeeting = [this](const std::shared_ptr<Meeting>& meeting) {
            log << QStringLiteral("navigator answered %1").arg(idOf(meeting));
        };
        environment.referenceFrame = [] { return QRect(100, 100, 800, 600); };
        environment.showSignInWindow = [this] { log << QStringLiteral("sign-in window"); };
        environment.logoutAnonymousSession = [this] { log << QStringLiteral("guest logout"); };
        auto made = std::make_unique<ConferenceCallManager>(settings, std::move(environment));
        // The returned unique_ptr takes over the same object, so this pointer stays valid inside
        // the panel factory after made is gone.
        ConferenceCallManager* raw = made.get();
        made->setMeetingWindowFactory([this](ConferenceCallManager&, const std::shared_ptr<Meeting>& meeting,
                                             bool audio, MeetingWindow::Callbacks callbacks) {
            log << QStringLiteral("make window %1 audio %2").arg(idOf(meeting), audio ? "on" : "off");
            auto window = std::make_shared<RecordingMeetingWindow>(log, meeting, audio, std::move(callbacks));
            windows.push_back(window);
            return window;
        });
        made->setJoinPanelFactory([this, raw](ConferenceCallManager&, const std::shared_ptr<Meeting>& meeting) {
            log << QStringLiteral("make panel %1").arg(idOf(meeting));
            auto panel = std::make_shared<RecordingJoinPanel>(log, *raw, meeting);
            panels.push_back(panel);
            return panel;
        });
        return made;
    }

    // The window made last, even if it was closed since, because nothing here removes entries;
    // null before the first.
    RecordingMeetingWindow* lastWindow() const { return windows.empty() ? nullptr : windows.back().get(); }

    QTemporaryDir folder;
    std::shared_ptr<Profile> user;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ConferenceCallManager> manager;
    QStringList log;
    std::vector<std::shared_ptr<RecordingMeetingWindow>> windows;
    std::vector<std::shared_ptr<RecordingJoinPanel>> panels;
};

} // namespace kivo::test::calls_test_support
