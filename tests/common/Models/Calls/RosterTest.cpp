// The call's roster: the rows it shows around the listed ones, and the order of its versions.

#include "common/Models/Calls/Roster.h"
#include "common/Models/Calls/SynthesizedRosterParticipation.h"
#include "tests/common/Models/CallTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace kivo::test {
namespace roster_test {

// Malformed text reaches the mapping as an empty object and not as an error, so a typo shows up in
// the values checked later.
std::shared_ptr<Roster> roster(const char* json)
{
    return Roster::modelWithDictionary(QJsonDocument::fromJson(json).object());
}

// A snapshot of what a row shows. Made-up rows are new objects on each read, so rows have to be
// compared by value and not by pointer.
struct Row {
    QString fullName;
    QString status;
    bool aggregate;
    // Told apart from aggregate because the user's own made-up row is synthesized but stands for
    // one person.
    bool synthesized;
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row. A
// failure then prints, for example, "3 Other Attendees/present/aggregate/synthesized".
std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << qPrintable(row.fullName) << "/" << qPrintable(row.status) << (row.aggregate ? "/aggregate" : "")
               << (row.synthesized ? "/synthesized" : "");
}

// Keeps the order of participations(), so the comparisons also check the place of each row.
std::vector<Row> rowsOf(const Roster& roster)
{
    std::vector<Row> rows;
    for (const auto& row : roster.participations())
        rows.push_back({row->fullName(), row->status(), row->isAggregate(),
                        std::dynamic_pointer_cast<SynthesizedRosterParticipation>(row) != nullptr});
    return rows;
}

// Listed rows come first, then the user's own row if it isn't listed, then a summary. An unlisted
// user is part of the inactive count and is taken off it: 2 leaves "1 Other Attendee", and 1
// leaves no summary. A count of 0 still gives the user a row and doesn't go below zero.
TEST(RosterTest, RowsAroundTheListedParticipants)
{
    ScopedCurrentProfile signedIn(signedInProfile(101, "Mira Tessel", {"rostering_feature"}));
    const Row oskar{"Oskar Lind", "present", false, false};
    const Row mira{"Mira Tessel", "present", false, false};
    const Row miraMadeUp{"Mira Tessel", "present", false, true};
    const Row miraByPhone{"Mira Tessel", "checked_in", false, true};

    struct Case {
        const char* name;
        bool listed; // the signed-in user is among the listed rows
        int inactivePresentCount;
        // Decides the status of the made-up row: "present" with it, "checked_in" without it.
        bool computerAudio; // the active call has computer audio
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"listed, three more", true, 3, true, {oskar, mira, {"3 Other Attendees", "present", true, true}}},
        {"listed, one more", true, 1, true, {oskar, mira, {"1 Other Attendee", "present", true, true}}},
        {"listed, nobody more", true, 0, true, {oskar, mira}},
        {"not listed, two more", false, 2, true, {oskar, miraMadeUp, {"1 Other Attendee", "present", true, true}}},
        {"not listed, one more (the user)", false, 1, true, {oskar, miraMadeUp}},
        {"not listed, no count", false, 0, true, {oskar, miraMadeUp}},
        {"not listed, without computer audio", false, 0, false, {oskar, miraByPhone}},
    };
    for (const Case& c : cases) {
        const auto call = Call::initWithCallId(4711);
        call->setAudioEnabled(c.computerAudio);
        // The roster reads the audio flag from the active call, so this call must be active while
        // the rows are read.
        ScopedActiveCall active(call);
        // The second insertion brings its own leading comma, so the JSON stays valid with one
        // listed person or two.
        const QString json =
            QStringLiteral(R"({"id": 77, "inactive_present_count": %1, "participants": [
            {"participant_id": 102, "full_name": "Oskar Lind", "status": "present"}%2]})")
                .arg(c.inactivePresentCount)
                .arg(c.listed ? R"(, {"participant_id": 101, "full_name": "Mira Tessel", "status": "present"})" : "");
        const auto subject = roster(json.toUtf8().constData());
        ASSERT_TRUE(subject) << c.name;
        EXPECT_EQ(rowsOf(*subject), c.rows) << c.name;
        // Made anew on every read; the listed rows stay as they came.
        EXPECT_EQ(rowsOf(*subject), c.rows) << c.name;
        // Checked after two reads: the made-up rows never enter the stored list.
        EXPECT_EQ(subject->presenters().size(), c.listed ? 2 : 1) << c.name;
    }

    // The made-up row of the user: their id, not a speaker, never messaged.
    const auto subject = roster(R"({"inactive_present_count": 1, "participants": []})");
    // value(0) gives a null pointer for an empty list, which the next line catches, where an index
    // would be out of range.
    const auto own = subject->participations().value(0);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->participantId(), 101);
    EXPECT_EQ(own->participantType(), "Synthesized");
    EXPECT_FALSE(own->isSpeaker());
    EXPECT_FALSE(own->canBeMessaged());
    EXPECT_EQ(own->profile()->profileId(), 101);
}

// With no profile the user's place is still kept, as a row without an id, and one is still taken
// off the count: 3 leaves "2 Other Attendees". With no active call there is no computer audio,
// hence "checked_in".
TEST(RosterTest, RowsWithoutASignedInProfile)
{
    ScopedCurrentProfile nobody(nullptr);
    ScopedActiveCall noCall(nullptr);
    const auto subject = roster(
        R"({"inactive_present_count": 3, "participants": [{"participant_id": 102, "full_name": "Oskar Lind"}]})");
    const auto rows = subject->participations();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_FALSE(rows[1]->participantId());
    EXPECT_EQ(rows[1]->status(), "checked_in");
    EXPECT_EQ(rows[2]->fullName(), "2 Other Attendees");
}

// A missing revision on either side counts as newer, so such a roster is not held back. Equal
// revisions are not newer.
TEST(RosterTest, NewerByRevision)
{
    struct Case {
        std::optional<qint64> mine;
        std::optional<qint64> theirs;
        bool newer;
    };
    const Case cases[] = {
        {6, 5, true},
        {5, 6, false},
        {5, 5, false},
        {std::nullopt, 5, true},
        {5, std::nullopt, true},
        {std::nullopt, std::nullopt, true},
        // Read as unsigned 32-bit numbers.
        {-1, 7, true}, // 4294967295
        {7, -1, false},
        {qint64(1) << 32, 1, false},      // 0
        {(qint64(1) << 32) + 2, 1, true}, // 2
    };
    for (const Case& c : cases) {
        auto mine = std::make_shared<Roster>();
        mine->setRevision(c.mine);
        auto theirs = std::make_shared<Roster>();
        theirs->setRevision(c.theirs);
        // The fallback of -999 serves only the failure message and marks a missing revision there.
        EXPECT_EQ(mine->isNewerThan(theirs.get()), c.newer)
            << c.mine.value_or(-999) << " than " << c.theirs.value_or(-999);
    }
    // With nothing to compare against, even a roster without a revision counts as newer.
    EXPECT_TRUE(std::make_shared<Roster>()->isNewerThan(nullptr));

    // Taking a pushed copy follows the revision, whatever the lock versions say.
    const auto held = roster(R"({"id": 77, "revision": 5, "lock_version": 9, "inactive_present_count": 1})");
    // Revision 4 is older than 5, so the copy is refused in spite of its higher lock version, and
    // the held count stays 1.
    EXPECT_FALSE(held->updateModelPropertiesWithModel(
        *roster(R"({"id": 77, "revision": 4, "lock_version": 20, "inactive_present_count": 2})")));
    EXPECT_EQ(held->inactivePresentCount(), 1);
    // Revision 6 wins although its lock version is lower. The revision is taken over with the
    // rest, so the next copy is measured against 6.
    EXPECT_TRUE(held->updateModelPropertiesWithModel(
        *roster(R"({"id": 77, "revision": 6, "lock_version": 1, "inactive_present_count": 3})")));
    EXPECT_EQ(held->inactivePresentCount(), 3);
    EXPECT_EQ(held->revision(), 6);
}

} // namespace roster_test
} // namespace kivo::test
