// The scheduling sheet and the enable-scheduling sheet against the fake service: the invitation
// texts, the step-2 text, the dial-in rows and their status line, the one-time meeting IDs, the
// calendar template, the clipboard, what is stored, the mailboxes' environment prefix, and both
// styles of the enable-scheduling sheet.

#include "app/Calls/Sheets/DialInNumbersPopoverController.h"
#include "app/Calls/Sheets/EnableMeetAtKivoWindowController.h"
#include "app/Calls/Sheets/ScheduleWithYourCalendarAppWindowController.h"
#include "app/Calls/Sheets/SchedulingMailboxes.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoPopover.h"
#include "common/Models/Meetings/Dialin.h"
#include "common/Utilities/DravoSettings.h"
#include "tests/app/Calls/Sheets/MeetingSheetsTestSupport.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>

namespace kivo::test {
namespace schedule_sheet_test {

using namespace meeting_sheets_test_support;

// The sheet shows a ten-digit PIN in groups of four, two and four, 5550 00 1111, but dials it
// without spaces. The tests need both forms.
const QString kPin = QStringLiteral("5550001111");
const QString kVanityUrl = QStringLiteral("https://kivo.test/wren.hale");
const QString kIntl = QStringLiteral("https://kivo.test/intl");
// routeBridge() builds its join URL from the passcode, so kOneTimeUrl has to end in these same
// digits.
const QString kOneTimePin = QStringLiteral("8881234567");
const QString kOneTimeUrl = QStringLiteral("https://kivo.test/j/8881234567");
const QString kWebinarPin = QStringLiteral("9997654321");

// These are cleared before and after each test, and between some cases, because a sheet reads them
// when it opens. A key that the sheet newly stores belongs in this list too.
const QStringList kDefaultKeys = {"ScheduleMeetingApplication", "IsScheduleCallUseOneTimePinMeetingId",
                                  "SelectedDialIns", "schedule_mailbox"};

// A null argument leaves its key out of the entry instead of sending an empty string. With toll
// and tollFree both null, the entry has no number at all.
QJsonObject dialin(const char* iso, const char* country, const char* toll, const char* tollFree = nullptr,
                   const char* city = nullptr)
{
    QJsonObject entry{{"iso", iso}, {"country", country}};
    if (toll)
        entry.insert("toll", toll);
    if (tollFree)
        entry.insert("toll_free", tollFree);
    if (city)
        entry.insert("city", city);
    return entry;
}

// Out of order, with a lower-case country name: sorted ignoring case.
const QJsonArray kDialins = {
    dialin("gb", "United Kingdom", "+44 20 5550 0100", nullptr, "London"),
    dialin("us", "United States", "+1 650 555 0199", "+1 800 555 0100"),
    dialin("de", "Germany", "+49 30 5550 0100", "0800 555 0100"),
    dialin("bm", "bermuda", "+1 441 555 0100"),
    dialin("br", "Brazil", "+55 11 5555 0100"),
};
// Five entries give seven rows, since the U.S. and Germany have both a toll and a toll-free
// number. The U.S. rows lead, the others follow by name, and a city is added in brackets. Ignoring
// case puts bermuda before Brazil; a plain comparison would put it last.
const QStringList kRowNames = {"United States",     "United States Toll-free", "bermuda", "Brazil", "Germany",
                               "Germany Toll-free", "United Kingdom (London)"};

// Takes the web links the sheet opens, in place of the browser.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // QDesktopServices finds this by its name, given as a string, so it must stay a slot and the
    // class needs its moc output, included at the end of the file.
    void open(const QUrl& url) { opened << url; }
};

// "text" plain, "*text*" bold, "\n" between paragraphs.
QStringList runs(const QTextDocument& document)
{
    // Walks paragraph by paragraph and, inside each, fragment by fragment. A fragment is a stretch
    // of text in one format, so the list shows exactly where the bold begins and ends, which plain
    // text would hide.
    QStringList found;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            found << QStringLiteral("\n");
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextFragment piece = fragment.fragment();
            const bool bold = piece.charFormat().font().bold();
            found << (bold ? "*" + piece.text() + "*" : piece.text());
        }
    }
    return found;
}

// The format of the first character of `text` in `document`.
QTextCharFormat formatOf(const QTextDocument& document, const QString& text)
{
    const int at = int(document.toPlainText().indexOf(text));
    // Text that isn't found gives a default format, so a check for an underline or a colour then
    // fails instead of reading some other character.
    if (at < 0)
        return {};
    // QTextCursor takes only a non-const document; the cursor is used for reading and changes
    // nothing.
    QTextCursor cursor(const_cast<QTextDocument*>(&document));
    // charFormat() reports the character before the cursor, so the cursor goes one past the start:
    // for a match at 0 it stands at 1 and reads character 0.
    cursor.setPosition(at + 1);
    return cursor.charFormat();
}

// Holds the wording shared by the invitations that have a meeting ID. `dialIns` is joined on
// without a separator, so it must bring its own leading space or line break: a lone "\n" leaves
// one blank line before the help line.
QString invitation(const QString& link, const QString& meetingId, const QString& dialIns)
{
    return "You have been invited to an online meeting, powered by Kivo.\n\n1. Click to join the meeting:\n\n" + link
        + "\n\nMeeting ID: " + meetingId
        + QString::fromUtf8("\n\n2. You can use your computer\u2019s microphone and speakers, however, a headset is "
                            "recommended.")
        + dialIns + "\nNeed help? Contact Customer Care at support@kivo.example.";
}

// Adds to the shared fixture the three routes the scheduling sheet calls and a premium user with
// webinars. A test usually goes through open(), then choose() or clickOneTime(), then reads the
// sheet; to change the account or a route, it does so before the next open().
class ScheduleSheetTest : public MeetingSheetsTest {
protected:
    void SetUp() override
    {
        MeetingSheetsTest::SetUp();
        if (HasFatalFailure())
            return;
        // Done before any sheet exists, so that choices left by an earlier run can't decide what
        // the first sheet shows.
        clearDefaults();
        ASSERT_TRUE(routeDialins(kDialins));
        ASSERT_TRUE(routeBridge("/exclusive_conference_bridges", kOneTimePin, 201));
        ASSERT_TRUE(routeBridge("/webinar_conference_bridges", kWebinarPin, 201));
        signInScheduler(true);
    }
    void TearDown() override
    {
        clearDefaults();
        MeetingSheetsTest::TearDown();
    }
    static void clearDefaults()
    {
        for (const QString& key : kDefaultKeys)
            UserDefaults::standardUserDefaults().removeObjectForKey(key);
    }

    // Signs in afresh and fills in the account's links and numbers. Premium here means a toll-free
    // number and an international dial-in page on the profile; without them only the toll number
    // is left. The webinar choice depends on the feature list alone.
    void signInScheduler(bool premium, const QString& bridgePasscode = kPin, bool webinar = true)
    {
        signIn(bridgePasscode, QStringLiteral("wren.hale"));
        user->setVanityUrl(kVanityUrl);
        user->setMeetingJoinUrl(QStringLiteral("https://kivo.test/m/42"));
        user->setTollDialin(QStringLiteral("+1 650 555 0123"));
        if (premium) {
            user->setTollFreeDialin(QStringLiteral("+1 800 555 0123"));
            user->setInternationalDialinInfoUrl(kIntl);
        }
        if (webinar)
            user->setFeatures(QStringList{QStringLiteral("webinar_feature")});
    }
    bool routeDialins(const QJsonArray& list)
    {
        return service().addRoute("GET", "/international_dialin_info", FakeRestService::Response::json(list));
    }
    bool routeBridge(const char* path, const QString& passcode, int status)
    {
        // A status below 300 answers with a bridge for `passcode`; any other answers with a
        // refusal, and the passcode is ignored. Registering a path again changes the answer for
        // later requests, which is how a test turns success into failure.
        const QJsonObject body = status < 300
            ? QJsonObject{{"id", 5}, {"passcode", passcode}, {"meeting_join_url", "https://kivo.test/j/" + passcode}}
            : refusal("base", 1);
        return service().addRoute("POST", path, FakeRestService::Response::json(body, status));
    }
    int posts(const QString& path)
    {
        // Counts over the whole test and not per sheet, so a later check expects the sum of what
        // all the sheets so far have asked for.
        int count = 0;
        for (const FakeRestService::Request& request : service().requests())
            count += request.method == "POST" && request.path == path;
        return count;
    }

    // A new sheet, once its dial-in list and any one-time meeting ID have answered.
    ScheduleWithYourCalendarAppWindowController* open()
    {
        // Taken before the sheet is made, since making or beginning it may already send the
        // dial-in request. The wait for one more request proves that it went out; settle() then
        // sees to the answers, including a one-time ID asked for on opening.
        const qsizetype before = service().requests().size();
        auto* sheet = begin(new ScheduleWithYourCalendarAppWindowController);
        EXPECT_TRUE(waitForRequests(before + 1));
        EXPECT_TRUE(settle());
        EXPECT_FALSE(sheet->isLoadingOneTimePIN());
        return sheet;
    }
    // Sets the rows' choice through the popover's check boxes.
    void choose(ScheduleWithYourCalendarAppWindowController* sheet, const QStringList& names)
    {
        // Goes through the real button and popover, so the sheet hears of the change as it would
        // from a user. The popover has to be open before its rows can be read.
        sheet->dialInNumberButton()->click();
        DialInNumbersPopoverController* list = sheet->dialInNumbersPopoverController();
        ASSERT_TRUE(list && sheet->dialInNumbersPopover()->isVisible());
        for (int row = 0; row < list->numberOfRows(); ++row) {
            QCheckBox* box = list->checkBoxForRow(row);
            ASSERT_TRUE(box);
            // Clicks only the boxes whose state differs, as a click toggles. A name that matches
            // no row is passed over, and an empty list clears every row.
            if (box->isChecked() != names.contains(box->text()))
                box->click();
        }
        sheet->dialInNumbersPopover()->close();
    }
    void clickOneTime(ScheduleWithYourCalendarAppWindowController* sheet)
    {
        // Safe to call again when the sheet already holds a one-time ID: no request goes out then,
        // and settle() has nothing to wait for.
        sheet->oneTimePinButtonCell()->click();
        ASSERT_TRUE(settle());
    }
};

// Compares the whole text for each mix of account, meeting ID and dial-ins, so that a moved line
// break shows up as well as a wrong number.
TEST_F(ScheduleSheetTest, InvitationTextsForEveryChoiceOfIdAndDialIns)
{
    // The placeholders stay in the text until the comparison fills them in: %1 is the PIN spaced
    // for reading, %2 the bare digits after the commas of the one-click number.
    const QString usTollLines =
        " Or, call in using your phone:\n\nU.S. Toll Dial-in: +1 650 555 0199\nMeeting PIN: %1\n"
        "\nOne-click Mobile Dial-in: +1 650 555 0199,,%2#\n\n";
    struct Case {
        const char* name;
        bool premium;
        bool oneTime;
        bool box;
        QStringList chosen;
        QString dialIns; // %1 the formatted PIN, %2 the PIN
    };
    // One number gets the full "Dial-in" block with the PIN and the one-click line: the U.S. toll
    // number if chosen, else U.S. toll-free, else a foreign number standing alone. Others follow
    // as plain lines. Two foreign numbers without a U.S. one, or none at all, leave just the PIN
    // line before the list. The city in a row's name is dropped: "United Kingdom (London)" becomes
    // "United Kingdom". Without premium the number comes from the profile, +1 650 555 0123, and
    // there is no International line.
    const Case cases[] = {
        {"U.S. toll and toll-free",
         true,
         false,
         true,
         {"United States", "United States Toll-free"},
         usTollLines + "U.S. Toll-free: +1 800 555 0100\nInternational: " + kIntl + "\n"},
        {"one-time, U.S. toll and toll-free",
         true,
         true,
         true,
         {"United States", "United States Toll-free"},
         usTollLines + "U.S. Toll-free: +1 800 555 0100\nInternational: " + kIntl + "\n"},
        {"toll-free alone",
         true,
         false,
         true,
         {"United States Toll-free"},
         " Or, call in using your phone:\n\nU.S. Toll-free Dial-in: +1 800 555 0100\nMeeting PIN: %1\n"
         "\nOne-click Mobile Dial-in: +1 800 555 0100,,%2#\n\nInternational: "
             + kIntl + "\n"},
        {"U.S. toll and two others",
         true,
         false,
         true,
         {"United States", "Brazil", "Germany Toll-free"},
         usTollLines + "Brazil: +55 11 5555 0100\nGermany Toll-free: 0800 555 0100\nInternational: " + kIntl + "\n"},
        {"exactly one non-U.S.",
         true,
         true,
         true,
         {"Germany Toll-free"},
         " Or, call in using your phone:\n\nGermany Toll-free Dial-in: 0800 555 0100\nMeeting PIN: %1\n"
         "\nOne-click Mobile Dial-in (Germany Toll-free): 0800 555 0100,,%2#\n\nInternational: "
             + kIntl + "\n"},
        {"two non-U.S.",
         true,
         false,
         true,
         {"Brazil", "United Kingdom (London)"},
         " Or, call in using your phone:\n\nMeeting PIN: %1\nBrazil: +55 11 5555 0100\nUnited Kingdom: +44 20 5550 "
         "0100\nInternational: "
             + kIntl + "\n"},
        {"none",
         true,
         false,
         true,
         {},
         " Or, call in using your phone:\n\nMeeting PIN: %1\nInternational: " + kIntl + "\n"},
        {"box off", true, false, false, {"United States"}, "\n"},
        {"one-time, box off", true, true, false, {"United States"}, "\n"},
        {"not premium",
         false,
         false,
         true,
         {},
         " Or, call in using your phone:\n\nU.S. Toll Dial-in: +1 650 555 0123\nMeeting PIN: %1\n"
         "\nOne-click Mobile Dial-in: +1 650 555 0123,,%2#\n"},
        {"not premium, one-time",
         false,
         true,
         true,
         {},
         " Or, call in using your phone:\n\nU.S. Toll Dial-in: +1 650 555 0123\nMeeting PIN: %1\n"
         "\nOne-click Mobile Dial-in: +1 650 555 0123,,%2#\n"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case closes its sheet, and with that stores choices; left in place, they would be
        // the next case's starting point.
        clearDefaults();
        signInScheduler(each.premium);
        ScheduleWithYourCalendarAppWindowController* sheet = open();
        // Only a premium account has the button that opens the dial-in list, so `chosen` has no
        // effect in the other cases.
        if (each.premium)
            choose(sheet, each.chosen);
        if (each.oneTime)
            clickOneTime(sheet);
        // The box starts checked, so one click turns the dial-ins off.
        if (!each.box)
            sheet->provideDialInNumbersCheckBox()->click();
        const QString pin = each.oneTime ? kOneTimePin : kPin;
        const QString formatted = each.oneTime ? "8881 23 4567" : "5550 00 1111";
        // The personal meeting shows the vanity name as its ID and the spaced PIN only in the
        // phone lines; a one-time meeting shows its spaced PIN in both places. Both arguments are
        // filled in one pass, and the "\n" of the box-off cases has no placeholder, so it comes
        // through unchanged.
        const QString expected = invitation(each.oneTime ? kOneTimeUrl : kVanityUrl,
                                            each.oneTime ? formatted : "wren.hale", each.dialIns.arg(formatted, pin));
        EXPECT_EQ(sheet->invitationText(), expected);
        EXPECT_EQ(sheet->sampleTextView()->toPlainText(), expected);
        ASSERT_TRUE(sheet->instructionsTextView());
        EXPECT_EQ(sheet->instructionsTextView()->toPlainText(), expected);
        // The sheet must be off the window before the next case begins another one there; draining
        // the queue lets the closing finish.
        sheet->closeSheet();
        ASSERT_TRUE(drainMainQueue());
    }

    // Without a personal meeting ID: the greeting, the link and the help line; no instructions on
    // the Other page.
    clearDefaults();
    signInScheduler(true, QString());
    user->setVanityUrl(QString());
    ScheduleWithYourCalendarAppWindowController* sheet = open();
    EXPECT_EQ(sheet->invitationText(),
              "You have been invited to an online meeting, powered by Kivo.\n\n1. Click to join the meeting:\n\n"
              "https://kivo.test/m/42\n\n\nNeed help? Contact Customer Care at support@kivo.example.");
    EXPECT_FALSE(sheet->instructionsTextView());
    EXPECT_FALSE(sheet->meetingInfoCopyButton());
    EXPECT_FALSE(sheet->otherStep3Label());
}

// Checks the exact edges of the bold text, first with the mailbox alone and then with the one-time
// PIN's address beside it.
TEST_F(ScheduleSheetTest, StepTwoNamesTheMailboxesInBold)
{
    ScheduleWithYourCalendarAppWindowController* sheet = open();
    EXPECT_EQ(runs(sheet->stepTwoText()),
              (QStringList{"2. Add ", "*schedule@kivo.example*", " as an attendee to your meeting."}));
    clickOneTime(sheet);
    // With a one-time ID there are two addresses, so the PIN address moves to a paragraph of its
    // own and "an attendee" becomes "attendees".
    EXPECT_EQ(runs(sheet->stepTwoText()),
              (QStringList{"2. Add ", "*schedule@kivo.example*", " and ", "\n", "*pin+8881234567@kivo.example*", "\n",
                           "as attendees to your meeting."}));
    // The label gets the document as HTML, since plain text would lose the bold.
    EXPECT_EQ(sheet->otherStep2Label()->text(), sheet->stepTwoText().toHtml());

    // The help of the two choices opens the tooltip with its text.
    sheet->meetingTypeHelpButton()->click();
    ASSERT_TRUE(sheet->tooltipWindowController());
    EXPECT_TRUE(sheet->tooltipWindowController()->isVisible());
    EXPECT_TRUE(sheet->tooltipWindowController()->webinarMeetingInfoLabel()->text().contains("Webinar"));
    // Both help buttons use one tooltip window and one label, so the second click must replace the
    // text left by the first.
    sheet->personalPINInfoButton()->click();
    EXPECT_TRUE(sheet->tooltipWindowController()->webinarMeetingInfoLabel()->text().contains("unique online meeting"));
}

// Covers which rows the list yields, which of them start selected, and what happens when saved
// names or the U.S. entry are missing.
TEST_F(ScheduleSheetTest, RowsComeInOrderWithTheirDefaults)
{
    struct Case {
        const char* name;
        QStringList saved; // absent when empty
        QStringList selected;
    };
    // The defaults return only when no saved name matches a row. "Germany (Berlin)" fails because
    // that row is plain "Germany". In the last case "Atlantis" is dropped, the other two are kept,
    // and they come out in row order, not in the order saved.
    const Case cases[] = {
        {"nothing saved", {}, {"United States", "United States Toll-free"}},
        {"names matching nothing", {"Atlantis", "Germany (Berlin)"}, {"United States", "United States Toll-free"}},
        {"a saved choice", {"Germany", "United States Toll-free", "Atlantis"}, {"United States Toll-free", "Germany"}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        UserDefaults::standardUserDefaults().removeObjectForKey("SelectedDialIns");
        // An empty list means that the key stays absent, which is the state of an account that has
        // never chosen.
        if (!each.saved.isEmpty())
            UserDefaults::standardUserDefaults().setStringArray(each.saved, "SelectedDialIns");
        ScheduleWithYourCalendarAppWindowController* sheet = open();
        QStringList names;
        QStringList selected;
        for (const DialInRow& row : sheet->dialInNumbers()) {
            names << row.dialIn->dialinDisplayName();
            if (row.isSelected)
                selected << row.dialIn->dialinDisplayName();
        }
        EXPECT_EQ(names, kRowNames);
        EXPECT_EQ(selected, each.selected);
        sheet->dialInNumberButton()->click();
        ASSERT_TRUE(sheet->dialInNumbersPopoverController());
        EXPECT_EQ(sheet->dialInNumbersPopoverController()->numberOfRows(), kRowNames.size());
        EXPECT_TRUE(sheet->dialInNumbersPopover()->isVisible());
        sheet->cancelButton()->click();
        ASSERT_TRUE(drainMainQueue());
    }

    // No U.S. entry: no U.S. rows, nothing chosen, nothing to copy.
    ASSERT_TRUE(routeDialins({kDialins[0], kDialins[4], dialin("xx", "Nowhere", nullptr)}));
    UserDefaults::standardUserDefaults().removeObjectForKey("SelectedDialIns");
    ScheduleWithYourCalendarAppWindowController* sheet = open();
    // United Kingdom, Brazil and Nowhere give one row each. Nowhere has no number of either kind
    // and still gets its row.
    ASSERT_EQ(sheet->dialInNumbers().size(), 3);
    EXPECT_EQ(sheet->dialInNumbers()[0].dialIn->dialinDisplayName(), "Brazil");
    EXPECT_TRUE(sheet->getAllSelectedDialInNumbers().isEmpty());
    // The defaults are the two U.S. rows. Without them nothing is selected, so scheduling waits
    // for a choice.
    EXPECT_FALSE(sheet->scheduleWithGoogleCalendarButton()->isEnabled());
    // One chosen: the single-number lines, never a U.S. line; an entry without numbers has an
    // empty number.
    choose(sheet, {"Brazil"});
    EXPECT_TRUE(sheet->invitationText().contains("Brazil Dial-in: +55 11 5555 0100\n"));
    EXPECT_FALSE(sheet->invitationText().contains("U.S."));
    // choose() also clears Brazil here, so Nowhere is again the only number. Its block keeps its
    // shape around the empty number: the one-click line starts with the two commas and goes
    // straight to the PIN.
    choose(sheet, {"Nowhere"});
    EXPECT_TRUE(sheet->invitationText().contains(
        "Nowhere Dial-in: \nMeeting PIN: 5550 00 1111\n\nOne-click Mobile Dial-in (Nowhere): ,,5550001111#\n"));
}

// Follows the count, the colours and the buttons through each change of the selection, for a
// premium account and then for one without the list.
TEST_F(ScheduleSheetTest, TheStatusLineEnablesCopyAndSchedule)
{
    ScheduleWithYourCalendarAppWindowController* sheet = open();
    const auto enabled = [sheet] {
        return sheet->meetingInfoCopyButton()->isEnabled() && sheet->scheduleWithGoogleCalendarButton()->isEnabled();
    };
    // Not simply the opposite of enabled(): both buttons have to be off here, so a state with just
    // one of them on fails either check.
    const auto disabled = [sheet] {
        return !sheet->meetingInfoCopyButton()->isEnabled() && !sheet->scheduleWithGoogleCalendarButton()->isEnabled();
    };
    // A reference to the sheet's own document, read again after each choice to see the new text.
    // It must not be used once the sheet has been closed.
    const QTextDocument& line = sheet->dialInStatusLine();
    // Two are selected from the start: the default U.S. toll and toll-free rows.
    EXPECT_EQ(line.toPlainText(), "International Dial-ins (2 selected)");
    EXPECT_EQ(formatOf(line, "International").foreground().color(), KivoColors::dialInStatusLinkColor());
    EXPECT_EQ(KivoColors::dialInStatusLinkColor(), QColor(0, 122, 255));
    EXPECT_TRUE(formatOf(line, "International").fontUnderline());
    EXPECT_FALSE(formatOf(line, "2 selected").fontUnderline());
    EXPECT_NE(formatOf(line, "2 selected").foreground().color(), KivoColors::dialInNoneSelectedColor());
    EXPECT_TRUE(enabled());

    choose(sheet, {});
    EXPECT_EQ(line.toPlainText(), "Select at least 1 dial-in (0 selected)");
    EXPECT_EQ(formatOf(line, "Select").foreground().color(), KivoColors::dialInStatusLinkColor());
    // Only the count turns red; the words before it keep the link colour, as they still invite a
    // click.
    EXPECT_EQ(formatOf(line, "0 selected").foreground().color(), QColor(255, 0, 0));
    EXPECT_TRUE(disabled());
    choose(sheet, {"bermuda"});
    EXPECT_EQ(line.toPlainText(), "International Dial-ins (1 selected)");
    EXPECT_TRUE(enabled());

    // The box off on a premium account: no status line, nothing to copy; on again: as before.
    sheet->provideDialInNumbersCheckBox()->click();
    // isHidden() tells whether the widget itself was hidden, whatever the state of its parents,
    // whereas isVisible() would also be false on a page that isn't showing.
    EXPECT_TRUE(sheet->dialInNumberTextField()->isHidden());
    EXPECT_TRUE(disabled());
    sheet->provideDialInNumbersCheckBox()->click();
    EXPECT_FALSE(sheet->dialInNumberTextField()->isHidden());
    EXPECT_TRUE(enabled());
    sheet->closeSheet();
    ASSERT_TRUE(drainMainQueue());

    // Not premium: no status line, and the box changes nothing of Copy and Schedule.
    signInScheduler(false);
    // The list button and the status line depend on the account when the sheet opens, so a new
    // sheet is needed after signing in again.
    sheet = open();
    EXPECT_TRUE(sheet->dialInNumberTextField()->isHidden());
    EXPECT_TRUE(sheet->dialInNumberButton()->isHidden());
    // Turns the box off, which on the premium account blocked both buttons. Here no choice of
    // numbers is asked for, so they stay on.
    sheet->provideDialInNumbersCheckBox()->click();
    EXPECT_TRUE(enabled());
}

// Traces when a bridge is asked for, when the one at hand is used again, and where the sheet falls
// back to after a refusal.
TEST_F(ScheduleSheetTest, OneTimeMeetingIdsAreAskedForWhenNeeded)
{
    const QString defaultsKey = "IsScheduleCallUseOneTimePinMeetingId";
    ScheduleWithYourCalendarAppWindowController* sheet = open();
    EXPECT_EQ(posts("/exclusive_conference_bridges"), 0);

    // The first one-time choice asks; the controls wait; the choice is stored at the click.
    sheet->oneTimePinButtonCell()->click();
    // The answer can't have been handled yet, because the event loop hasn't run since the click;
    // settle() below lets it in. These checks therefore see the sheet while it waits.
    EXPECT_TRUE(sheet->isLoadingOneTimePIN());
    EXPECT_FALSE(sheet->loadingIndicator()->isHidden());
    EXPECT_FALSE(sheet->selectPINMatrix()->isEnabled());
    EXPECT_FALSE(sheet->popUpButton()->isEnabled());
    EXPECT_FALSE(sheet->provideDialInNumbersCheckBox()->isEnabled());
    EXPECT_TRUE(sheet->webinarButtonCell()->isEnabled());
    // The stored number is 1 for a one-time meeting ID and 0 for the personal one.
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey(defaultsKey), 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(posts("/exclusive_conference_bridges"), 1);
    EXPECT_EQ(sheet->oneTimePINString(), kOneTimePin);
    EXPECT_TRUE(sheet->loadingIndicator()->isHidden());
    EXPECT_TRUE(sheet->selectPINMatrix()->isEnabled());
    EXPECT_TRUE(sheet->popUpButton()->isEnabled());

    // Back and forth: the same one.
    sheet->myKivoMeetingPinButtonCell()->click();
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey(defaultsKey), 0);
    clickOneTime(sheet);
    // Still one request: the sheet kept the ID while the personal one was selected.
    EXPECT_EQ(posts("/exclusive_conference_bridges"), 1);
    EXPECT_TRUE(sheet->invitationText().contains(kOneTimeUrl));

    // Webinar: a webinar one, the one-time choice locked, the webinar mailbox.
    sheet->myKivoMeetingPinButtonCell()->click();
    sheet->webinarButtonCell()->click();
    // Choosing a webinar selects the one-time ID by itself, even though the personal one was
    // selected just before.
    EXPECT_TRUE(sheet->oneTimePinButtonCell()->isChecked());
    ASSERT_TRUE(settle());
    EXPECT_EQ(posts("/webinar_conference_bridges"), 1);
    EXPECT_EQ(sheet->oneTimePINString(), kWebinarPin);
    EXPECT_FALSE(sheet->selectPINMatrix()->isEnabled());
    EXPECT_FALSE(sheet->selectMeetingIDLabel()->isEnabled());
    EXPECT_TRUE(sheet->personalPINInfoButton()->isEnabled()) << "the help stays at hand";
    EXPECT_EQ(sheet->scheduleEmailString(), "webinar@kivo.example");

    // Standard again: a new exclusive one.
    sheet->standardMeetingButtonCell()->click();
    ASSERT_TRUE(settle());
    // The earlier exclusive ID was given up for the webinar one, so this is a second request. The
    // fake answers with the same passcode each time, so only the count can show that a new one was
    // asked for.
    EXPECT_EQ(posts("/exclusive_conference_bridges"), 2);
    EXPECT_TRUE(sheet->selectPINMatrix()->isEnabled());
    EXPECT_EQ(sheet->scheduleEmailString(), "schedule@kivo.example");
    sheet->closeSheet();
    ASSERT_TRUE(drainMainQueue());

    // Failures: back to the personal meeting ID with the error's alert; a failed webinar also back
    // to a standard meeting. The stored choice stays as clicked.
    ASSERT_TRUE(routeBridge("/exclusive_conference_bridges", QString(), 422));
    ASSERT_TRUE(routeBridge("/webinar_conference_bridges", QString(), 422));
    // The one-time choice is stored as 1 by now; left there, the new sheet would ask for an ID
    // while opening and not at the click under test.
    clearDefaults();
    sheet = open();
    clickOneTime(sheet);
    EXPECT_TRUE(sheet->myKivoMeetingPinButtonCell()->isChecked());
    EXPECT_TRUE(sheet->oneTimePINString().isNull());
    EXPECT_EQ(queuedAlerts().size(), 1);
    // The fallback changes only what the sheet shows. The stored value is still 1, so the next
    // sheet will try for a one-time ID again.
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey(defaultsKey), 1);
    EXPECT_TRUE(sheet->invitationText().contains(kVanityUrl));
    // Empties the queue, so that the single alert counted at the end can only come from the
    // webinar request.
    closeAlerts();
    sheet->webinarButtonCell()->click();
    ASSERT_TRUE(settle());
    // Two steps back at once: from webinar to standard, and from the one-time to the personal ID,
    // which also unlocks the choice and restores the standard mailbox.
    EXPECT_TRUE(sheet->standardMeetingButtonCell()->isChecked());
    EXPECT_TRUE(sheet->myKivoMeetingPinButtonCell()->isChecked());
    EXPECT_TRUE(sheet->selectPINMatrix()->isEnabled());
    EXPECT_EQ(sheet->scheduleEmailString(), "schedule@kivo.example");
    EXPECT_EQ(queuedAlerts().size(), 1);
}

// Opens once with nothing stored and once with both choices stored, to show that the second sheet
// takes them up without a click.
TEST_F(ScheduleSheetTest, OpeningFollowsWhatWasStored)
{
    // Nothing stored: the Other page and the personal meeting ID, no request for a one-time one.
    ScheduleWithYourCalendarAppWindowController* sheet = open();
    EXPECT_EQ(sheet->tabView()->currentWidget(), sheet->otherPage());
    EXPECT_TRUE(sheet->myKivoMeetingPinButtonCell()->isChecked());
    EXPECT_FALSE(sheet->selectMeetingTypeContainerView()->isHidden());
    sheet->popUpButton()->setCurrentIndex(0);
    // setCurrentIndex() doesn't emit activated(), which Qt keeps for a choice made by the user, so
    // the test sends it itself.
    emit sheet->popUpButton()->activated(0);
    EXPECT_EQ(sheet->tabView()->currentWidget(), sheet->googleCalendarPage());
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey("ScheduleMeetingApplication"), "Google Calendar");
    sheet->closeSheet();
    ASSERT_TRUE(drainMainQueue());

    // Google Calendar and the one-time meeting ID stored; no webinars for this account.
    UserDefaults::standardUserDefaults().setInteger(1, "IsScheduleCallUseOneTimePinMeetingId");
    // The calendar choice is still stored from the first half. The new profile has no feature
    // list, which hides the choice of meeting type.
    signInScheduler(true, kPin, false);
    sheet = open();
    EXPECT_EQ(sheet->tabView()->currentWidget(), sheet->googleCalendarPage());
    EXPECT_TRUE(sheet->oneTimePinButtonCell()->isChecked());
    // The request comes from opening alone, since the stored 1 already asks for a one-time ID.
    EXPECT_EQ(posts("/exclusive_conference_bridges"), 1);
    EXPECT_EQ(sheet->oneTimePINString(), kOneTimePin);
    EXPECT_TRUE(sheet->selectMeetingTypeContainerView()->isHidden());
}

// Checks both ways out of the sheet, the clipboard and the browser link, with an address that
// would break a carelessly built query.
TEST_F(ScheduleSheetTest, ScheduleWithGoogleOpensTheTemplateAndCopyFillsTheClipboard)
{
    UrlRecorder recorder;
    // From here on https links go to the recorder's open() and no browser starts.
    QDesktopServices::setUrlHandler("https", &recorder, "open");

    // A configured mailbox with characters that mean something in a query.
    UserDefaults::standardUserDefaults().setString("plan+a&b@kivo.example", "schedule_mailbox");
    ScheduleWithYourCalendarAppWindowController* sheet = open();
    clickOneTime(sheet);
    sheet->emailsToClipboardButton()->click();
    // The configured mailbox stands in for the default one and is copied as it is; escaping is for
    // the link only.
    EXPECT_EQ(QApplication::clipboard()->text(), "plan+a&b@kivo.example; pin+8881234567@kivo.example");
    sheet->meetingInfoCopyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), sheet->invitationText());

    const QString text = sheet->invitationText();
    sheet->scheduleWithGoogleCalendarButton()->click();
    // Taken off before the first ASSERT that follows, since that could leave the function and
    // destroy the recorder while Qt still sends links to it.
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(recorder.opened.size(), 1);
    // In the link + becomes %2B, & becomes %26 and @ becomes %40. An unescaped & would end the
    // `add` value after "plan+a", and a bare + may be read as a space. The PIN address comes first
    // here, the other way round from the clipboard.
    EXPECT_EQ(QString::fromLatin1(recorder.opened.first().toEncoded()),
              "https://calendar.example.com/calendar/render?action=TEMPLATE&add=pin%2B8881234567%40kivo.example"
              "&add=plan%2Ba%26b%40kivo.example&details="
                  + QString::fromLatin1(QUrl::toPercentEncoding(text)));
    // The text comes back whole, and no character that means something in a query is left as it is.
    const QString details = QString::fromLatin1(recorder.opened.first().toEncoded()).section("&details=", 1);
    // `details` is the last parameter, so all that follows its name belongs to the text.
    EXPECT_EQ(QUrl::fromPercentEncoding(details.toLatin1()), text);
    // The percent sign is missing from this list because every escape begins with one.
    for (const QChar reserved : QStringLiteral("!*'();:@&=+$,/?#[] \n"))
        EXPECT_FALSE(details.contains(reserved)) << QString(reserved).toStdString();
    EXPECT_TRUE(details.contains("Kivo.%0A%0A1.%20Click"));
    // Scheduling also closes the sheet, with the same end code as Close and Cancel.
    EXPECT_EQ(ended, QList<int>{0});
}

// Closes one sheet for each kind of account and looks at what is stored afterwards.
TEST_F(ScheduleSheetTest, TheChosenDialInsAreSavedOnCloseForPremiumAccountsOnly)
{
    ScheduleWithYourCalendarAppWindowController* sheet = open();
    choose(sheet, {"Germany Toll-free", "United States"});
    sheet->closeButton()->click();
    // Stored in row order: the choice named Germany first, yet the U.S. row leads.
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringArrayForKey("SelectedDialIns"),
              (QStringList{"United States", "Germany Toll-free"}));
    ASSERT_TRUE(drainMainQueue());

    UserDefaults::standardUserDefaults().removeObjectForKey("SelectedDialIns");
    signInScheduler(false);
    open()->cancelButton()->click();
    // Asks for the key itself, as an empty list stored by mistake would look the same as none when
    // read as an array.
    EXPECT_FALSE(UserDefaults::standardUserDefaults().hasObjectForKey("SelectedDialIns"));
    EXPECT_EQ(ended, (QList<int>{0, 0}));
}

// Tests the prefix rule alone first, then its effect on both addresses of an open sheet.
TEST_F(ScheduleSheetTest, MailboxesCarryTheEnvironmentPrefix)
{
    // The prefix is the first label of the host with its dot, for an environment's host. "www" and
    // a numeric address give none, although they have a first label too.
    const struct {
        const char* host;
        const char* prefix;
    } cases[] = {
        {"integration.kivo.example", "integration."},
        {"stage.kivo.example", "stage."},
        {"www.kivo.example", ""},
        {"127.0.0.1", ""},
    };
    for (const auto& each : cases)
        EXPECT_EQ(SchedulingMailboxes::hostEnvironmentString(each.host), each.prefix) << each.host;

    // The settings object is reached from the sheet as well, so a host set here takes effect
    // there. The old value is kept to be put back at the end, or later sheets would carry the
    // prefix too.
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    const QString host = settings->relayHost();
    settings->setRelayHost("stage.kivo.example");
    ScheduleWithYourCalendarAppWindowController* sheet = open();
    clickOneTime(sheet);
    EXPECT_EQ(sheet->scheduleEmailString(), "stage.schedule@kivo.example");
    EXPECT_EQ(sheet->oneTimePINAccountString(), "stage.pin+8881234567@kivo.example");
    settings->setRelayHost(host);
}

// Runs the same checks on the help and the normal style, then on the way the scheduling sheet
// shows the help.
TEST_F(ScheduleSheetTest, TheEnableSheetInBothStyles)
{
    // Both styles have the same bold parts in this order. The apostrophes are compared exactly: a
    // curly one in the distribution list heading, a straight one in the PIN heading.
    const QStringList bold = {"*schedule@kivo.example*", "*Don\u2019t Include Distribution Lists*",
                              "*Be Careful with Aliases*", "*Don't Forget to Include Your PIN*",
                              "*Make Sure to Send Updates to All*"};
    for (const bool help : {false, true}) {
        SCOPED_TRACE(help ? "help" : "normal");
        ended.clear();
        auto* sheet = begin(new EnableMeetAtKivoWindowController(help));
        const QString title = help ? "Scheduling with Kivo" : "Schedule Meeting";
        EXPECT_TRUE(sheet->text().toPlainText().startsWith(title + "\n\nYou can have Kivo call all of the attendees"));
        // The normal title is the only place with these words; the help style must not have them
        // even in its body.
        EXPECT_EQ(sheet->text().toPlainText().count("Schedule Meeting"), help ? 0 : 1);
        const QFont titleFont = formatOf(sheet->text(), title).font();
        EXPECT_EQ(titleFont.pixelSize(), KivoFonts::systemFont(18).pixelSize());
        EXPECT_FALSE(titleFont.bold());
        QStringList boldRuns;
        for (const QString& run : runs(sheet->text()))
            if (run.startsWith('*'))
                boldRuns << run;
        EXPECT_EQ(boldRuns, bold);
        EXPECT_EQ(sheet->okButton()->isVisible(), help);
        EXPECT_EQ(sheet->enableMeetAtKivoButton()->isVisible(), !help);
        EXPECT_EQ(sheet->cancelButton()->isVisible(), !help);
        (help ? sheet->okButton() : sheet->enableMeetAtKivoButton())->click();
        // Code 1 comes from the enable button alone; OK and Cancel both end the sheet with 0, so a
        // caller can tell a consent from a dismissal.
        EXPECT_EQ(ended, QList<int>{help ? 0 : 1});
        ASSERT_TRUE(drainMainQueue());
    }
    ended.clear();
    begin(new EnableMeetAtKivoWindowController)->cancelButton()->click();
    EXPECT_EQ(ended, QList<int>{0});

    // The scheduling sheet's help: the help style, on the scheduling sheet, made once.
    ScheduleWithYourCalendarAppWindowController* schedule = open();
    // The help is a sheet on the scheduling sheet, so the test first waits until that one has
    // finished sliding in.
    ASSERT_TRUE(waitUntil([schedule] { return !WindowSheets::isSliding(schedule); }));
    schedule->helpButtonOther()->click();
    EnableMeetAtKivoWindowController* shown = schedule->enableMeetAtKivoWindowController();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->shouldShowHelpStyle());
    EXPECT_EQ(WindowSheets::sheetParent(shown), schedule);
    shown->okButton()->click();
    schedule->helpButtonOther()->click();
    // The same pointer after a second click: the window is kept and shown again. It must therefore
    // outlive its own closing, unlike the sheets started through begin(), which are deleted when
    // they end.
    EXPECT_EQ(schedule->enableMeetAtKivoWindowController(), shown);
}

} // namespace schedule_sheet_test
} // namespace kivo::test

#include "ScheduleSheetTest.moc"
