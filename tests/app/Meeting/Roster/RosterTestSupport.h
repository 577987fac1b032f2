/*
 * Builds one connected set of user, meeting, call and host for a test, and keeps what the roster
 * asks of them. SetUp links the meeting and the call to each other, gives the same two to the host
 * and makes the call the active one; a test then adds people with personWith and participationOf
 * and builds its roster on the host. Requests to the control bar and the window end up in the
 * host's log in the order they were made. The active call and the session are shared state that
 * TearDown clears, so a derived fixture must drop its roster before calling it.
 */
#pragma once

// What the roster's tests share: the fake REST service (the record layer's requests), the call's
// media doubles, a signed-in user (101, with a bridge passcode unless told otherwise), a call
// manager of the test's own whose meeting window is a recording one, a meeting (700) with its
// call (4711), and a roster host that writes down what the roster asks of the control bar and the
// main window, runs its timers on a manual clock and reads wall time from that clock.

#include "app/Calls/ConferenceCallManager.h"
#include "app/Meeting/Roster/RosterHost.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/AnonymousProfile.h"
#include "common/Models/People/Profile.h"
#include "platform/ManualClock.h"
#include "platform/UserDefaults.h"
#include "tests/app/Calls/CallsTestSupport.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/common/Models/ModelTestSupport.h"
#include "tests/support/CallMediaDoubles.h"

#include <QTemporaryDir>

#include <chrono>

namespace kivo::test::roster_test_support {

// The session, the profile me and the guest all carry this id, so the row of me stays the user's
// own whoever is signed in.
inline constexpr qint64 kUserId = 101;

class RecordingRosterHost : public RosterHost {
public:
    // The base class is built before the members, so it has taken its copy of the clock before the
    // pointer is moved into m_manual.
    RecordingRosterHost(ConferenceCallManager* manager, std::shared_ptr<ManualClock> clock)
        : RosterHost(manager, clock), m_manual(std::move(clock))
    {
    }

    QStringList log;
    std::shared_ptr<Meeting> meeting;
    std::shared_ptr<Call> call;
    // What the control bar's muteCall answers.
    bool muteAnswer = true;
    // Arrival times in the tests are set relative to this, which keeps their distance from now()
    // exact.
    const QDateTime start = QDateTime(QDate(2026, 1, 5), QTime(9, 0));

    QDateTime now() const override
    {
        // The time the manual clock has run past its zero point, in whole milliseconds, is added
        // to the start: 40 s on, this reads 9:00:40.
        return start.addMSecs(
            std::chrono::duration_cast<std::chrono::milliseconds>(m_manual->now() - Clock::TimePoint()).count());
    }
    std::shared_ptr<Meeting> windowMeeting() const override { return meeting; }
    std::shared_ptr<Call> windowCall() const override { return call; }
    void audioOrMuteAction(QObject* sender) override { log << QStringLiteral("audio or mute %1").arg(named(sender)); }
    bool muteCall(QObject*) override
    {
        log << QStringLiteral("mute call");
        // The call's muted state flips only when the answer is yes and there is a call. A refusal
        // is still logged but changes nothing, and the returned answer tells the caller which of
        // the two happened.
        if (muteAnswer && call)
            call->setMuted(!call->muted());
        return muteAnswer;
    }
    void startOrStopRecordMeeting(bool start) override { log << (start ? "start recording" : "stop recording"); }
    void userTouchedLockUnlockMeetingMenuItem(QObject*) override { log << QStringLiteral("lock"); }
    void userClickedEventModeMenuItem(QObject*) override { log << QStringLiteral("event mode"); }
    void userTouchedMuteAllMenuItem(QObject* sender) override
    {
        log << QStringLiteral("mute all %1").arg(named(sender));
    }
    void userClickedAttendeeUnmute(QObject* sender) override
    {
        log << QStringLiteral("attendee unmute %1").arg(named(sender));
    }
    void addCaller(QObject*) override { log << QStringLiteral("add caller"); }
    void userTouchedRemoteMuteProfile(const std::shared_ptr<Profile>& profile) override
    {
        // A null profile leaves an entry with an empty name, so the request still shows in the
        // log.
        log << "remote mute " + (profile ? profile->fullName() : QString());
    }
    void showConversationWithProfiles(const QList<std::shared_ptr<Profile>>& profiles) override
    {
        QStringList names;
        for (const auto& profile : profiles)
            names << (profile ? profile->fullName() : QString());
        log << "conversation " + names.join(',');
    }

private:
    // Lets a test tell a button from a menu choice, which passes no sender and is logged as "nil".
    static QString named(QObject* sender) { return sender ? sender->objectName() : QStringLiteral("nil"); }
    std::shared_ptr<ManualClock> m_manual;
};

inline std::shared_ptr<Profile> personWith(qint64 id, const QString& name)
{
    auto profile = std::make_shared<Profile>();
    profile->setModelId(id);
    profile->setFullName(name);
    // The part before the @ is the first word of the name in lower case, so "Ada Park" gives
    // "ada". Two people with the same first name would share an address.
    profile->setEmail(name.section(' ', 0, 0).toLower() + "@kivo.example");
    profile->setRegistered(true);
    return profile;
}

// The status is taken as it stands, without a check, so a test can also pass one that the roster
// does not know.
inline std::shared_ptr<CallParticipation> participationOf(qint64 id, const std::shared_ptr<Profile>& profile,
                                                          const QString& status)
{
    auto participation = std::make_shared<CallParticipation>();
    participation->setModelId(id);
    participation->setProfile(profile);
    participation->setStatus(status);
    return participation;
}

class RosterTest : public FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it has to be asked for
        // here before going on.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(folder.isValid());
        // The settings live in a folder of the test's own that is removed with the fixture.
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("kivo.conf")));
        ConferenceCallManager::Environment environment;
        environment.showMeetingOngoingView = [](const std::shared_ptr<Meeting>&) {};
        environment.didAnswerCallWithMeeting = [](const std::shared_ptr<Meeting>&) {};
        manager = std::make_unique<ConferenceCallManager>(*defaults, environment);
        host = std::make_unique<RecordingRosterHost>(manager.get(), rosterClock);
        user->setBridgePasscode(QStringLiteral("5550001111"));
        Session::setCurrentSession(user);
        meeting->setModelId(700);
        call->setModelId(4711);
        meeting->setCall(call);
        call->setMeeting(meeting);
        // The user organises the meeting unless a test says otherwise, so the roster starts out
        // with the host's buttons.
        meeting->setOrganizer(me);
        host->meeting = meeting;
        host->call = call;
        manager->setMeetingWindowController(std::make_shared<calls_test_support::RecordingMeetingWindow>(
            windowLog, meeting, true, MeetingWindow::Callbacks{}));
        Call::setActiveCall(call);
    }
    void TearDown() override
    {
        manager->setMeetingWindowController(nullptr);
        Call::setActiveCall(nullptr);
        Session::setCurrentSession(nullptr);
        FakeServiceTest::TearDown();
    }

    // Only the session changes. The own participation still holds the profile me, so a test that
    // needs the guest in the own row sets that profile as well.
    void signInAsGuest()
    {
        auto guest = std::make_shared<AnonymousProfile>();
        guest->setModelId(kUserId);
        Session::setCurrentSession(guest);
    }

    ScopedCallMedia media;
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    // Destruction runs backwards through the members: the host, which was given this manager's raw
    // pointer, goes before it, and the manager goes before the defaults it was built on.
    std::unique_ptr<ConferenceCallManager> manager;
    std::shared_ptr<ManualClock> rosterClock = std::make_shared<ManualClock>();
    std::unique_ptr<RecordingRosterHost> host;
    QStringList windowLog;
    std::shared_ptr<Session> user = signedInProfile(kUserId, "Mira Tessel", {});
    std::shared_ptr<Profile> me = personWith(kUserId, "Mira Tessel");
    std::shared_ptr<Meeting> meeting = std::make_shared<Meeting>();
    std::shared_ptr<Call> call = std::make_shared<Call>();
};

} // namespace kivo::test::roster_test_support
