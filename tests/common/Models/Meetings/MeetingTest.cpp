// The meeting record: what its answer maps to, its start date and request keys, the one call it
// keeps, its ending states, roles and permissions, event mode, the automatic-call mailboxes,
// calendar duplicates, its attendees and the guest's meeting.

#include "common/Models/Meetings/Meeting.h"
#include "common/Models/Account/AnonymousSession.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Meetings/ConferenceBridgeMeeting.h"
#include "common/Utilities/DravoSettings.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace kivo::test {
namespace meeting_test {

// A kind of meeting that comes from a calendar entry: the calendar event's id is fixed per record.
class TestCalendarEntry : public Meeting {
    KIVO_MODEL(TestCalendarEntry, Meeting)
public:
    // Left unset this is a null QString, which stands for a record without a calendar event.
    // Setting it per object lets two separate records claim the same event.
    QString eventId;
    QString recurringEventId() const override { return eventId; }
};
KIVO_DEFINE_MODEL_INLINE(TestCalendarEntry)

const QDateTime kStart(QDate(2031, 5, 4), QTime(14, 30), Qt::UTC);
// Differs from kStart in month, day, hour and minute, so a start date that fell back to the
// creation time cannot be mistaken for a real start.
const QDateTime kCreated(QDate(2031, 4, 1), QTime(9, 15), Qt::UTC);

QJsonObject profileJson(qint64 id, const QString& name, const QString& email)
{
    return {{"id", id}, {"full_name", name}, {"email", email}};
}

QJsonObject participationJson(qint64 id, qint64 profileId, const QString& status)
{
    // The nested profile carries nothing but its id, so tests that use this entry can only
    // recognise the person by id, not by name or address.
    return {{"id", id}, {"status", status}, {"profile", QJsonObject{{"id", profileId}}}};
}

QJsonObject callJson(qint64 id, qint64 lockVersion, const QString& alertBody)
{
    // Only the id, version and alert text vary. The two participations are the same in every copy,
    // so a test that needs other roles has to replace the list on the finished call.
    return {
        {"id", id},
        {"lock_version", lockVersion},
        {"alert_body", alertBody},
        {"ongoing?", true},
        {"participations", QJsonArray{participationJson(71, 101, "present"), participationJson(72, 103, "invited")}}};
}

// Builds the participation through setters instead of an answer, because the roles are what the
// permission tests vary. The profile holds only an id, so it has to match the signed-in user by
// that id.
std::shared_ptr<CallParticipation> participationOf(qint64 profileId, bool callAdmin, bool speaker)
{
    const auto participation = std::make_shared<CallParticipation>();
    participation->setProfile(Profile::modelWithDictionary(QJsonObject{{"id", profileId}}));
    participation->setCallAdmin(callAdmin);
    participation->setSpeaker(speaker);
    return participation;
}

// A meeting as the service sends it.
QJsonObject meetingJson()
{
    // Several tests lean on these values: the creator (101) and the organizer (102) are different
    // people, the attendees are 101 and 103, the lock version is 6, and recording is disabled
    // while remote mute is not. Changing one of them shifts expectations well beyond the mapping
    // test.
    return {
        {"id", 4711},
        {"uuid", "mtg-4711"},
        {"lock_version", 6},
        {"channel", "/meetings/mtg-4711"},
        {"created_at", "2031-04-01T09:15:00Z"},
        {"updated_at", "2031-05-04T14:31:00Z"},
        {"klass", "AdHocMeeting"},
        {"summary", "Quarterly review"},
        {"start_at", "2031-05-04T14:30:00Z"},
        {"started_at", "2031-05-04T14:32:10Z"},
        {"ended_at", QJsonValue::Null},
        {"profile", profileJson(101, "Mira Tessel", "mira@kivo.example")},
        {"organizer", profileJson(102, "Oskar Lind", "oskar@kivo.example")},
        {"ender", QJsonValue::Null},
        {"attendees",
         QJsonArray{profileJson(101, "Mira Tessel", "mira@kivo.example"),
                    profileJson(103, "Wren Calloway", "wren@kivo.example")}},
        {"soft_ending?", true},
        {"ending?", false},
        {"joinable?", true},
        {"p2p?", false},
        {"ongoing?", true},
        {"bridge_locked?", true},
        {"disable_attendee_unmute", true},
        {"disable_record_meeting", true},
        {"disable_remote_mute", false},
        {"international_dialin_info_url", "https://www.kivo.example/dialin/4711"},
        {"noisy?", true},
        {"passcode", "123456789"},
        {"screen_share_url", "https://share.kivo.example/4711"},
        {"meeting_join_display_name_url", "https://www.kivo.example/join/4711/name"},
        {"meeting_join_url", "https://www.kivo.example/join/4711"},
        {"meeting_id_for_display", "123-456-789"},
        {"badgeable?", true},
        {"default_todo_list_id", 88},
        {"call", callJson(9, 1, "Mira calls")},
    };
}

class MeetingTest : public ::testing::Test {
protected:
    // The mailbox list lives in the shared settings object, which outlasts a single test. It is
    // read here before a test can overwrite it, so that TearDown can put the same list back.
    void SetUp() override { savedMailboxes = DravoSettings::settings()->zivudozuEmails(); }
    void TearDown() override
    {
        DravoSettings::settings()->setZivudozuEmails(savedMailboxes);
        // signInAs changes the current session for the whole process. Without this reset the next
        // test would start signed in, and the checks that expect no current user would fail.
        Session::setCurrentSession(nullptr);
    }

    static void signInAs(qint64 profileId) { Session::setCurrentSession(signedInProfile(profileId, "Signed In", {})); }

    QStringList savedMailboxes;
};

// One full answer is mapped and read back through the getters, then a partial answer is applied to
// the same object, and last the request is built from the result. The order matters: the request
// check also shows that keys missing from the second answer, such as the summary, kept their
// values.
TEST_F(MeetingTest, AnswerMapsEveryKey)
{
    const auto meeting = Meeting::modelWithDictionary(meetingJson());
    ASSERT_TRUE(meeting);

    EXPECT_EQ(meeting->modelId(), 4711);
    EXPECT_EQ(meeting->klass(), "AdHocMeeting");
    EXPECT_EQ(meeting->summary(), "Quarterly review");
    EXPECT_EQ(meeting->startAt(), kStart);
    // The answer has its own start, so the start date is that one and not the creation time of 1
    // April.
    EXPECT_EQ(meeting->startDate(), kStart);
    EXPECT_EQ(meeting->startedAt(), QDateTime(QDate(2031, 5, 4), QTime(14, 32, 10), Qt::UTC));
    EXPECT_FALSE(meeting->isEnded());
    EXPECT_FALSE(meeting->ender());
    ASSERT_TRUE(meeting->profile());
    EXPECT_EQ(meeting->profile()->profileId(), 101);
    ASSERT_TRUE(meeting->organizer());
    EXPECT_EQ(meeting->organizer()->fullName(), "Oskar Lind");
    ASSERT_EQ(meeting->attendees().size(), 2);
    EXPECT_EQ(meeting->attendees()[1]->email(), "wren@kivo.example");
    EXPECT_TRUE(meeting->isJoinable());
    EXPECT_FALSE(meeting->isP2P());
    EXPECT_TRUE(meeting->isOngoing()) << "the read-only flag takes \"ongoing?\"";
    EXPECT_TRUE(meeting->isBridgeLocked());
    EXPECT_TRUE(meeting->disableAttendeeUnmute());
    EXPECT_TRUE(meeting->disableRecordMeeting());
    EXPECT_FALSE(meeting->disableRemoteMute());
    // Event mode has no key of its own in the answer. It is derived: recording is disabled here
    // but remote mute is not, and one restriction alone is not enough.
    EXPECT_FALSE(meeting->isEventMode());
    EXPECT_EQ(meeting->internationalDialinInfoUrl(), "https://www.kivo.example/dialin/4711");
    EXPECT_TRUE(meeting->isNoisy());
    EXPECT_EQ(meeting->passcode(), "123456789");
    EXPECT_EQ(meeting->screenShareUrl(), "https://share.kivo.example/4711");
    EXPECT_EQ(meeting->meetingJoinDisplayNameUrl(), "https://www.kivo.example/join/4711/name");
    EXPECT_EQ(meeting->meetingUrl(), "https://www.kivo.example/join/4711");
    EXPECT_EQ(meeting->meetingIdForDisplay(), "123-456-789");
    EXPECT_TRUE(meeting->isBadgeable());
    EXPECT_FALSE(meeting->isDeclining()) << "absent";
    // The optional keeps "not said" apart from "no", while isDeclining turns both into false. Code
    // that must know whether the service answered has to ask the optional.
    EXPECT_FALSE(meeting->declining().has_value());
    EXPECT_TRUE(meeting->isPushEnabled());
    EXPECT_EQ(meeting->channel(), "/meetings/mtg-4711");
    ASSERT_TRUE(meeting->call());
    EXPECT_EQ(meeting->call()->modelId(), 9);
    EXPECT_EQ(meeting->call()->participations().size(), 2);
    // The call's JSON does not mention a meeting, so this link back has to be made while the
    // meeting takes in its call.
    EXPECT_EQ(meeting->call()->meeting(), meeting);
    // The meeting's JSON has no alert text at its own level; the text comes from the call it
    // holds.
    EXPECT_EQ(meeting->alertBody(), "Mira calls");
    EXPECT_TRUE(meeting->isOngoingMeeting());

    // A later answer: declining, ended, no longer running; the stored flags follow it.
    meeting->responseMapping().mapObject(QJsonObject{{"declining?", true},
                                                     {"ended_at", "2031-05-04T15:00:00Z"},
                                                     {"ongoing?", false},
                                                     {"ender", profileJson(102, "Oskar Lind", "oskar@kivo.example")}},
                                         *meeting);
    EXPECT_TRUE(meeting->isDeclining());
    EXPECT_TRUE(meeting->isEnded());
    EXPECT_FALSE(meeting->isOngoing());
    ASSERT_TRUE(meeting->ender());
    EXPECT_EQ(meeting->ender()->profileId(), 102);

    EXPECT_FALSE(meeting->isOngoingMeeting()) << "the call is still there, but the meeting no longer runs";

    // Requests carry the title, the kind and the start besides the base keys.
    const QJsonObject request = meeting->requestMapping().serialize(*meeting);
    // Comparing the whole object also proves what is left out: the call, the passcode, the
    // attendees and the flags are not sent. The start is written with milliseconds, although the
    // answer came without them.
    EXPECT_EQ(request,
              (QJsonObject{{"id", 4711},
                           {"uuid", "mtg-4711"},
                           {"lock_version", 6},
                           {"klass", "AdHocMeeting"},
                           {"summary", "Quarterly review"},
                           {"start_at", "2031-05-04T14:30:00.000Z"}}));
}

// Covers three situations in turn: a new meeting with neither start nor creation time, a saved one
// with only a creation time, and one whose start is set later. Only the first has no start date at
// all.
TEST_F(MeetingTest, StartDateFallsBackToCreationAndTravelsAsStartAt)
{
    const auto fresh = std::make_shared<Meeting>();
    fresh->setSummary("Stand-up");
    EXPECT_FALSE(fresh->startDate().isValid());
    EXPECT_FALSE(fresh->isUpcomingMeeting());
    EXPECT_EQ(fresh->requestMapping().serialize(*fresh), (QJsonObject{{"summary", "Stand-up"}}))
        << "a new meeting without a start sends none";

    const auto saved = Meeting::modelWithDictionary(QJsonObject{{"id", 5}, {"created_at", "2031-04-01T09:15:00Z"}});
    // The fallback does not fill in the stored start, which stays invalid. It happens when
    // startDate is asked, and the request sends that same fallback value as start_at.
    EXPECT_FALSE(saved->startAt().isValid());
    EXPECT_EQ(saved->startDate(), kCreated);
    EXPECT_EQ(saved->requestMapping().serialize(*saved).value("start_at").toString(), "2031-04-01T09:15:00.000Z");

    // The components are those of the first read, here the creation's, and stay so.
    const QDateTime createdLocal = kCreated.toLocalTime();
    // The components are in local time, so the expected month, day and hour are taken from the
    // converted creation time and not from the UTC constant.
    const DateComponents first = saved->startDateComponents();
    EXPECT_EQ(first.month, createdLocal.date().month());
    EXPECT_EQ(first.day, createdLocal.date().day());
    EXPECT_EQ(first.hour, createdLocal.time().hour());
    EXPECT_EQ(first.minute, 15);
    // The year is deliberately not among the components that get a value, so code that reads them
    // must not treat this field as a real year.
    EXPECT_EQ(first.year, DateComponents::kUndefinedDateComponent);
    saved->setStartDate(kStart);
    EXPECT_EQ(saved->startDate(), kStart);
    // The start is now 14:30, which would give minute 30. The 15 shows that the components kept
    // from the first read are not worked out again when the start changes.
    EXPECT_EQ(saved->startDateComponents().minute, 15);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Whether a meeting is upcoming depends on the clock, so the fixed dates are of no use here. A
    // day ahead and a minute behind leave enough room for the time the test itself takes.
    saved->setStartDate(now.addDays(1));
    EXPECT_TRUE(saved->isUpcomingMeeting());
    saved->setStartDate(now.addSecs(-60));
    EXPECT_FALSE(saved->isUpcomingMeeting());
}

TEST_F(MeetingTest, KeepsOneCallObjectAcrossUpdates)
{
    const auto meeting = Meeting::modelWithDictionary(meetingJson());
    // Comparing shared pointers compares addresses, so the later checks against this one ask for
    // the very same object and not just for a call with equal values.
    const std::shared_ptr<Call> first = meeting->call();
    ASSERT_TRUE(first);

    // A later answer with the same call: the held object takes the newer values.
    meeting->responseMapping().mapObject(QJsonObject{{"call", callJson(9, 2, "Mira calls again")}}, *meeting);
    EXPECT_EQ(meeting->call(), first);
    EXPECT_EQ(first->alertBody(), "Mira calls again");

    // A pushed copy of the meeting with an equally versioned copy of the call, then a newer one:
    // the held call stays, and stays this meeting's.
    for (const qint64 version : {2, 3}) {
        // The pushed meeting is newer in both rounds, with lock version 8 and then 9 against the
        // held 6 and then 8. The call's copy is level with the held version 2 in the first round
        // and ahead of it in the second, so both outcomes for the call are met while the meeting
        // itself is updated.
        QJsonObject pushed = meetingJson();
        pushed.insert("lock_version", 6 + version);
        pushed.insert("call", callJson(9, version, QStringLiteral("version %1").arg(version)));
        const auto copy = Meeting::modelWithDictionary(pushed);
        ASSERT_TRUE(meeting->updateModelPropertiesWithModel(*copy));
        EXPECT_EQ(meeting->call(), first) << version;
        // The pushed copy has a call object of its own that points to the copy. Taking over that
        // link would leave the held call attached to a record that goes away at the end of this
        // round.
        EXPECT_EQ(first->meeting(), meeting) << version;
    }
    EXPECT_EQ(first->alertBody(), "version 3");

    // Another call replaces it and becomes this meeting's.
    const auto other = Call::initWithCallId(10);
    // The id 10 differs from the held call's 9, so this is a different record: the object is
    // exchanged instead of being updated with the new values.
    meeting->setCall(other);
    EXPECT_EQ(meeting->call(), other);
    EXPECT_EQ(other->meeting(), meeting);

    // A new meeting takes the first call it is given.
    const auto fresh = std::make_shared<Meeting>();
    // There is no held call to merge into, so the given object itself is kept. Its link moves from
    // the earlier meeting, which by now holds call 10, to this one.
    fresh->setCall(first);
    EXPECT_EQ(fresh->call(), first);
    EXPECT_EQ(first->meeting(), fresh);
}

TEST_F(MeetingTest, EndingStatesHoldOnlyForTheActiveCall)
{
    struct Case {
        const char* name;
        bool ending, softEnding;
        int active; // 0: no active call, 1: this meeting's call, 2: another meeting's call
        bool audioEnabled;
        bool expectedActive, expectedEnding, expectedSoftEnding;
    };
    // The ending flags count only while the active call is this meeting's: in the first two rows
    // both are set and still read as false. Soft ending also needs audio enabled on that call, so
    // the fourth row keeps ending but loses soft ending.
    const Case cases[] = {
        {"no active call", true, true, 0, true, false, false, false},
        {"another meeting's call", true, true, 2, true, false, false, false},
        {"this meeting's call", true, true, 1, true, true, true, true},
        {"this meeting's call by phone", true, true, 1, false, true, true, false},
        {"flags not set", false, false, 1, true, true, false, false},
    };
    for (const Case& c : cases) {
        const auto meeting = Meeting::modelWithDictionary(meetingJson());
        meeting->setEnding(c.ending);
        meeting->setSoftEnding(c.softEnding);
        // The active call belongs to a pushed copy of the meeting: the same record counts.
        const auto copy = Meeting::modelWithDictionary(QJsonObject{{"id", c.active == 2 ? 4712 : 4711}});
        // This has the same id as the meeting's own call in every row, including the one with
        // another meeting's call. That row still expects an inactive meeting, so it is the record
        // of the call's meeting (4712 against 4711) that decides, not the call's id.
        const auto activeCall = Call::initWithCallId(9);
        activeCall->setMeeting(copy);
        activeCall->setAudioEnabled(c.audioEnabled);
        // Declared inside the loop body so that the active call stays in place through the
        // expectations below and is given up before the next row starts.
        ScopedActiveCall scoped(c.active == 0 ? nullptr : activeCall);

        EXPECT_EQ(meeting->isActiveMeeting(), c.expectedActive) << c.name;
        EXPECT_EQ(meeting->isEnding(), c.expectedEnding) << c.name;
        EXPECT_EQ(meeting->isSoftEnding(), c.expectedSoftEnding) << c.name;
        // Ended is a state of its own, read from the missing end time. Neither ending flag may
        // turn it on.
        EXPECT_FALSE(meeting->isEnded()) << c.name;
    }
}

TEST_F(MeetingTest, RolesAndPermissionsOfTheCurrentUser)
{
    enum Participation { None, Attendee, Admin, Speaker };
    struct Case {
        const char* name;
        bool signedIn;
        qint64 organizer;
        Participation participation;
        bool eventMode, attendeeUnmuteDisabled;
        // organized or administered, presented, screen, video, unmute, remote mute, record
        bool expected[7];
    };
    // In event mode an attendee loses screen, video, remote mute and recording, while unmuting
    // follows its own switch. A speaker gets all of these but recording; an organizer or call
    // administrator gets every one. The first row shows that being the organizer counts for
    // nothing here without a participation in the call.
    const Case cases[] = {
        {"organizer without participation",
         true,
         101,
         None,
         true,
         true,
         {false, false, false, false, false, false, false}},
        {"organizer taking part", true, 101, Attendee, true, true, {true, false, true, true, true, true, true}},
        {"call administrator", true, 102, Admin, true, true, {true, false, true, true, true, true, true}},
        {"presenter in event mode", true, 102, Speaker, true, true, {false, true, true, true, true, true, false}},
        {"attendee in event mode", true, 102, Attendee, true, false, {false, false, false, false, true, false, false}},
        {"attendee, no restrictions", true, 102, Attendee, false, false, {false, false, true, true, true, true, true}},
        {"nobody signed in", false, 101, Attendee, true, false, {false, false, false, false, true, false, false}},
    };
    for (const Case& c : cases) {
        ScopedCurrentProfile signedIn(c.signedIn ? signedInProfile(101, "Mira Tessel", {}) : nullptr);
        const auto meeting = Meeting::modelWithDictionary(meetingJson());
        meeting->setOrganizer(Profile::modelWithDictionary(QJsonObject{{"id", c.organizer}}));
        // This overwrites both restrictions from the JSON, where recording is disabled and remote
        // mute is not. Without it the "no restrictions" row would still find recording disabled.
        meeting->setIsEventMode(c.eventMode);
        meeting->setDisableAttendeeUnmute(c.attendeeUnmuteDisabled);

        // Someone else administers and speaks; that is not the user's participation.
        QList<std::shared_ptr<CallParticipation>> participations = {participationOf(103, true, true)};
        if (c.participation != None)
            participations.append(participationOf(101, c.participation == Admin, c.participation == Speaker));
        // Replaces the two participations from the JSON. One of those belongs to profile 101, so
        // the row without participation would otherwise still find the user in the call.
        meeting->call()->setParticipations(participations);

        // The order must match the columns of the expected array, since the two are compared by
        // index. The index in a failure message is the only hint to the permission: test 6, for
        // example, is recording.
        const bool actual[7] = {
            meeting->isOrganizedOrAdministeredByCurrentUser(), meeting->isPresentedByCurrentUser(),
            meeting->isScreenShareAllowedForCurrentUser(),     meeting->isVideoShareAllowedForCurrentUser(),
            meeting->isUnmuteEnabledForCurrentUser(),          meeting->isRemoteMuteEnabledForCurrentUser(),
            meeting->isRecordingEnabledForCurrentUser()};
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(actual[i], c.expected[i]) << c.name << ", test " << i;
        // Ending the meeting follows the first column, so it needs a participation too. Being the
        // organizer, checked next, does not: the first row expects false here and true there.
        EXPECT_EQ(meeting->isEndableByCurrentUser(), c.expected[0]) << c.name;
        EXPECT_EQ(meeting->isOrganizedByCurrentUser(), c.signedIn && c.organizer == 101) << c.name;
    }

    // A meeting without a call has nobody taking part.
    const auto organizer = signedInProfile(101, "Mira Tessel", {});
    ScopedCurrentProfile signedIn(organizer);
    const auto callless = std::make_shared<Meeting>();
    callless->setOrganizer(organizer);
    EXPECT_TRUE(callless->isOrganizedByCurrentUser());
    // The same profile that has just counted as organizer is refused, because without a call there
    // is no participation to find. A null profile gets the same answer.
    EXPECT_FALSE(callless->isOrganizedOrAdministeredByProfile(organizer));
    EXPECT_FALSE(callless->isOrganizedOrAdministeredByProfile(nullptr));
    EXPECT_FALSE(callless->isPresentedByCurrentUser());
}

TEST_F(MeetingTest, MuteOnJoinSparesHostsAndSpeakers)
{
    enum Own { Absent, Attendee, Organizer, Admin, Speaker };
    struct Case {
        const char* name;
        bool switchedOn;
        Own own;
        bool expected;
    };
    // Each exemption stands alone: the organizer takes part with neither role flag set, and the
    // administrator and the speaker are not the organizer. A user without a participation gets no
    // exemption and is muted.
    const Case cases[] = {
        {"switched off", false, Attendee, false},
        {"attendee", true, Attendee, true},
        {"no participation of the user's", true, Absent, true},
        {"organizer", true, Organizer, false},
        {"call administrator", true, Admin, false},
        {"speaker", true, Speaker, false},
    };
    ScopedCurrentProfile signedIn(signedInProfile(101, "Mira Tessel", {}));
    for (const Case& c : cases) {
        const auto meeting = Meeting::modelWithDictionary(meetingJson());
        meeting->setOrganizer(Profile::modelWithDictionary(QJsonObject{{"id", c.own == Organizer ? 101 : 102}}));
        // The organizer is set on the meeting only, yet it changes the call's answer, so
        // muteOnJoin has to reach the organizer through the call's link to its meeting.
        const std::shared_ptr<Call> call = meeting->call();
        // The switch is a profile, not a flag: muting is on once somebody is recorded as having
        // turned it on. The call's JSON has no such entry, so skipping this leaves it off.
        if (c.switchedOn)
            call->setMuteOnJoinBy(Profile::modelWithDictionary(QJsonObject{{"id", 102}}));
        QList<std::shared_ptr<CallParticipation>> participations;
        if (c.own != Absent)
            participations.append(participationOf(101, c.own == Admin, c.own == Speaker));
        call->setParticipations(participations);
        EXPECT_EQ(call->muteOnJoin(), c.expected) << c.name;
    }
}

TEST_F(MeetingTest, EventModeNeedsBothRestrictions)
{
    const auto meeting = std::make_shared<Meeting>();
    meeting->setDisableRemoteMute(true);
    EXPECT_FALSE(meeting->isEventMode()) << "remote mute alone";
    meeting->setDisableRemoteMute(false);
    meeting->setDisableRecordMeeting(true);
    EXPECT_FALSE(meeting->isEventMode()) << "recording alone";

    // Both restrictions are cleared first, so when they read true below, setIsEventMode must have
    // set them. The attendees' unmute restriction is switched on beforehand to show that leaving
    // event mode does not clear it.
    meeting->setDisableRecordMeeting(false);
    meeting->setDisableAttendeeUnmute(true);
    meeting->setIsEventMode(true);
    EXPECT_TRUE(meeting->disableRecordMeeting());
    EXPECT_TRUE(meeting->disableRemoteMute());
    EXPECT_TRUE(meeting->isEventMode());
    meeting->setIsEventMode(false);
    EXPECT_FALSE(meeting->disableRecordMeeting());
    EXPECT_FALSE(meeting->disableRemoteMute());
    EXPECT_TRUE(meeting->disableAttendeeUnmute()) << "the attendees' own unmute is left as it was";
}

TEST_F(MeetingTest, AutomaticCallMailboxes)
{
    const QStringList mailboxes = {"schedule@kivo.example", "call@kivo.example"};
    struct Case {
        const char* name;
        QStringList stored;
        QStringList attendees;
        bool expected;
    };
    // The fourth row holds two near misses, one differing in letter case and one with a longer
    // domain; neither counts. The last row shows that the stored list alone decides, with no
    // built-in addresses behind it.
    const Case cases[] = {
        {"a mailbox among the attendees", mailboxes, {"mira@kivo.example", "call@kivo.example"}, true},
        {"people only", mailboxes, {"mira@kivo.example", "oskar@kivo.example"}, false},
        {"no attendees", mailboxes, {}, false},
        {"mailboxes match whole addresses", mailboxes, {"CALL@kivo.example", "call@kivo.example.org"}, false},
        {"no list stored", {}, {"call@kivo.example"}, false},
    };
    for (const Case& c : cases) {
        DravoSettings::settings()->setZivudozuEmails(c.stored);
        const auto meeting = std::make_shared<Meeting>();
        QList<std::shared_ptr<Profile>> attendees;
        for (const QString& email : c.attendees) {
            attendees.append(std::make_shared<Profile>());
            attendees.last()->setEmail(email);
        }
        meeting->setAttendees(attendees);
        EXPECT_EQ(meeting->isZivudozu(), c.expected) << c.name;
        // The static form takes plain addresses and has to agree with the answer the meeting gives
        // for its attendees' profiles.
        EXPECT_EQ(Meeting::containsZivudozuEmail(c.attendees), c.expected) << c.name;
        // Without a call the answer rests on the mailboxes alone. Once a call is set it is true in
        // every row, even for a meeting with people only or with no attendees.
        EXPECT_EQ(meeting->isKivoMeeting(), c.expected) << c.name;
        meeting->setCall(Call::initWithCallId(9));
        EXPECT_TRUE(meeting->isKivoMeeting()) << c.name << ", with a call";
    }
}

TEST_F(MeetingTest, CalendarDuplicatesNeedTheSameEventAndStart)
{
    const auto entry = [](const QString& eventId, const QDateTime& start) {
        auto meeting = std::make_shared<TestCalendarEntry>();
        meeting->eventId = eventId;
        meeting->setStartDate(start);
        return meeting;
    };
    struct Case {
        const char* name;
        QString mine, theirs;
        QDateTime theirStart;
        bool expected;
    };
    // In the first row 7200 seconds make the other start 16:30 at two hours ahead of UTC, the same
    // instant as 14:30 UTC, and QDateTime compares instants. In the last row the two ids are equal
    // but both null, and two missing events do not make a match.
    const Case cases[] = {
        {"same event, same instant in another zone", "evt-1", "evt-1", kStart.toOffsetFromUtc(7200), true},
        {"same event, another start", "evt-1", "evt-1", kStart.addSecs(3600), false},
        {"other event", "evt-1", "evt-2", kStart, false},
        {"the other has no event", "evt-1", QString(), kStart, false},
        {"neither has an event", QString(), QString(), kStart, false},
    };
    // Both entries are temporaries that live until the end of the whole expression, so the raw
    // pointer stays valid for the length of the call.
    for (const Case& c : cases)
        EXPECT_EQ(entry(c.mine, kStart)->isDuplicateOfMeeting(entry(c.theirs, c.theirStart).get()), c.expected)
            << c.name;

    // The plain meeting has no calendar event: never a duplicate, not even of itself.
    const auto plain = Meeting::modelWithDictionary(meetingJson());
    EXPECT_TRUE(plain->recurringEventId().isNull());
    EXPECT_FALSE(plain->isDuplicateOfMeeting(plain.get()));
    EXPECT_FALSE(plain->isDuplicateOfMeeting(nullptr));
}

TEST_F(MeetingTest, AttendeesSeenByTheCurrentUser)
{
    const auto meeting = Meeting::modelWithDictionary(meetingJson());
    const auto displayed = std::make_shared<Profile>();
    displayed->setFullName("Ilse Marten");
    displayed->setDisplayName("Ilse");
    meeting->setAttendees(meeting->attendees() << displayed);
    // A display name wins over the full name, as with "Ilse"; the first two profiles have only a
    // full name and show that. The names are joined by a comma without a space.
    EXPECT_EQ(meeting->attendeesString(), "Mira Tessel,Wren Calloway,Ilse");

    // No current user: the first attendee.
    ASSERT_TRUE(meeting->firstOtherAttendee());
    EXPECT_EQ(meeting->firstOtherAttendee()->profileId(), 101);
    EXPECT_FALSE(meeting->isOrganizedByCurrentUser());

    // The signed-in session is the same person as the attendee profile 101.
    signInAs(101);
    // The user is skipped by profile id, since the session is a different object from the
    // attendee's profile. With 101 left out, the next in the list is 103.
    EXPECT_EQ(meeting->firstOtherAttendee()->profileId(), 103);
    EXPECT_FALSE(meeting->isOrganizedByCurrentUser()) << "101 created the meeting; 102 organizes it";
    signInAs(102);
    EXPECT_TRUE(meeting->isOrganizedByCurrentUser());

    // With the user as the only attendee there is no other person to return, so the result is null
    // and callers have to check for it.
    meeting->setAttendees({meeting->attendees()[0]});
    signInAs(101);
    EXPECT_FALSE(meeting->firstOtherAttendee());
    EXPECT_EQ(std::make_shared<Meeting>()->attendeesString(), "");
}

TEST_F(MeetingTest, PlainKindsMakeNoPostsOrTodoLists)
{
    // Has to exist before the calls below, because the error lines they write are counted from it
    // afterwards.
    LogCapture log;
    const std::shared_ptr<Meeting> meetings[] = {std::make_shared<Meeting>(), std::make_shared<AnonymousMeeting>()};
    for (const std::shared_ptr<Meeting>& meeting : meetings) {
        EXPECT_FALSE(meeting->createMeetingPost());
        EXPECT_FALSE(meeting->createMeetingTodoList());
    }
    // The message names the record's actual class, so the two kinds write different lines and each
    // is expected exactly once.
    EXPECT_EQ(log.count(log::Level::Error, "createMeetingPost called on Meeting, must be AdHoc or Calendar"), 1);
    EXPECT_EQ(
        log.count(log::Level::Error, "createMeetingTodoList called on AnonymousMeeting, must be AdHoc or Calendar"), 1);
}

TEST_F(MeetingTest, GuestSessionAnswerCarriesItsMeeting)
{
    QJsonObject meeting = meetingJson();
    // The named kind deliberately differs from the class the session builds: the object becomes an
    // AnonymousMeeting whatever this text says. The text is kept and used at the end to look up
    // the class it names.
    meeting.insert("klass", "ConferenceBridgeMeeting");
    const auto session = AnonymousSession::modelWithDictionary(QJsonObject{
        {"id", 55},
        {"principal", QJsonObject{{"id", 901}, {"full_name", "Juna Rask"}}},
        {"meeting", meeting},
    });
    ASSERT_TRUE(session);
    const std::shared_ptr<AnonymousMeeting> guestMeeting = session->meeting();
    ASSERT_TRUE(guestMeeting);
    EXPECT_EQ(guestMeeting->modelClass().name(), "AnonymousMeeting");
    EXPECT_EQ(guestMeeting->modelId(), 4711);
    EXPECT_EQ(guestMeeting->passcode(), "123456789");
    EXPECT_TRUE(guestMeeting->isJoinable());
    EXPECT_EQ(guestMeeting->responseRootKeyPath(), "anonymous_meeting");
    EXPECT_EQ(guestMeeting->resourcePath(), "/meetings");
    const std::shared_ptr<Call> call = guestMeeting->call();
    ASSERT_TRUE(call);
    // The link back leads to the guest's meeting itself, so the call is tied to its meeting in the
    // same way as for a plain Meeting.
    EXPECT_EQ(call->meeting(), guestMeeting);
    EXPECT_TRUE(call->isOngoing());
    const QList<std::shared_ptr<CallParticipation>> participations = call->participations();
    ASSERT_EQ(participations.size(), 2);
    EXPECT_EQ(participations[0]->modelClass().name(), "CallParticipation");
    EXPECT_TRUE(participations[0]->isPresent());
    ASSERT_TRUE(participations[1]->profile());
    EXPECT_EQ(participations[1]->profile()->profileId(), 103);

    // The kind the record names is a registered class: the bridge's meeting is a guest's meeting.
    const ModelClass* kind = ModelClass::named(guestMeeting->klass());
    // The lookup returns a pointer, and the checks that follow read through it, so the test has to
    // stop here if the name is not registered.
    ASSERT_TRUE(kind);
    EXPECT_TRUE(kind->isSubclassOf(AnonymousMeeting::staticModelClass()));
    // The prototype answers for the class without a record being built from an answer. It shows
    // that the subclass keeps the root key of the guest's meeting.
    EXPECT_EQ(kind->prototype().responseRootKeyPath(), "anonymous_meeting");
}

} // namespace meeting_test
} // namespace kivo::test
