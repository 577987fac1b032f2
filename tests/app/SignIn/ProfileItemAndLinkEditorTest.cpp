// The toolbar's profile item and the personal-link editor against the fake service: the link
// strip's three states and its colours, the small buttons following the pointer and the strip's
// layout numbers, copying and deleting the link, a double click starting a meeting with callers to
// add; the presence menu (Available and Busy shown before the answer and kept or brought back,
// Automatic waiting, one settings request per item); and each outcome of the editor.

#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/SignIn/PersonalizedLinkWindowController.h"
#include "app/SignIn/ProfileToolbarItemView.h"
#include "app/UIKit/DoubleClickButton.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/Session.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/UserDefaults.h"
#include "tests/app/MainWindow/MainWindowServiceTest.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace kivo::test {
namespace profile_item_and_link_editor_test {

using Response = FakeRestService::Response;

// Drives the profile item of a real main window and reads the results from the item, the signed-in
// profile, the fake service's recorded requests and the shared alert queue. A test first calls
// open(), which rebuilds the window around a profile with or without a bridge passcode and a link,
// and then calls the item's own handlers. Answers arrive through the event loop, so a check made
// right after an action sees the state before the answer, and one made after a wait sees the state
// after it. The alert queue is a singleton that outlives the window, so tests empty it between
// steps that compare its contents.
class ProfileItemTest : public MainWindowServiceTest {
protected:
    // The main window of the account's user, with a bridge passcode or not and the link or not.
    void open(bool passcode, bool link)
    {
        // Closing first lets one test call open() several times. Pointers taken from the earlier
        // item, such as its editor, must be fetched again afterwards.
        closeMainWindow();
        auto user = std::static_pointer_cast<Profile>(Profile::modelWithDictionary(account.sessionJson()));
        if (passcode)
            user->setBridgePasscode(account.bridgePasscode);
        // The prefix is set with or without a link, so the two kinds of profile differ in the
        // three link fields below and not in the prefix.
        user->setDisplayVanityUrlPrefix(account.vanityUrlPrefix);
        if (link) {
            user->setVanityName(account.vanityName);
            user->setVanityUrl(account.vanityUrlPrefix + account.vanityName);
            user->setDisplayVanityUrl(account.vanityUrlPrefix + account.vanityName);
        }
        openMainWindow(user);
        // A fatal assertion leaves just the function it is in. This one stops before main is used,
        // and callers repeat the check to stop as well.
        ASSERT_FALSE(HasFatalFailure());
        // The cast gives null if the toolbar shows another kind of view, which the next line turns
        // into a fatal failure instead of a crash later.
        item = qobject_cast<ProfileToolbarItemView*>(main->currentProfileToolbarView());
        ASSERT_NE(item, nullptr);
    }
    // Reads the message texts in queue order and leaves the alerts queued, so it can be called
    // repeatedly while waiting.
    QStringList queued() const
    {
        QStringList texts;
        for (const auto& entry : ErrorMessageCoodinator::sharedInstance().alertViews())
            texts << entry.alertView->messageText();
        return texts;
    }
    // Ends the first queued alert with this text by handing its return code straight to the
    // coordinator, without a click on screen.
    static void answer(const QString& message, int returnCode)
    {
        for (const auto& entry : ErrorMessageCoodinator::sharedInstance().alertViews())
            if (entry.alertView->messageText() == message) {
                // Ending an alert changes the queue, so the function returns at once instead of
                // walking on through the entries.
                ErrorMessageCoodinator::sharedInstance().alertDidEnd(entry.alertView, returnCode, nullptr);
                return;
            }
        // This failure is not fatal: the test goes on, and its later checks may fail as a
        // consequence.
        ADD_FAILURE() << "no alert " << message.toStdString();
    }
    // Gives the point in the item's coordinates, which pointerMovedTo() works with. mapTo()
    // requires the widget to lie inside the item.
    QPoint centreOf(QWidget* widget) const { return widget->mapTo(item, widget->rect().center()); }
    // Gives the text of the first checked action. A menu with no check mark gives "none", so a
    // comparison fails with a readable word.
    QString checkedItem() const
    {
        for (QAction* each : item->presenceMenu()->actions())
            if (each->isChecked())
                return each->text();
        return QStringLiteral("none");
    }
    // Takes the tool tip up to its first space, so the checks depend on the presence word and not
    // on what follows it.
    QString shownPresence() const { return item->presenceStateIconImageView()->toolTip().section(' ', 0, 0); }

    ProfileToolbarItemView* item = nullptr;
};

TEST_F(ProfileItemTest, TheStripShowsNothingTheAddStateOrTheLink)
{
    // The passcode decides whether there is a strip at all, and the link decides what it says. In
    // the first row the strip is hidden, so its empty title, tool tip and colour are not compared.
    const struct {
        bool passcode;
        bool link;
        bool strip;
        QString title;
        QString toolTip;
        QColor colour;
    } states[] = {
        {false, false, false, {}, {}, {}},
        {true, false, true, "Add Personalized Link", "Add a personalized link",
         KivoColors::kivoLaunchpadBlueForegroundColor()},
        {true, true, true, "https://kivo.example/demo.user", "Your personalized link",
         KivoColors::kivoControlBackgroundTextColor()},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.title.toStdString());
        open(state.passcode, state.link);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(item->fullNameLabel()->text(), account.fullName);
        EXPECT_EQ(item->emailLabel()->text(), account.email);
        EXPECT_EQ(item->vanityUrlyView()->isVisible(), state.strip);
        if (state.strip) {
            EXPECT_EQ(item->vanityUrlButton()->title(), state.title);
            EXPECT_EQ(item->vanityUrlButton()->toolTip(), state.toolTip);
            EXPECT_EQ(item->vanityUrlButton()->attributedTitle().color, state.colour);
            // The pressed colour is the same for the add state and the link, unlike the normal
            // colour, so it is not a column of the table.
            EXPECT_EQ(item->vanityUrlButton()->attributedAlternateTitle()->color,
                      KivoColors::vanityUrlButtonPressedForegroundColor());
            // No pointer has entered the strip yet, so the copy button stays hidden even when
            // there is a link to copy.
            EXPECT_FALSE(item->vanityUrlCopyButton()->isVisible());
        }
    }

    // Without a link: a single click opens the editor as a sheet, a double click does nothing.
    open(true, false);
    // The double click has to come first: once the single click has created the editor's
    // controller, a null check could no longer show that the double click did nothing.
    item->vanityUrlButton()->doubleClicked();
    EXPECT_EQ(item->personalizedLinkWindowController(), nullptr);
    item->vanityUrlButton()->sigleClicked();
    ASSERT_NE(item->personalizedLinkWindowController(), nullptr);
    // Having a controller is not enough; it must also be attached as the sheet of the main window.
    EXPECT_EQ(WindowSheets::attachedSheet(main->window()), item->personalizedLinkWindowController());
}

TEST_F(ProfileItemTest, TheSmallButtonsFollowThePointerAndTheStripKeepsItsMeasures)
{
    open(true, true);
    ASSERT_FALSE(HasFatalFailure());
    // Over the link: the buttons show and the link gets 84 less room; within the strip's area they
    // stay; outside the view's strip they go.
    item->pointerMovedTo(centreOf(item->vanityUrlButton()));
    // Pointer positions are passed in directly, so the result does not depend on where the real
    // mouse is.
    EXPECT_TRUE(item->isTracking());
    EXPECT_TRUE(item->vanityUrlCopyButton()->isVisible());
    EXPECT_TRUE(item->deleteVanityUrlButton()->isVisible());
    EXPECT_EQ(item->vanityUrlButton()->attributedTitle().color, KivoColors::vanityUrlButtonHoverForegroundColor());
    // The edit button is beside the link, not on it. Tracking must survive the move, or the
    // buttons would vanish before they could be clicked.
    item->pointerMovedTo(centreOf(item->editVanityUrlButton()));
    EXPECT_TRUE(item->isTracking());
    item->pointerMovedTo(centreOf(item->fullNameLabel()));
    EXPECT_FALSE(item->isTracking());
    EXPECT_FALSE(item->vanityUrlCopyButton()->isVisible());
    // Tracking is started again so that pointerExited() has something to end; the move to the name
    // has already stopped it.
    item->pointerMovedTo(centreOf(item->vanityUrlButton()));
    item->pointerExited();
    EXPECT_FALSE(item->isTracking());

    // Sixty extra characters make the title wider than any room in the table, so the limits decide
    // the width and not the text.
    const QString longLink = account.vanityUrlPrefix + QString(60, QLatin1Char('x'));
    // The long-title widths follow min(230, view width - 32), less 84 while tracking. A view of
    // 300 gives 268, capped to 230, or 146 with the buttons; 250 gives 218, or 134. At 262 both
    // limits meet at 230.
    const struct {
        int viewWidth;
        bool longTitle;
        bool tracking;
        int expected; // -1: the title's own width + 2
    } measures[] = {
        {300, true, false, 230}, {300, true, true, 146}, {262, true, false, 230},
        {250, true, false, 218}, {250, true, true, 134}, {300, false, false, -1},
    };
    for (const auto& measure : measures) {
        SCOPED_TRACE(testing::Message() << measure.viewWidth << " long " << measure.longTitle << " tracking "
                                        << measure.tracking);
        // The title is changed on the session's profile, behind the item's back, so
        // updateVanityButtonTitle() has to be called below to bring it in.
        Session::currentProfile()->setDisplayVanityUrl(measure.longTitle ? longLink : QStringLiteral("ab"));
        // A widget cannot be resized below its minimum width, so the minimum is lifted to let the
        // narrow rows take effect.
        item->setMinimumWidth(0);
        item->resize(measure.viewWidth, item->height());
        item->updateVanityButtonTitle();
        // The pointer comes after the resize and the new title, because centreOf() reads the
        // button's current geometry. The exit branch also ends tracking left over from the row
        // before.
        if (measure.tracking)
            item->pointerMovedTo(centreOf(item->vanityUrlButton()));
        else
            item->pointerExited();
        const int link = item->vanityUrlButton()->width();
        if (measure.expected >= 0) {
            EXPECT_EQ(link, measure.expected);
        } else {
            // A short title is measured with the font the button really uses, so the expected
            // width holds whatever fonts the machine has.
            const auto title = item->vanityUrlButton()->attributedAlternateTitle();
            ASSERT_TRUE(title && title->font);
            // The text width is rounded up before the 2 is added, so a fractional width does not
            // cut the last letter.
            EXPECT_EQ(link, int(std::ceil(QFontMetricsF(*title->font).horizontalAdvance("ab"))) + 2);
        }
        // The offsets count from the link's right edge, in steps of 28. A link of 146 puts the
        // buttons at 160, 188 and 216 and makes the area 300 wide, the whole of a 300 view. They
        // hold while the buttons are hidden too.
        EXPECT_EQ(item->vanityUrlCopyButton()->x(), link + 14);
        EXPECT_EQ(item->editVanityUrlButton()->x(), link + 42);
        EXPECT_EQ(item->deleteVanityUrlButton()->x(), link + 70);
        EXPECT_EQ(item->vanityUrlTrackingArea()->width(), link + 70 + 84);
    }
}

TEST_F(ProfileItemTest, CopyPutsTheLinkOnTheClipboardAndDeleteAsksThenGoesBackToAdding)
{
    open(true, true);
    ASSERT_FALSE(HasFatalFailure());
    // Known text is put there first, so a link left on the clipboard by something else cannot make
    // the check pass.
    QGuiApplication::clipboard()->setText("something else");
    item->copyVanityUrlButtonClicked();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://kivo.example/demo.user");
    EXPECT_EQ(queued(), QStringList{"Personalized Link Copied"});
    // The copy notice would otherwise still be queued and break the exact comparison with the
    // delete question below.
    clearAlertQueue();

    // The route exists before the question is cancelled, so a request sent by mistake would
    // succeed and remove the link, which the checks after Cancel would notice.
    ASSERT_TRUE(service().addRoute("DELETE", "/vanity_names/0", Response::text("", 204)));
    item->deleteVanityUrlButtonClicked();
    ASSERT_EQ(queued(), QStringList{"Delete Personalized Link"});
    EXPECT_EQ(ErrorMessageCoodinator::sharedInstance().alertViews().first().alertView->buttons(),
              (QStringList{"Delete", "Cancel"}));
    // The second button is "Cancel", as the button list above shows.
    answer("Delete Personalized Link", AlertSecondButtonReturn);
    // Absence can be checked only after pending work has had its chance to run; without this wait
    // a late request would be missed.
    ASSERT_TRUE(settle());
    EXPECT_TRUE(requests("DELETE", "/").isEmpty());
    EXPECT_TRUE(item->hasVanityName());

    item->deleteVanityUrlButtonClicked();
    answer("Delete Personalized Link", AlertFirstButtonReturn);
    ASSERT_TRUE(waitUntil([this] { return !item->hasVanityName(); }));
    EXPECT_EQ(requests("DELETE", "/vanity_names/0").size(), 1);
    // The exact list also shows that the answered question has left the queue and that the notice
    // came once.
    EXPECT_EQ(queued(), QStringList{"Personalized Link Deleted"});
    EXPECT_EQ(item->vanityUrlButton()->title(), "Add Personalized Link");
    // The session's profile must lose the name and the address as well as the item, since other
    // parts of the application read the link from there.
    EXPECT_TRUE(Session::currentProfile()->vanityName().isEmpty());
    EXPECT_TRUE(Session::currentProfile()->vanityUrl().isEmpty());
}

TEST_F(ProfileItemTest, ADoubleClickOnTheLinkStartsAMeetingWithCallersToAdd)
{
    open(true, true);
    ASSERT_FALSE(HasFatalFailure());
    // The recorder is created after open(), and the wait below ends with the first line written to
    // the log.
    pieces = std::make_unique<ActionPieces>(log);
    ASSERT_TRUE(account.addAdHocMeetingRoutes(service()));
    item->vanityUrlButton()->doubleClicked();
    ASSERT_TRUE(waitUntil([this] { return !log.isEmpty(); }));
    EXPECT_EQ(log, QStringList{"join 701 window=0 audio=0 addCaller=1"});
    const auto saved = requests("POST", "/ad_hoc_meetings");
    ASSERT_EQ(saved.size(), 1);
    // toBool() gives false for a missing key as well as for an explicit false, so either form of
    // the request passes.
    EXPECT_FALSE(saved[0].json.toObject().value("ad_hoc_meeting").toObject().value("create_bridge_passcode").toBool());
}

TEST_F(ProfileItemTest, PresenceChoicesShowAtOnceAndStayOrComeBack)
{
    open(false, false);
    ASSERT_FALSE(HasFatalFailure());
    const QString settingsPath = QStringLiteral("/profile_settings/%1").arg(account.profileId);
    // The route must be in place before the menu opens, because opening it is what sends the
    // requests.
    ASSERT_TRUE(service().addRoute("GET", settingsPath, Response::json(account.sessionJson())));

    // Opening the menu asks for the settings once per item.
    emit item->presenceMenu()->aboutToShow();
    ASSERT_TRUE(settle());
    // Three requests, one for each of the Available, Busy and Automatic items.
    EXPECT_EQ(requests("GET", settingsPath).size(), 3);
    EXPECT_EQ(checkedItem(), "Automatic");

    // Busy: checked and shown before the service answers, kept after.
    ASSERT_TRUE(service().addRoute(
        "POST", "/profile_availabilities",
        {account.availabilityAnswer(2, 4), Response::json(QJsonObject{}, 500), account.availabilityAnswer(0, 2)}));
    // The answer is read only by the event loop, so what shows right after the trigger shows
    // before it (the request itself may already have reached the fake service on its thread).
    item->busyStateMenuItem()->trigger();
    EXPECT_EQ(checkedItem(), "Busy");
    EXPECT_EQ(shownPresence(), "Busy");
    ASSERT_TRUE(settle());
    // last() picks the newest request. The value 2 stands for Busy, the same number the profile
    // holds further down.
    EXPECT_EQ(requests("POST", "/profile_availabilities").last().json.toObject().value("manual_availability").toInt(),
              2);
    EXPECT_EQ(checkedItem(), "Busy");
    EXPECT_EQ(shownPresence(), "Busy");
    // A successful change is silent; an alert here would mean the answer was treated as an error.
    EXPECT_TRUE(queued().isEmpty());

    // Available, refused: Busy comes back at once, with the error's alert.
    item->availableStateMenuItem()->trigger();
    // The refused choice is shown too until the refusal arrives, so the return to Busy below is a
    // real change.
    EXPECT_EQ(checkedItem(), "Available");
    EXPECT_EQ(shownPresence(), "Available");
    // The alert is the sign that the refusal has been handled. The helper also moves the retry
    // clock, so the test does not sit through real delays.
    ASSERT_TRUE(waitMovingRetryClock([this] { return !queued().isEmpty(); }));
    EXPECT_EQ(checkedItem(), "Busy");
    EXPECT_EQ(shownPresence(), "Busy");
    // The model must go back along with the menu and the icon, or the next refresh would show the
    // refused choice.
    EXPECT_EQ(Session::currentProfile()->manualAvailability(), 2);
    clearAlertQueue();

    // Automatic keeps the check mark where it was until the answer.
    item->automaticStateMenuItem()->trigger();
    EXPECT_EQ(checkedItem(), "Busy");
    ASSERT_TRUE(waitUntil([this] { return checkedItem() == "Automatic"; }));
    // Automatic is a way of choosing, not a presence of its own, so the icon shows the presence
    // from the answer while the menu marks Automatic.
    EXPECT_EQ(shownPresence(), "Available");
}

// Adds nothing to the fixture; it groups the editor's tests under a suite name of their own.
class LinkEditorTest : public ProfileItemTest { };

TEST_F(LinkEditorTest, AddingAndEditingSayWhatTheyDoAndSaveNeedsAName)
{
    open(true, false);
    ASSERT_FALSE(HasFatalFailure());
    // Opens the editor directly, without the click on the strip that an earlier test covers.
    item->showPersonalizedLinkWindowController();
    PersonalizedLinkWindowController* editor = item->personalizedLinkWindowController();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->operationTitleLabel()->text(), "Add Personalized Link");
    EXPECT_EQ(editor->textLabel()->text(),
              "A personalized link makes it easy for others to join your meetings.\n\n"
              "Create a personalized link:");
    EXPECT_TRUE(editor->personalizedLinkField()->text().isEmpty());
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    // Blanks alone do not count as a name. The next keys are added to what is already in the
    // field, so a single other character is enough to enable saving.
    QTest::keyClicks(editor->personalizedLinkField(), " \t ");
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    QTest::keyClicks(editor->personalizedLinkField(), "x");
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    editor->cancelButton()->click();
    EXPECT_EQ(WindowSheets::attachedSheet(main->window()), nullptr);

    // With a link: editing it; saved unchanged, nothing is sent and nothing shown.
    open(true, true);
    // open() has replaced the item, so the editor pointer from the first half is out of date and
    // is fetched again on the next line.
    item->editVanityUrlButtonClicked();
    editor = item->personalizedLinkWindowController();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->operationTitleLabel()->text(), "Edit Personalized Link");
    EXPECT_EQ(editor->textLabel()->text(), "Edit your personalized link:");
    // The field holds just the name, without the address prefix that the strip shows.
    EXPECT_EQ(editor->personalizedLinkField()->text(), "demo.user");
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    editor->saveButton()->click();
    EXPECT_EQ(WindowSheets::attachedSheet(main->window()), nullptr);
    // Gives a wrongly sent request time to show up before its absence is checked.
    ASSERT_TRUE(settle());
    EXPECT_TRUE(requests("POST", "/").isEmpty());
    EXPECT_TRUE(queued().isEmpty());
}

TEST_F(LinkEditorTest, EachAnswerOfTheServiceIsShownAndOnlySuccessChangesTheLink)
{
    const QString other = QStringLiteral("Other error");
    // Success is silent for a first link but warns about old invitations when a link is replaced,
    // so hadLink matters as much as the answer. An empty informative text means that it is not
    // compared, as in the "invalid" row.
    const struct {
        const char* name;
        bool hadLink;
        QString typed;
        Response answer;
        QString alert; // "" none; other: the error's own alert
        QString informative;
    } outcomes[] = {
        {"first link", false, "ada.park", account.vanityNameAnswer("ada.park"), "", ""},
        {"changed, sent with its blank", true, "ada.park ", account.vanityNameAnswer("ada.park"),
         "Personalized Link Changed",
         "If you scheduled meetings with the previous personalized link, be sure to update those meeting invitations "
         "with the new personalized link."},
        {"too short", true, "ab", FakeAccount::vanityNameRefusal(9101), "Invalid Personalized Link",
         "Personalized links must begin with a letter, and contain 3 to 35 letters and numbers, including dash, dot, "
         "and underscore characters. Try again."},
        {"invalid", true, "1abc", FakeAccount::vanityNameRefusal(9102), "Invalid Personalized Link", ""},
        {"taken", false, "mira", FakeAccount::vanityNameRefusal(9103), "Personalized Link Not Available",
         "\"mira\" is not available. Specify a different personalized link."},
        {"other", true, "ada.park", Response::json(QJsonObject{{"error", "boom"}}, 500), other, ""},
    };
    for (const auto& outcome : outcomes) {
        SCOPED_TRACE(outcome.name);
        // Forgets the requests of the earlier rows, so that exactly one can be expected below. The
        // row's answer is added after the reset, which would otherwise drop it.
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(service().addRoute("POST", "/vanity_names", outcome.answer));
        open(true, outcome.hadLink);
        ASSERT_FALSE(HasFatalFailure());
        // Either the add title or the old link, depending on the row; a refusal must leave this
        // same title.
        const QString before = item->vanityUrlButton()->title();
        item->showPersonalizedLinkWindowController();
        PersonalizedLinkWindowController* editor = item->personalizedLinkWindowController();
        editor->personalizedLinkField()->setText(outcome.typed);
        editor->saveButton()->click();
        // The sheet ends before the answer.
        EXPECT_EQ(WindowSheets::attachedSheet(main->window()), nullptr);
        // Waits for the manager's operations to finish, and then settle() lets their results reach
        // the profile and the alert queue.
        ASSERT_TRUE(waitMovingRetryClock([this] { return manager->operationCount() == 0; }));
        ASSERT_TRUE(settle());
        const auto sent = requests("POST", "/vanity_names");
        ASSERT_EQ(sent.size(), 1);
        // The name goes out exactly as typed: "ada.park " is sent with its blank, while the saved
        // name checked below is the "ada.park" of the answer.
        EXPECT_EQ(sent[0].json.toObject().value("vanity_name").toObject().value("name").toString(), outcome.typed);

        const auto entries = ErrorMessageCoodinator::sharedInstance().alertViews();
        if (outcome.alert.isEmpty()) {
            EXPECT_TRUE(entries.isEmpty());
        } else {
            ASSERT_EQ(entries.size(), 1);
            // The wording of a general error is not fixed here. It is enough that it is none of
            // the editor's own messages, all of which contain "Personalized".
            if (outcome.alert == other) {
                EXPECT_FALSE(entries[0].alertView->messageText().contains("Personalized"));
            } else {
                EXPECT_EQ(entries[0].alertView->messageText(), outcome.alert);
                if (!outcome.informative.isEmpty()) {
                    EXPECT_EQ(entries[0].alertView->informativeText(), outcome.informative);
                }
            }
        }
        // The row's own status decides which set of checks applies, so a new row needs no extra
        // flag. The success checks expect "ada.park".
        const bool saved = outcome.answer.status < 300;
        const std::shared_ptr<Profile> user = Session::currentProfile();
        if (saved) {
            EXPECT_EQ(user->vanityName(), "ada.park");
            EXPECT_EQ(user->vanityUrl(), "https://kivo.example/ada.park");
            EXPECT_EQ(item->vanityUrlButton()->title(), "https://kivo.example/ada.park");
        } else {
            EXPECT_EQ(item->vanityUrlButton()->title(), before);
            // A profile without a link must still have an empty name, so a refused name such as
            // "mira" has not been stored early.
            EXPECT_EQ(user->vanityName(), outcome.hadLink ? account.vanityName : QString());
        }
        // The queue outlives the window, and the next row counts its entries from zero.
        clearAlertQueue();
    }
}

} // namespace profile_item_and_link_editor_test
} // namespace kivo::test
