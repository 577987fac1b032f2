// The call record: what its answer maps to, its states and their notification, the active call,
// and the questions asked of its participations with and without the roster feature.

#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/SynthesizedRosterParticipation.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/NotificationCenter.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace kivo::test {
namespace call_test {

// One complete answer, shared by three tests, so a changed value here can break checks far from
// the mapping test. Its roster lists only Oskar (102) and counts 3 inactive people present. Mira
// (101) is missing from the list on purpose: the roster feature test signs her in and expects a
// made-up row for her.
QJsonObject callJson()
{
    return QJsonDocument::fromJson(R"({
        "id": 4711, "uuid": "6f1c-call", "lock_version": 12, "channel": "/calls/4711",
        "created_at": "2031-05-04T10:00:00Z",
        "host": "audio3.kivo.example:5060", "last_activity": 1967968800.5,
        "alert_body": "Mira Tessel is calling", "ringback": 1, "present_count": 2,
        "desktop_strova_url": "wss://screen.kivo.example/desktop",
        "mobile_strova_url": "wss://screen.kivo.example/mobile",
        "internal_imax_url": "http://imax.internal/4711", "public_imax_url": "https://imax.kivo.example/4711",
        "control_url": "wss://video.kivo.example/control", "stun_server_url": "stun:stun.kivo.example:3478",
        "is_recording": true, "audio_ws_url": "wss://audio.kivo.example:9300",
        "media_host": "media7.kivo.example:4433", "roster_channel": "/rosters/4711", "ongoing?": true,
        "owner": {"id": 101, "full_name": "Mira Tessel", "email": "mira@kivo.example"},
        "mute_on_join_by": {"id": 101, "full_name": "Mira Tessel"},
        "i_calendar_event": {"id": 3, "uid": "event-1"},
        "participations": [
            {"id": 1, "status": "present", "profile": {"id": 101, "full_name": "Mira Tessel"},
             "video_indicator": "present", "shared_screen_indicator": "presenting",
             "call_admin": true, "speaker?": true, "pots?": false},
            {"id": 2, "status": "running_late", "profile": {"id": 102, "full_name": "Oskar Lind"},
             "late_eta": "2031-05-04T10:05:00Z", "muter": {"id": 101}, "pots?": true,
             "passcode": "123456", "meeting_join_url": "https://kivo.example/j/123456",
             "meeting_id_for_display": "123 456",
             "running_late_actions": [{"id": 9, "call_id": 4711, "ring_in": 300}]}
        ],
        "roster": {"id": 77, "revision": 5, "inactive_present_count": 3, "channel": "/rosters/4711",
            "participants": [
                {"id": 21, "participant_id": 102, "full_name": "Oskar Lind", "participant_type": "User",
                 "status": "present", "email?": true, "messaging?": false,
                 "muter": {"participant_id": 101, "full_name": "Mira Tessel", "participant_type": "User"}}
            ]}
    })")
        .object();
}

// Maps the whole answer in one call and then walks down the result: the call's own keys, its local
// fields, its participations and last its roster. The ASSERT lines stop the test before a missing
// object or a short list would be dereferenced.
TEST(CallTest, AnswerMapsEveryKey)
{
    const QJsonObject json = callJson();
    // QJsonDocument::fromJson doesn't stop on malformed text: it returns a null document, whose
    // object() is empty. Without this check a typo in the literal would show up as a long run of
    // failed mappings.
    ASSERT_FALSE(json.isEmpty());
    const auto call = Call::modelWithDictionary(json);
    ASSERT_TRUE(call);

    EXPECT_EQ(call->modelId(), 4711);
    EXPECT_EQ(call->host(), "audio3.kivo.example:5060");
    // An exact comparison of a floating-point value works here because the fraction .5 has an
    // exact binary form.
    EXPECT_EQ(call->lastActivity(), 1967968800.5);
    EXPECT_EQ(call->alertBody(), "Mira Tessel is calling");
    // The answer gives ringback as the number 1, not as a JSON true, so the mapping must accept a
    // number for a flag.
    EXPECT_TRUE(call->isRingback());
    EXPECT_EQ(call->presentCount(), 2u);
    EXPECT_EQ(call->desktopStrovaUrl(), "wss://screen.kivo.example/desktop");
    EXPECT_EQ(call->mobileStrovaUrl(), "wss://screen.kivo.example/mobile");
    EXPECT_EQ(call->internalImaxUrl(), "http://imax.internal/4711");
    EXPECT_EQ(call->publicImaxUrl(), "https://imax.kivo.example/4711");
    EXPECT_EQ(call->controlUrl(), "wss://video.kivo.example/control");
    EXPECT_EQ(call->stunServerUrl(), "stun:stun.kivo.example:3478");
    EXPECT_TRUE(call->isRecording());
    EXPECT_EQ(call->audioWsUrl(), "wss://audio.kivo.example:9300");
    EXPECT_EQ(call->mediaHost(), "media7.kivo.example:4433");
    EXPECT_EQ(call->rosterChannel(), "/rosters/4711");
    EXPECT_TRUE(call->isOngoing()); // read-only, yet taken from the answer
    ASSERT_TRUE(call->owner());
    EXPECT_EQ(call->owner()->email(), "mira@kivo.example");
    ASSERT_TRUE(call->muteOnJoinBy());
    // This person comes with an id and a name only. A partial profile is mapped like the fuller
    // one of the owner.
    EXPECT_EQ(call->muteOnJoinBy()->profileId(), 101);

    // Local fields start as a new call's.
    EXPECT_EQ(call->state(), kCallStateInactive);
    EXPECT_EQ(call->audioClientState(), 0);
    EXPECT_EQ(call->audioClientStateStatus(), 0);
    // Audio is on unless someone turns it off. The roster relies on this flag of the active call
    // when it picks the status of the user's made-up row.
    EXPECT_TRUE(call->isAudioEnabled());
    EXPECT_FALSE(call->meeting());

    const auto participations = call->participations();
    // The indexing below needs exactly these two entries, in the order of the answer.
    ASSERT_EQ(participations.size(), 2);
    const auto& mira = participations[0];
    EXPECT_EQ(mira->profile()->fullName(), "Mira Tessel");
    EXPECT_TRUE(mira->isConnectedToVideo());
    EXPECT_EQ(mira->sharedScreenIndicator(), "presenting");
    EXPECT_TRUE(mira->isCallAdmin());
    EXPECT_TRUE(mira->isSpeaker());
    // Mira's entry has no muter, so she isn't muted. The roster row checked at the end does name
    // one and gives true.
    EXPECT_FALSE(mira->isMuting());
    const auto& oskar = participations[1];
    EXPECT_TRUE(oskar->isRunningLate());
    // QDateTime compares points in time, so the trailing Z of the answer has to be read as UTC.
    // Taken as local time, 10:05 would be a different moment wherever the zone is not UTC.
    EXPECT_EQ(oskar->lateETA(), QDateTime(QDate(2031, 5, 4), QTime(10, 5), Qt::UTC));
    ASSERT_TRUE(oskar->muter());
    EXPECT_EQ(oskar->muter()->profileId(), 101);
    EXPECT_TRUE(oskar->isPOTS());
    EXPECT_EQ(oskar->passcode(), "123456");
    EXPECT_EQ(oskar->meetingJoinUrl(), "https://kivo.example/j/123456");
    EXPECT_EQ(oskar->meetingIdForDisplay(), "123 456");
    ASSERT_EQ(oskar->runningLateActions().size(), 1);
    const auto late = oskar->runningLateActions().first();
    EXPECT_EQ(late->callId(), 4711);
    EXPECT_EQ(late->ringIn(), 300);
    // The path without arguments is handed to the overload that takes a path, and the result
    // carries the object's own call_id: 4711 gives /calls/4711/running_late_actions.
    EXPECT_EQ(late->resourcePath(late->resourcePath()), "/calls/4711/running_late_actions");
    // Serializing goes back to the server's key names, such as call_id for callId. The objects are
    // compared as a whole, so an extra key fails this as surely as a missing one.
    EXPECT_EQ(late->requestMapping().serialize(*late), (QJsonObject{{"id", 9}, {"call_id", 4711}, {"ring_in", 300}}));

    const auto roster = call->roster();
    ASSERT_TRUE(roster);
    EXPECT_EQ(roster->revision(), 5);
    EXPECT_EQ(roster->inactivePresentCount(), 3);
    EXPECT_EQ(roster->channel(), "/rosters/4711");
    // presenters() holds just the rows that came in the answer. The rows made up around them
    // appear in participations(), which is why the size is 1 here although more people are
    // counted.
    ASSERT_EQ(roster->presenters().size(), 1);
    const auto row = roster->presenters().first();
    EXPECT_EQ(row->participantId(), 102);
    EXPECT_EQ(row->participantType(), "User");
    EXPECT_TRUE(row->hasEmail());
    EXPECT_FALSE(row->hasMessaging());
    // The row's person and muter are made from the participant keys.
    EXPECT_EQ(row->profile()->profileId(), 102);
    EXPECT_EQ(row->profile()->fullName(), "Oskar Lind");
    EXPECT_TRUE(row->profile()->isRegistered());
    // There are two views of whoever muted the row: muterParticipation() is the nested participant
    // as sent, and muter() is a person made from it, with participant_id 101 becoming profile id
    // 101.
    ASSERT_TRUE(row->muterParticipation());
    EXPECT_EQ(row->muterParticipation()->participantType(), "User");
    ASSERT_TRUE(row->muter());
    EXPECT_EQ(row->muter()->profileId(), 101);
    EXPECT_EQ(row->muter()->fullName(), "Mira Tessel");
    EXPECT_TRUE(row->isMuting());
}

// A null roster can't clear the one already held. A real one replaces it: the pointer comparison
// shows that the call then holds the second object itself and hasn't merged it into the first.
TEST(CallTest, SetRosterIgnoresNone)
{
    const auto call = std::make_shared<Call>();
    const auto first = std::make_shared<Roster>();
    call->setRoster(first);
    call->setRoster(nullptr);
    EXPECT_EQ(call->roster(), first);
    const auto second = std::make_shared<Roster>();
    call->setRoster(second);
    EXPECT_EQ(call->roster(), second);
}

// Each row asks three separate questions about one number, reading it both as a call state and as
// an audio state. For 4, the call state is "leaving" and not in progress, while the audio state 4
// leads to call state 6, "failed". For 8, there is no call state of that name, yet the audio state
// 8 leads to 7, "serverhungup".
TEST(CallTest, StateTables)
{
    struct Case {
        int value;
        const char* name;   // of the call state `value`
        int fromAudioState; // the call state that follows the audio state `value`
        // True just for 1 to 3, so a call that is leaving no longer counts as in progress.
        bool inProgress;
    };
    const Case cases[] = {
        {-2, "Unknown", -1, false}, {-1, "Unknown", -1, false},
        {0, "inactive", 0, false},  {1, "joining", 1, true},
        {2, "joined", 2, true},     {3, "rejoining", 3, true},
        {4, "leaving", 6, false},   {5, "disconnected_abnormally", -1, false},
        {6, "failed", 0, false},    {7, "serverhungup", 5, false},
        {8, "Unknown", 7, false},   {9, "Unknown", -1, false},
    };
    // One call goes through all the values, including -2, 8 and 9, which name no state.
    // inProgress() must answer false for those too.
    const auto call = std::make_shared<Call>();
    for (const Case& c : cases) {
        EXPECT_EQ(Call::stringWithCallState(c.value), c.name) << c.value;
        EXPECT_EQ(Call::audioClientStateToCallState(c.value), c.fromAudioState) << c.value;
        call->setState(c.value);
        EXPECT_EQ(call->inProgress(), c.inProgress) << c.value;
    }
}

TEST(CallTest, StateChangeNotification)
{
    const auto call = Call::initWithCallId(4711);
    EXPECT_EQ(call->modelId(), 4711);
    QList<Notification> posted;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The observer is bound to this call object, and its lambda writes to the local list by
    // reference. It must therefore be removed before the list goes out of scope.
    const ObserverToken token = center.addObserverForName(ActiveCallStateChangedNotification, call, nullptr,
                                                          [&posted](const Notification& n) { posted.append(n); });

    LogCapture log;
    call->setState(kCallStateJoining);
    call->setState(kCallStateJoined);
    // The line names the new state first and the old one second. The earlier step to joining logs
    // other values, so exactly one line matches.
    EXPECT_EQ(log.count(log::Level::Info, "Active call setState state=joined oldState=joining"), 1);
    EXPECT_TRUE(posted.isEmpty()); // setting the state announces nothing

    // The status is set separately from the state. notifyStateChange() reads both when it posts,
    // so both have to be in place before it is called.
    call->setAudioClientStateStatus(59);
    call->notifyStateChange();
    // Removal comes before the assertions because a failed ASSERT returns from the test at once
    // and would leave the observer registered with a dangling reference.
    center.removeObserver(token);
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(std::static_pointer_cast<Call>(posted[0].object()), call);
    EXPECT_EQ(posted[0].userInfo(), (QVariantMap{{"state", 2}, {"status", 59}}));
    EXPECT_EQ(Call::stateWithNotification(posted[0]), kCallStateJoined);
    // User info without a "state" key gives -1, which can't be confused with 0, the inactive
    // state.
    EXPECT_EQ(Call::stateWithNotification(Notification(ActiveCallStateChangedNotification, nullptr, {{"status", 0}})),
              -1);
}

// The active call is matched by id and not by object, since several objects may describe one call.
// The inner blocks end each scoped active call before the next one is set.
TEST(CallTest, ActiveCallIsFoundById)
{
    const auto active = Call::initWithCallId(5);
    const auto copy = Call::initWithCallId(5);
    const auto other = Call::initWithCallId(6);
    {
        ScopedActiveCall none(nullptr);
        EXPECT_FALSE(active->isActiveCall());
    }
    {
        ScopedActiveCall scoped(active);
        EXPECT_EQ(Call::activeCall(), active);
        EXPECT_TRUE(active->isActiveCall());
        EXPECT_TRUE(copy->isActiveCall()); // another object of the same call
        EXPECT_FALSE(other->isActiveCall());
        // The active call has id 5 here and the new call has none, so they don't match.
        EXPECT_FALSE(std::make_shared<Call>()->isActiveCall());
    }
    // Calls without an id are never the same call.
    ScopedActiveCall unsaved(std::make_shared<Call>());
    // Two empty optionals compare equal in C++, so comparing the ids alone would wrongly match
    // these two. The ids must also be present.
    EXPECT_FALSE(std::make_shared<Call>()->isActiveCall());
}

// The same two lookups are made without the feature, without a signed-in user and with the
// feature. The call's own participations are kept as pointers first, so that later checks can tell
// which list answered.
TEST(CallTest, ParticipationsWithAndWithoutRosterFeature)
{
    const auto call = Call::modelWithDictionary(callJson());
    const auto plainMira = call->participations()[0];
    const auto plainOskar = call->participations()[1];

    // Without the feature the call's own participations answer, the roster is not asked.
    {
        // The user has a feature, only not the roster one. Being signed in with some other feature
        // must not switch the source.
        ScopedCurrentProfile signedIn(signedInProfile(101, "Mira Tessel", {"vqe_audio_feature"}));
        EXPECT_EQ(call->rosterParticipations(), call->participations());
        EXPECT_EQ(call->participationWithProfileId(102), plainOskar);
        EXPECT_EQ(call->participationWithProfileId(101), plainMira);
        EXPECT_EQ(call->participationWithProfileId(103), nullptr);
        // A lookup without an id finds nobody, and doesn't fall back to some entry without a
        // person.
        EXPECT_EQ(call->participationWithProfileId(std::nullopt), nullptr);
    }
    // Nobody signed in: the same.
    EXPECT_EQ(call->participationWithProfileId(102), plainOskar);

    // With it the roster's rows answer: the listed row, the user's own made-up row and the summary.
    ScopedCurrentProfile signedIn(signedInProfile(101, "Mira Tessel", {"rostering_feature"}));
    const auto rows = call->rosterParticipations();
    // One listed row for Oskar, one made-up row for Mira, and one summary. She is taken off the 3
    // counted people, so the summary stands for the other 2.
    ASSERT_EQ(rows.size(), 3);
    const auto oskar = call->participationWithProfileId(102);
    ASSERT_TRUE(oskar);
    EXPECT_NE(oskar, plainOskar);
    // Identity can be compared for a listed row because the roster keeps those objects between
    // reads. Made-up rows are built anew, so Mira's is checked by its type instead.
    EXPECT_EQ(oskar, rows[0]);
    const auto own = std::dynamic_pointer_cast<SynthesizedRosterParticipation>(call->participationWithProfileId(101));
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->isAggregate());
    // The summary row stands for people without naming them, so it must not answer for an id that
    // isn't listed.
    EXPECT_EQ(call->participationWithProfileId(103), nullptr);

    // No roster yet: no participations at all.
    const auto bare = Call::initWithCallId(4712);
    // The call has participations of its own, including 102, but with the feature on they are not
    // used as a fallback for the missing roster.
    bare->setParticipations(call->participations());
    EXPECT_TRUE(bare->rosterParticipations().isEmpty());
    EXPECT_EQ(bare->participationWithProfileId(102), nullptr);
}

// The titles come in a set order that doesn't follow the answer, where an invited person is first.
// Several statuses can share a title, and a title appears once however many people it covers.
TEST(CallTest, StatusesInFixedOrder)
{
    const auto call = Call::modelWithDictionary(QJsonDocument::fromJson(R"({"id": 8, "participations": [
        {"id": 1, "status": "invited"}, {"id": 2, "status": "checked_in"}, {"id": 3, "status": "hung_up"},
        {"id": 4, "status": "present"}, {"id": 5, "status": "running_late"}, {"id": 6, "status": "on_hold"},
        {"id": 7, "status": "invited"}]})")
                                                    .object());
    // Reduces a list to ids so that order and content are compared together. An entry without an
    // id becomes -1 and would show up in a failed comparison.
    const auto ids = [](const QList<std::shared_ptr<CallParticipation>>& list) {
        QList<qint64> result;
        for (const auto& p : list)
            result.append(p->modelId().value_or(-1));
        return result;
    };

    // hung_up is shown as "Left", and the on_hold entry adds no title of its own.
    EXPECT_EQ(call->statuses(), QStringList({"Present", "Running Late", "Left", "Invited"}));
    // checked_in (2) counts as present along with 4. Inside a group the order of the answer is
    // kept.
    EXPECT_EQ(ids(call->participationsForStatus("Present")), QList<qint64>({2, 4}));
    EXPECT_EQ(ids(call->participationsForStatus("Invited")), QList<qint64>({1, 7}));
    EXPECT_EQ(ids(call->participationsForStatus("Left")), QList<qint64>({3}));
    // A checked-in person exists, but under "Present", so this text is no group and finds nobody.
    EXPECT_TRUE(call->participationsForStatus("Checked In").isEmpty());
    EXPECT_TRUE(call->participationsForStatus("Declined").isEmpty());
    EXPECT_TRUE(std::make_shared<Call>()->statuses().isEmpty());
}

TEST(CallTest, PresentationHelpers)
{
    const auto call = Call::modelWithDictionary(callJson());
    EXPECT_TRUE(call->hasAudio());
    EXPECT_TRUE(call->hasScreenPresenter());
    ASSERT_TRUE(call->currentScreenPresenter());
    EXPECT_EQ(call->currentScreenPresenter()->profileId(), 101);
    // The two entries of this call give true, while the three of the quiet call below give false.
    EXPECT_TRUE(call->hasTwoParticipations());
    EXPECT_EQ(call->participantsString(), "Mira Tessel, Oskar Lind");
    // Only Mira's entry has a video indicator of "present". Oskar's has none and is left out.
    ASSERT_EQ(call->videoConnections().size(), 1);
    EXPECT_EQ(call->videoConnections()[0]->modelId(), 1);

    // The date text is taken from the call and not spelled out, so the test fixes only how the
    // label uses it: the date, then the present count in brackets, which disappears at 0.
    const QString date = call->datetimeString();
    EXPECT_FALSE(date.isEmpty());
    EXPECT_EQ(call->labelString(), date + " (2)");
    call->setPresentCount(0);
    EXPECT_EQ(call->labelString(), date);

    // Nobody present or presenting; a participation without a person adds no name.
    const auto quiet = Call::modelWithDictionary(QJsonDocument::fromJson(R"({"id": 9, "participations": [
        {"id": 1, "status": "invited", "profile": {"id": 102, "full_name": "Oskar Lind"}},
        {"id": 2, "status": "checked_in", "shared_screen_indicator": "idle"},
        {"id": 3, "status": "hung_up", "profile": {"id": 103, "full_name": "Wren Calloway", "display_name": "Wren"}}
    ]})")
                                                     .object());
    EXPECT_FALSE(quiet->hasAudio());
    EXPECT_FALSE(quiet->hasScreenPresenter());
    EXPECT_EQ(quiet->currentScreenPresenter(), nullptr);
    EXPECT_FALSE(quiet->hasTwoParticipations());
    // The display name "Wren" is preferred to the full name. The entry without a person is skipped
    // whole and leaves no empty place between the commas.
    EXPECT_EQ(quiet->participantsString(), "Oskar Lind, Wren");
    EXPECT_TRUE(quiet->videoConnections().isEmpty());
    EXPECT_EQ(quiet->datetimeString(), QString());
}

// The audio host is chosen in the order configured host, media host, host, and a port is cut off:
// "media7.kivo.example:4433" becomes "media7.kivo.example". A call is a limited representation
// when it lacks a usable audio host or a uuid, either one being enough.
TEST(CallTest, AudioHostAndLimitedRepresentation)
{
    struct Case {
        const char* name;
        const char* mediaHost;
        const char* host;
        const char* configuredHost;
        const char* uuid;
        const char* audioHost;
        bool limited;
    };
    const Case cases[] = {
        {"media host wins", "media7.kivo.example:4433", "audio3.kivo.example:5060", "", "u", "media7.kivo.example",
         false},
        {"host without media host", nullptr, "audio3.kivo.example:5060", "", "u", "audio3.kivo.example", false},
        {"host without port", nullptr, "audio3.kivo.example", "", "u", "audio3.kivo.example", false},
        {"configured host replaces", "media7.kivo.example:4433", nullptr, "lab.kivo.example", "u", "lab.kivo.example",
         false},
        {"configured host alone", nullptr, nullptr, "lab.kivo.example", "u", "lab.kivo.example", false},
        {"no host at all", nullptr, nullptr, "", "u", "", true},
        {"summary without uuid", nullptr, "audio3.kivo.example", "", nullptr, "audio3.kivo.example", true},
    };
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    // The settings object outlives this test, so the value is saved here and put back at the end.
    // The loop uses EXPECT and no ASSERT, so that a failed case still reaches the restore.
    const QString saved = settings->audioHost();
    for (const Case& c : cases) {
        settings->setAudioHost(QString::fromLatin1(c.configuredHost));
        auto call = std::make_shared<Call>();
        // A nullptr in the table becomes a null QString here, which is how a case says that the
        // call has no such value.
        call->setMediaHost(QString::fromLatin1(c.mediaHost));
        call->setHost(QString::fromLatin1(c.host));
        call->setUuid(QString::fromLatin1(c.uuid));
        // A new capture for each case keeps the counts apart. The count is taken right after the
        // one read of audioHost(), before isLimitedRepresentation() is asked.
        LogCapture log;
        EXPECT_EQ(call->audioHost(), c.audioHost) << c.name;
        // The dereference looks at the first character of the expected host. If that text is
        // empty, the character is zero and one error line is expected, otherwise none.
        EXPECT_EQ(log.count(log::Level::Error, "audioHost is nil"), *c.audioHost ? 0 : 1) << c.name;
        EXPECT_EQ(call->isLimitedRepresentation(), c.limited) << c.name;
    }
    settings->setAudioHost(saved);
}

} // namespace call_test
} // namespace kivo::test
