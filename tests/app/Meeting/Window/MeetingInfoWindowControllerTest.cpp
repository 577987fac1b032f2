// The "Meeting Info" window: its labels, the fields filled only from values that are there, the
// international link, the lower rows taken out (and the window shortened by them) without both the
// toll-free number and the international page, and the exact text its button copies.

#include "app/Meeting/Window/MeetingInfoWindowController.h"

#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Meeting.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>

namespace kivo::test::meeting_info_window_controller_test {

// The call of a meeting made of `fields`; the meeting is kept alive with it for the test.
std::shared_ptr<Call> callOfMeeting(QJsonObject fields)
{
    // The parameter is a copy, so these inserts leave the caller's object alone, and they win over
    // an id or call already in it. The call gets nothing but an id, because the values the window
    // shows come from the meeting.
    fields.insert("id", 700);
    fields.insert("call", QJsonObject{{"id", 4711}});
    const auto meeting = std::static_pointer_cast<Meeting>(Meeting::modelWithDictionary(fields));
    const std::shared_ptr<Call> call = meeting->call();
    // The way back to the meeting has to be set before a window is built, since the window is
    // handed only the call.
    call->setMeeting(meeting);
    static std::vector<std::shared_ptr<Meeting>> kept;
    kept.push_back(meeting);
    return call;
}

QJsonArray usDialins(bool tollFree)
{
    QJsonObject us{{"iso", "us"}, {"country", "United States"}, {"toll", "+1 650 555 0199"}};
    if (tollFree)
        us.insert("toll_free", "+1 800 555 0100");
    return {us};
}

TEST(MeetingInfoWindowTest, ShowsEveryFactOfAFullMeetingAndCopiesItsInformation)
{
    const std::shared_ptr<Call> call =
        callOfMeeting({{"summary", "Demo Standup"},
                       {"meeting_join_url", "https://kivo.test/j/700"},
                       {"meeting_id_for_display", "1234567890123"},
                       {"passcode", "0123456789"},
                       {"dialins", usDialins(true)},
                       {"international_dialin_info_url", "https://kivo.test/intl?a=1&b=2"}});
    MeetingInfoWindowController window(call);
    QStringList opened;
    // Replacing the opener lets a followed link be recorded here instead of being handed to a
    // browser.
    window.setURLOpener([&opened](const QString& url) { opened << url; });
    EXPECT_EQ(window.windowTitle(), "Meeting Info");
    const QList<QPair<QLabel*, QString>> labels = {
        {window.titleLabel(), "Title:"},
        {window.urlLabel(), "Meeting Link:"},
        {window.idLabel(), "Meeting ID:"},
        {window.pinLabel(), "Meeting PIN:"},
        {window.usTollLabel(), "U.S. Toll:"},
        {window.usTollFreeLabel(), "U.S. Toll-free:"},
        {window.internationalLabel(), "International:"},
    };
    for (const auto& [label, text] : labels)
        EXPECT_EQ(label->text(), text);
    EXPECT_EQ(window.titleTextField()->text(), "Demo Standup");
    EXPECT_EQ(window.urlTextField()->text(), "https://kivo.test/j/700");
    // Digits are split 4-2-4 and the remainder follows: thirteen give 1234 56 7890 123, ten give
    // 0123 45 6789. The copied text further down uses the same grouping.
    EXPECT_EQ(window.idTextField()->text(), "1234 56 7890 123");
    EXPECT_EQ(window.pinTextField()->text(), "0123 45 6789");
    EXPECT_EQ(window.usTollTextField()->text(), "+1 650 555 0199");
    EXPECT_EQ(window.usTollFreeTextField()->text(), "+1 800 555 0100");
    // The field holds rich text, in which the ampersand of the query must be escaped.
    // internationalLinkString keeps the plain URL, the form needed for opening and copying.
    EXPECT_TRUE(window.internationalTextField()->text().contains("https://kivo.test/intl?a=1&amp;b=2"));
    // isHidden reports an explicit hide. isVisible would be no use here, as it is false for every
    // child of a window that hasn't been shown.
    EXPECT_FALSE(window.premiumPostInfoContainerView()->isHidden());
    EXPECT_EQ(window.internationalLinkString(), "https://kivo.test/intl?a=1&b=2");

    // The address carried by the signal is not used: the window opens its own link string,
    // whatever the label hands over.
    emit window.internationalTextField()->linkActivated(QStringLiteral("ignored"));
    EXPECT_EQ(opened, QStringList{"https://kivo.test/intl?a=1&b=2"});

    // A known text goes in first, so a button that copies nothing can't pass on what an earlier
    // test left in the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    window.copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "Meeting Link: https://kivo.test/j/700\nMeeting ID: 1234 56 7890 123\nU.S. Toll: +1 650 555 0199\n"
              "Meeting PIN: 0123 45 6789\nU.S. Toll-free: +1 800 555 0100\n"
              "International: https://kivo.test/intl?a=1&b=2\n");

    // Without show the last check would hold even if the button did nothing.
    window.show();
    window.okButton()->click();
    EXPECT_FALSE(window.isVisible());
}

TEST(MeetingInfoWindowTest, WithoutBothTollFreeAndInternationalTheLowerRowsGoAndTheWindowClosesUp)
{
    // The full window, for its sizes.
    MeetingInfoWindowController full(
        callOfMeeting({{"dialins", usDialins(true)}, {"international_dialin_info_url", "https://kivo.test/intl"}}));
    // The expected sizes all derive from this height, so the layout can change without new numbers
    // here. A height of zero would let the comparisons below pass although nothing had shrunk,
    // hence the assertion.
    const int removed = full.premiumPostInfoContainerView()->height();
    ASSERT_GT(removed, 0);

    struct Case {
        const char* what;
        QJsonObject fields;
    };
    const Case cases[] = {
        {"a toll-free number only", {{"dialins", usDialins(true)}, {"meeting_join_url", "https://kivo.test/j/700"}}},
        {"the international page only", {{"international_dialin_info_url", "https://kivo.test/intl"}}},
        {"neither", {{"summary", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeetingInfoWindowController window(callOfMeeting(c.fields));
        EXPECT_TRUE(window.premiumPostInfoContainerView()->isHidden());
        EXPECT_EQ(window.height(), full.height() - removed);
        EXPECT_EQ(window.mainContentBox()->height(), full.mainContentBox()->height() - removed);
        // The content box keeps its position and loses only height, while the OK button moves up
        // by as much as the window shrinks.
        EXPECT_EQ(window.mainContentBox()->pos(), full.mainContentBox()->pos());
        EXPECT_EQ(window.okButton()->y(), full.okButton()->y() - removed);
        // The first row does have a toll-free number and the second an international page, yet
        // neither value is filled in without the other.
        EXPECT_TRUE(window.usTollFreeTextField()->text().isEmpty());
        EXPECT_TRUE(window.internationalLinkString().isEmpty());
        // Missing values leave their fields as they were.
        EXPECT_TRUE(window.titleTextField()->text().isEmpty());
        EXPECT_TRUE(window.idTextField()->text().isEmpty());
    }
    MeetingInfoWindowController partial(
        callOfMeeting({{"dialins", usDialins(true)}, {"meeting_join_url", "https://kivo.test/j/700"}}));
    // Copying follows the same pairing rule. The missing ID and PIN leave empty lines around the
    // toll number, and the toll-free number is dropped because no international page goes with it.
    partial.copyMeetingInfo();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "Meeting Link: https://kivo.test/j/700\n\nU.S. Toll: +1 650 555 0199\n\n");
}

} // namespace kivo::test::meeting_info_window_controller_test
