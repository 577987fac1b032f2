/*
 * Builds calls from JSON and compares, character for character, the texts that CallDecorator makes
 * from them: the copied meeting information, the user's dial-in text, the email alert and the PIN
 * summary title. Each test sends its meeting fields through callOfMeeting, which puts a call with
 * two participations under a meeting and returns that call. The decorator reads both the call and
 * the meeting behind it, so the meetings are held in a static list that outlives the tests.
 */
#include "app/Meeting/Window/CallDecorator.h"

#include "app/UIKit/KivoAlert.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Meeting.h"
#include "platform/UserDefaults.h"
#include "tests/common/Models/CallTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>

namespace kivo::test::call_decorator_test {

// A meeting with the given fields and its call, in which the user (101) and Ada (102) take part.
std::shared_ptr<Call> callOfMeeting(const QJsonObject& fields, const QString& userPin = "5550001111")
{
    QJsonObject json = fields;
    // The fixed id and call go in after the caller's fields. Since insert replaces an existing
    // key, a test can't override either of them.
    json.insert("id", 700);
    QJsonObject user{{"id", 1}, {"profile", QJsonObject{{"id", 101}, {"full_name", "Mira Tessel"}}}};
    // An empty PIN leaves the key out altogether, so the decorator meets a missing passcode and
    // not a blank one. The second participation has a join link of its own but no passcode.
    if (!userPin.isEmpty())
        user.insert("passcode", userPin);
    json.insert("call",
                QJsonObject{{"id", 4711},
                            {"owner", QJsonObject{{"id", 103}}},
                            {"participations",
                             QJsonArray{user,
                                        QJsonObject{{"id", 2},
                                                    {"meeting_join_url", "https://kivo.test/j/ada"},
                                                    {"profile", QJsonObject{{"id", 102}}}}}}});
    const auto meeting = std::static_pointer_cast<Meeting>(Meeting::modelWithDictionary(json));
    const std::shared_ptr<Call> call = meeting->call();
    call->setMeeting(meeting);
    // The call keeps only a weak reference: the meeting stays with the call for the test.
    static std::vector<std::shared_ptr<Meeting>> kept;
    kept.push_back(meeting);
    return call;
}

// The international page is a separate meeting field, so a test can give the toll-free number with
// or without it.
QJsonArray usDialins(bool tollFree)
{
    QJsonObject us{{"iso", "us"}, {"country", "United States"}, {"toll", "+1 650 555 0199"}};
    if (tollFree)
        us.insert("toll_free", "+1 800 555 0100");
    return {us};
}

// Four newlines end the link, ID, toll and PIN lines whether or not there is a value, so a missing
// value leaves an empty line. The toll-free and international lines follow only as a pair. Digits
// are grouped 4-2-4 with the rest behind: 0123456789 becomes 0123 45 6789 and thirteen digits
// become 1234 56 7890 123, while the eleven-digit ID stays in one piece.
TEST(CallDecoratorTest, MeetingInformationKeepsItsFiveLinesAndGroupsIdsAndPins)
{
    struct Case {
        const char* name;
        QJsonObject fields;
        QString text;
    };
    const Case cases[] = {
        {"no toll-free number",
         {{"meeting_join_url", "https://kivo.test/j/700"},
          {"meeting_id_for_display", "0123456789"},
          {"dialins", usDialins(false)},
          {"passcode", "1234567890123"}},
         "Meeting Link: https://kivo.test/j/700\nMeeting ID: 0123 45 6789\nU.S. Toll: +1 650 555 0199\n"
         "Meeting PIN: 1234 56 7890 123\n"},
        {"toll-free and international",
         {{"passcode", "0000000000"},
          {"dialins", usDialins(true)},
          {"international_dialin_info_url", "https://kivo.test/intl"}},
         "\n\nU.S. Toll: +1 650 555 0199\nMeeting PIN: 0000000000\n"
         "U.S. Toll-free: +1 800 555 0100\nInternational: https://kivo.test/intl\n"},
        {"toll-free without the international page",
         {{"meeting_id_for_display", "12345678901"}, {"dialins", usDialins(true)}},
         "\nMeeting ID: 12345678901\nU.S. Toll: +1 650 555 0199\n\n"},
        {"nothing", {}, "\n\n\n\n"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(CallDecorator::meetingInfoStringForCall(callOfMeeting(each.fields)), each.text);
    }
    // A null call gives the same text as a meeting without values, so a caller gets a string in
    // both cases.
    EXPECT_EQ(CallDecorator::meetingInfoStringForCall(nullptr), "\n\n\n\n");
}

TEST(CallDecoratorTest, TheDialInTextAndAlertNameTheUsersNumberAndOwnPin)
{
    // The PIN is taken from the participation whose profile id equals the signed-in one, here 101.
    // The meeting itself has no passcode in this test.
    ScopedCurrentProfile signedIn(signedInProfile(101, "Mira Tessel", {}));
    EXPECT_EQ(CallDecorator(callOfMeeting({{"dialins", usDialins(false)}})).dialInAlertString(),
              "Dial-in: +1 650 555 0199\nPIN: 5550 00 1111");
    // With neither a number nor a PIN the labels stay and only their values are empty.
    EXPECT_EQ(CallDecorator(callOfMeeting({}, QString())).dialInAlertString(), "Dial-in: \nPIN: ");
}

TEST(CallDecoratorTest, TheEmailSheetOffersSendThenCancelWithTheParticipantsInformation)
{
    const QString automation = QStringLiteral("KivoSettingEnableAutomation");
    UserDefaults::standardUserDefaults().setBool(true, automation);
    const std::shared_ptr<Call> call = callOfMeeting({{"dialins", usDialins(false)}});
    auto ada = std::make_shared<Profile>();
    // The id is enough to find the participation: 102 leads to the second one's join link. The
    // user's own PIN must not slip into a text meant for someone else, so that line stays empty.
    ada->setModelId(102);
    // The alert comes back as a raw pointer that the caller has to free. It isn't on screen yet,
    // so it can be inspected without being answered.
    std::unique_ptr<KivoAlert> alert(CallDecorator(call).dialinEmailAlertViewForProfile(ada));
    ASSERT_TRUE(alert);
    EXPECT_FALSE(alert->isVisible());
    EXPECT_EQ(alert->messageText(), "Send email with this info?");
    EXPECT_EQ(alert->informativeText(), "Dial-in: +1 650 555 0199\nPIN: \nLink: https://kivo.test/j/ada\nID: ");
    ASSERT_EQ(alert->buttons().size(), 2);
    EXPECT_EQ(alert->buttons()[0]->text(), "Send");
    EXPECT_EQ(alert->buttons()[1]->text(), "Cancel");
    EXPECT_EQ(alert->returnCodeForButton(alert->buttons()[0]), 1000);
    EXPECT_EQ(alert->buttons()[0]->objectName(), "button_send_emailMeetingInfoSheet");
    EXPECT_EQ(alert->buttons()[1]->objectName(), "button_cancel");
    EXPECT_EQ(alert.get()->objectName(), "sheet_emailMeetingInfo");
    EXPECT_EQ(alert->informativeTextField()->objectName(), "staticText_meetingInfo_emailMeetingInfoSheet");
    UserDefaults::standardUserDefaults().removeObjectForKey(automation);
}

// The lock is checked first, so even profile 103, the call's owner, is told about it. Ownership
// then outranks the organizer, who is 105 here. Profile 104 is neither and gets the title with the
// organizer's name.
TEST(CallDecoratorTest, ThePinSummaryTitleSaysLockedFirstThenMineThenTheOrganizers)
{
    auto owner = std::make_shared<Profile>();
    owner->setModelId(103);
    auto other = std::make_shared<Profile>();
    other->setModelId(104);
    const QJsonObject organizer{{"id", 105}, {"full_name", "Ada Park"}};
    EXPECT_EQ(CallDecorator::openPINSummaryTitle(owner, callOfMeeting({{"bridge_locked?", true}})),
              "Meeting is Locked");
    EXPECT_EQ(CallDecorator::openPINSummaryTitle(owner, callOfMeeting({{"organizer", organizer}})),
              "My Kivo Meeting PIN");
    EXPECT_EQ(CallDecorator::openPINSummaryTitle(other, callOfMeeting({{"organizer", organizer}})),
              "Ada Park's Meeting PIN");
}

} // namespace kivo::test::call_decorator_test
