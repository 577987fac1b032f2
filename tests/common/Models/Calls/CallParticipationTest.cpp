// Call participations: statuses and their texts, the questions asked of one participation and of
// a list of them, and what a participation sends.

#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipationArrayAdditions.h"
#include "common/Models/Calls/SynthesizedRosterParticipation.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace call_participation_test {

// Feeds small JSON objects through modelWithDictionary and checks what the resulting
// participations answer about status, video, muting and messaging, what they send in a request,
// and which of them the list helpers pick out. Plain participations are made with participation(),
// while roster rows go through their own class, because the two answer some of the same questions
// from different keys. No state passes between the tests. The one that depends on who is signed in
// sets that profile for its own scope.
std::shared_ptr<CallParticipation> participation(const QJsonObject& json)
{
    return CallParticipation::modelWithDictionary(json);
}

// The e-mail key is written only for a non-null string, so person(103) has no such key at all,
// while an empty but non-null string would still be inserted.
QJsonObject person(qint64 id, const QString& email = QString())
{
    QJsonObject json{{"id", id}, {"full_name", "Person " + QString::number(id)}};
    if (!email.isNull())
        json.insert("email", email);
    return json;
}

TEST(CallParticipationTest, StatusTestsAndTexts)
{
    struct Case {
        QJsonValue status; // undefined: no status
        const char* text;
        const char* test; // the one status test that passes; none for an unknown status
    };
    // Matching is exact and case-sensitive: "present" is known, yet "Present" falls through to
    // "Unknown" like any unlisted status.
    const Case cases[] = {
        {"invited", "Invited", "invited"},
        {"present", "Present", "present"},
        {"hung_up", "Left", "hung_up"},
        {"dropped", "Dropped", "dropped"},
        {"running_late", "Running Late", "running_late"},
        {"checked_in", "Checked In", "checked_in"},
        {"declined", "Declined", "declined"},
        {"inactive", "Inactive", "inactive"},
        {"on_hold", "Unknown", nullptr},
        {"Present", "Unknown", nullptr},
        {QJsonValue::Undefined, "Unknown", nullptr},
    };
    for (const Case& c : cases) {
        QJsonObject json{{"id", 1}};
        if (!c.status.isUndefined())
            json.insert("status", c.status);
        const auto p = participation(json);
        // The fallback "(none)" serves the failure messages; a missing status is kept out of the
        // check on the full warning text below.
        const QString name = c.status.toString("(none)");
        // Started after parsing, so the count covers the warnings that statusString() itself
        // gives.
        LogCapture log;
        EXPECT_EQ(p->statusString(), c.text) << qPrintable(name);
        // One lookup of an unknown or missing status must warn exactly once, and a known one must
        // stay silent.
        EXPECT_EQ(log.count(log::Level::Warning, "Unknown status"), c.test ? 0 : 1) << qPrintable(name);
        if (!c.status.isUndefined() && !c.test) {
            EXPECT_EQ(log.count(log::Level::Warning, "Unknown status " + name.toStdString()), 1);
        }

        const std::pair<const char*, bool> tests[] = {
            {"invited", p->isInvited()},   {"present", p->isPresent()},          {"hung_up", p->isHungUp()},
            {"dropped", p->isDropped()},   {"running_late", p->isRunningLate()}, {"checked_in", p->isCheckedIn()},
            {"declined", p->isDeclined()}, {"inactive", p->isInactive()},
        };
        // For "declined" the pair of that name expects true and the other seven false. With no
        // expected test the && stops early, so no string is built from the null pointer and all
        // eight must be false.
        for (const auto& [test, passes] : tests)
            EXPECT_EQ(passes, c.test && QLatin1String(c.test) == QLatin1String(test))
                << qPrintable(name) << " " << test;
        EXPECT_EQ(p->isPresentOrCheckedIn(), p->isPresent() || p->isCheckedIn()) << qPrintable(name);
    }
    // The loop compares this answer with two other answers of the same object; these two lines pin
    // it to fixed results.
    EXPECT_TRUE(participation({{"status", "checked_in"}})->isPresentOrCheckedIn());
    EXPECT_FALSE(participation({{"status", "running_late"}})->isPresentOrCheckedIn());
}

TEST(CallParticipationTest, VideoMutingAndWhoCanBeReached)
{
    // Only the value "present" counts as connected; another value or a missing key does not.
    EXPECT_TRUE(participation({{"video_indicator", "present"}})->isConnectedToVideo());
    EXPECT_FALSE(participation({{"video_indicator", "absent"}})->isConnectedToVideo());
    EXPECT_FALSE(participation({{"id", 1}})->isConnectedToVideo());
    EXPECT_TRUE(participation({{"muter", person(7)}})->isMuting());
    // A JSON null counts as no muter, the same as leaving the key out.
    EXPECT_FALSE(participation({{"muter", QJsonValue::Null}})->isMuting());

    // Must be in place before the questions are asked, since the answer for profile 101 depends on
    // who is signed in.
    ScopedCurrentProfile signedIn(signedInProfile(101, "Mira Tessel", {}));
    struct Case {
        const char* name;
        std::shared_ptr<CallParticipation> participation;
        bool canBeMessaged;
        bool canBeSentMeetingInfo;
    };
    // For plain participations an e-mail address decides both answers, except that users cannot
    // message themselves: 101 gets false and true. Roster rows skip that comparison, so a row for
    // participant 101 with its messaging flag can be messaged. A synthesized row refuses messages
    // even with the flag set but still follows its e-mail flag.
    const Case cases[] = {
        {"someone else with e-mail", participation({{"profile", person(102, "oskar@kivo.example")}}), true, true},
        {"someone else without e-mail", participation({{"profile", person(103)}}), false, false},
        {"the signed-in user", participation({{"profile", person(101, "mira@kivo.example")}}), false, true},
        {"no profile", participation({{"id", 4}}), false, false},
        // Roster rows answer from their own flags.
        {"roster row, messaging only",
         RosterParticipation::modelWithDictionary({{"participant_id", 101}, {"messaging?", true}}), true, false},
        {"roster row, e-mail only",
         RosterParticipation::modelWithDictionary({{"participant_id", 102}, {"email?", true}}), false, true},
        {"synthesized row",
         SynthesizedRosterParticipation::modelWithDictionary({{"messaging?", true}, {"email?", true}}), false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.participation->canBeMessaged(), c.canBeMessaged) << c.name;
        EXPECT_EQ(c.participation->canBeSentMeetingInfo(), c.canBeSentMeetingInfo) << c.name;
    }
}

TEST(CallParticipationTest, PathAndRequestKeys)
{
    // The passcode is there to show that keys outside the request mapping are not sent back.
    const auto p = participation({{"id", 12}, {"status", "declined"}, {"profile", person(102)}, {"passcode", "x"}});
    EXPECT_EQ(p->resourcePath(), "/call_participations");
    const auto call = Call::initWithCallId(4711);
    p->setCall(call);
    EXPECT_EQ(p->call(), call);
    EXPECT_EQ(p->resourcePath(), "/calls/4711/call_participations");
    // A new Call has been given no id, so the path falls back to the unscoped form instead of
    // carrying an empty or zero id.
    p->setCall(std::make_shared<Call>());
    EXPECT_EQ(p->resourcePath(), "/call_participations");

    // The nested profile shrinks to its id: full_name is dropped and 102 goes out as profile_id.
    EXPECT_EQ(p->requestMapping().serialize(*p),
              (QJsonObject{{"id", 12}, {"status", "declined"}, {"profile_id", 102}}));
    EXPECT_EQ(p->requestRootKeyPath(), "call_participation");
    // A roster row sends its participant as the profile.
    const auto row = RosterParticipation::modelWithDictionary({{"participant_id", 103}, {"status", "present"}});
    // The row was made without an id, and the request leaves that key out rather than sending null
    // or zero.
    EXPECT_EQ(row->requestMapping().serialize(*row), (QJsonObject{{"status", "present"}, {"profile_id", 103}}));
}

TEST(CallParticipationTest, ListHelpers)
{
    const auto camera = participation({{"id", 1}, {"video_indicator", "present"}, {"profile", person(101)}});
    const auto voice = participation({{"id", 2}, {"video_indicator", "none"}, {"profile", person(102)}});
    const auto second = participation({{"id", 3}, {"video_indicator", "present"}, {"profile", person(102)}});
    const auto nameless = participation({{"id", 4}});
    // The null entry and the participation without profile are there on purpose: the helpers have
    // to step over both. Two entries share profile 102, so the lookup has a real choice to make.
    const QList<std::shared_ptr<CallParticipation>> list{camera, voice, nullptr, nameless, second};

    // List order is kept, and "none" keeps the second entry out.
    EXPECT_EQ(participationsConnectedToVideo(list), (QList<std::shared_ptr<CallParticipation>>{camera, second}));
    EXPECT_TRUE(participationsConnectedToVideo(QList<std::shared_ptr<CallParticipation>>{}).isEmpty());

    // The first by profile id, across classes of profile.
    const auto oskar = Session::modelWithDictionary(person(102));
    // The profile looked for is a Session while the entries hold their own profiles, so the match
    // rests on id 102. It gives the entry at index 1, not the later one at index 4.
    EXPECT_EQ(participationWithProfile(list, oskar), voice);
    EXPECT_EQ(participationWithProfile(list, Profile::modelWithDictionary(person(999))), nullptr);
    EXPECT_EQ(participationWithProfile(list, nullptr), nullptr);
    // The list holds a participation without profile, which would be returned here if two missing
    // ids were taken as equal.
    EXPECT_EQ(participationWithProfile(list, std::make_shared<Profile>()), nullptr); // no id matches no one

    // Roster rows are found by their participant.
    const QList<std::shared_ptr<RosterParticipation>> rows{
        RosterParticipation::modelWithDictionary({{"participant_id", 101}}),
        RosterParticipation::modelWithDictionary({{"participant_id", 102}, {"video_indicator", "present"}})};
    // The helpers return the element type of the list they are given, so rows come back as roster
    // participations without a cast.
    EXPECT_EQ(participationWithProfile(rows, oskar), rows[1]);
    EXPECT_EQ(participationsConnectedToVideo(rows), QList<std::shared_ptr<RosterParticipation>>{rows[1]});
}

} // namespace call_participation_test
} // namespace kivo::test
