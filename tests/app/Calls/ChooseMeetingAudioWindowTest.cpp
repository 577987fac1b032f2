/*
 * Opens the choose-audio window through the manager and checks what its ways out report: a button
 * answers yes or no once, while the close box, the owner's close and an ended meeting answer
 * nothing. Answers are collected in a list by the callback given in open(). Changes from outside
 * are played in by handing pushed copies to the model objects, and since their effect may arrive
 * through the event loop, the tests wait for it. Further tests cover the dial-in rows, the PIN
 * grouping, the stored check box and the look.
 */
#include "app/Calls/ChooseMeetingAudioWindowController.h"

#include "app/UIKit/HoverButton.h"
#include "app/UIKit/HyperLinkButton.h"
#include "app/UIKit/KivoColors.h"
#include "common/Models/Meetings/Dialin.h"
#include "common/Models/Meetings/Meeting.h"
#include "tests/app/Calls/CallsTestSupport.h"

#include <QCheckBox>
#include <QDateTime>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace kivo::test::choose_meeting_audio_window_test {

using namespace calls_test_support;

// Holds what a test needs to watch the window from outside. dialInMeeting() has to run before
// pushCall(), which copies the passcode from mine.
class ChooseMeetingAudioWindowTest : public CallsTest {
protected:
    // The demo-like meeting: dial-in numbers, an international page and the user's PIN.
    std::shared_ptr<Meeting> dialInMeeting(const QString& passcode = QStringLiteral("1234567890123"))
    {
        // Replaced at each call, so mine belongs to the meeting built last.
        mine = participationOf(kUserId, QStringLiteral("invited"));
        mine->setPasscode(passcode);
        auto meeting = meetingWithCall(1, 11, {mine});
        // The starting version; the pushes in these tests carry 2 and up.
        meeting->call()->setLockVersion(1);
        meeting->setPasscode(QStringLiteral("1234567890"));
        return meeting;
    }

    // Opens the window for `meeting` as the join does; the answers land in `answers`.
    ChooseMeetingAudioWindowController* open(const std::shared_ptr<Meeting>& meeting, bool pots = false)
    {
        // The callback appends instead of overwriting, so a second answer would show up as a
        // longer list. With pots the window opens on the dial-in tab.
        manager->showChooseMeetingAudioWindowForMeeting(
            meeting, [this](bool audio) { answers << audio; }, pots);
        window = manager->chooseMeetingAudioWindowController();
        return window.data();
    }

    // A pushed copy of the call in which the user's participation has `status` by phone or not.
    void pushCall(const std::shared_ptr<Meeting>& meeting, const QString& status, bool pots, qint64 version)
    {
        // The copy bears the call's id, 11, and a participation of its own. The passcode is taken
        // from mine at this moment, so a test can change the PIN by setting it there before the
        // push.
        auto copy = std::make_shared<Call>();
        copy->setModelId(11);
        copy->setLockVersion(version);
        auto participation = participationOf(kUserId, status);
        participation->setPOTS(pots);
        participation->setPasscode(mine->passcode());
        copy->setParticipations({participation});
        meeting->call()->handlePushObject(copy, QStringLiteral("update"));
    }

    std::shared_ptr<CallParticipation> mine;
    // Becomes null when the window is destroyed, which lets tests wait for the deletion.
    QPointer<ChooseMeetingAudioWindowController> window;
    QList<bool> answers;
};

TEST_F(ChooseMeetingAudioWindowTest, OnlyUseMicAndSpeakersAnswersYesAndEachWindowAnswersOnce)
{
    struct Case {
        const char* name;
        QPushButton* (ChooseMeetingAudioWindowController::*button)() const;
        bool answer;
    };
    const std::vector<Case> cases = {
        {"Use Mic & Speakers", &ChooseMeetingAudioWindowController::enableAudioButton, true},
        {"Disable Mic & Speakers", &ChooseMeetingAudioWindowController::disableAudioButton, false},
        {"Next", &ChooseMeetingAudioWindowController::closeButton, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        answers.clear();
        ChooseMeetingAudioWindowController* shown = open(dialInMeeting());
        ASSERT_NE(shown, nullptr);
        QPushButton* button = (shown->*each.button)();
        // Shown as written: the ampersand is doubled so that it is no shortcut mark.
        const QString written = button->text().replace(QLatin1String("&&"), QLatin1String("&"));
        EXPECT_EQ(written, QString::fromUtf8(each.name == std::string("Next") ? "Next \u00bb" : each.name));
        EXPECT_FALSE(QKeySequence::mnemonic(button->text()).count()) << "no shortcut letter";
        button->click();
        EXPECT_EQ(answers, QList<bool>{each.answer});
        EXPECT_FALSE(shown->isVisible());
        EXPECT_EQ(manager->chooseMeetingAudioWindowController(), nullptr);
        // The window goes; a second answer from it would find no callback.
        shown->closeWindowWithAudioEnabled(true);
        EXPECT_EQ(answers.size(), 1);
        // The click hides the window and leaves its deletion to the event loop, which is why shown
        // could still be called above; this wait runs that loop.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000));
    }
}

TEST_F(ChooseMeetingAudioWindowTest, TheCloseBoxAnswersNothing)
{
    ChooseMeetingAudioWindowController* shown = open(dialInMeeting());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->close());
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_EQ(manager->chooseMeetingAudioWindowController(), nullptr);
    EXPECT_TRUE(log.isEmpty()) << "a signed-in user stays: " << log.join('\n').toStdString();

    // The owner's close answers nothing either.
    open(dialInMeeting());
    manager->closeChooseMeetingAudioWindow();
    EXPECT_TRUE(answers.isEmpty());
}

TEST_F(ChooseMeetingAudioWindowTest, AGuestClosingWithoutAMeetingWindowGoesBackToSignIn)
{
    // The session changes after SetUp() made the manager, so the guest has to be recognised from
    // the current session, not from the one at construction.
    signInAsGuest();
    open(dialInMeeting())->close();
    // The order counts: the sign-in window comes up before the guest is logged out.
    EXPECT_EQ(log, (QStringList{"sign-in window", "guest logout"}));
    EXPECT_TRUE(answers.isEmpty());

    // With a meeting window the guest stays in the meeting.
    defaults->setBool(true, QLatin1String(kUserAlwaysUseAudioValueKey));
    // No button is clicked here; the stored choice set above lets the join get to a meeting
    // window.
    manager->joinCallForMeeting(meetingWithCall(2, 12));
    log.clear();
    open(dialInMeeting())->close();
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
}

TEST_F(ChooseMeetingAudioWindowTest, TheRowsFollowTheMeetingsNumbers)
{
    struct Case {
        const char* name;
        QString tollFree;
        QString international;
    };
    const std::vector<Case> cases = {
        {"every row", QStringLiteral("+1 800 555 0100"), QStringLiteral("https://kivo.test/international")},
        {"no toll-free number", {}, QStringLiteral("https://kivo.test/international")},
        {"no international page", QStringLiteral("+1 800 555 0100"), {}},
    };
    // Filled by the case with every row and read by the one without a toll-free number, so the
    // cases must keep their order.
    int tollFreeRowTop = -1;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        auto meeting = dialInMeeting();
        auto us = std::make_shared<Dialin>();
        us->setIso(QStringLiteral("us"));
        us->setToll(QStringLiteral("+1 650 555 0199"));
        us->setTollFree(each.tollFree);
        meeting->setDialins({us});
        meeting->setInternationalDialinInfoUrl(each.international);
        // Opened on the dial-in tab because isVisible() is false for widgets on a page that is not
        // shown.
        ChooseMeetingAudioWindowController* shown = open(meeting, true);
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
        EXPECT_EQ(shown->tabView()->currentIndex(), shown->tabView()->count() - 1) << "the dial-in tab";
        EXPECT_EQ(shown->tollDialInTextField()->text(), QStringLiteral("+1 650 555 0199"));
        EXPECT_EQ(shown->tollFreeDialInLabel()->isVisible(), !each.tollFree.isEmpty());
        EXPECT_EQ(shown->tollFreeDialInTextField()->isVisible(), !each.tollFree.isEmpty());
        EXPECT_EQ(shown->internationalLabel()->isVisible(), !each.international.isEmpty());
        EXPECT_EQ(shown->internationalHyperLink()->isVisible(), !each.international.isEmpty());
        EXPECT_TRUE(shown->pinTextField()->isVisible());
        // Positions are relative to the parent widget, so these comparisons rely on the rows
        // sharing one parent. The wait for the exposed window comes first because the layout must
        // be done by now.
        const int pinTop = shown->pinLabel()->geometry().top();
        if (!each.tollFree.isEmpty()) {
            tollFreeRowTop = shown->tollFreeDialInLabel()->geometry().top();
            EXPECT_GT(pinTop, tollFreeRowTop) << "the PIN row under the toll-free row";
        } else {
            EXPECT_EQ(pinTop, tollFreeRowTop) << "the PIN row moved up into the toll-free row";
        }
        EXPECT_EQ(shown->pinLabel()->geometry().left(), shown->tollDialInLabel()->geometry().left());
        EXPECT_EQ(shown->pinTextField()->geometry().left(), shown->tollDialInTextField()->geometry().left());
        manager->closeChooseMeetingAudioWindow();
    }
}

TEST_F(ChooseMeetingAudioWindowTest, ThePinIsGroupedByItsLength)
{
    // Ten digits split 4-2-4 and thirteen 4-2-4-3, while eleven stay in one piece.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("1234567890"), QStringLiteral("1234 56 7890")},
        {QStringLiteral("1234567890123"), QStringLiteral("1234 56 7890 123")},
        {QStringLiteral("12345678901"), QStringLiteral("12345678901")},
    };
    for (const auto& [passcode, shown] : cases) {
        SCOPED_TRACE(passcode.toStdString());
        ChooseMeetingAudioWindowController* window = open(dialInMeeting(passcode), true);
        EXPECT_EQ(window->pinTextField()->text(), shown);
        manager->closeChooseMeetingAudioWindow();
    }
    // No passcode of the user: no PIN row.
    ChooseMeetingAudioWindowController* without = open(dialInMeeting(QString()), true);
    // The meeting still has its own passcode, so this also shows that it is not put in place of
    // the user's PIN.
    EXPECT_FALSE(without->pinLabel()->isVisible());
    EXPECT_FALSE(without->pinTextField()->isVisible());
}

TEST_F(ChooseMeetingAudioWindowTest, TheCheckBoxIsStoredAtTheClick)
{
    ChooseMeetingAudioWindowController* shown = open(dialInMeeting());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    const QString key = QLatin1String(kUserAlwaysUseAudioValueKey);
    // The settings file is new, so the box starts clear: the first click stores 1, the second 0.
    for (const qint64 expected : {1, 0}) {
        // Clicks near the left edge at half height, on the box itself; the widget's centre could
        // miss box and label if the widget is wider than they are.
        QTest::mouseClick(shown->alwaysUseAudioButton(), Qt::LeftButton, {},
                          QPoint(8, shown->alwaysUseAudioButton()->height() / 2));
        // Another reader of the settings file sees it at once.
        EXPECT_EQ(UserDefaults(settingsPath()).integerForKey(key), expected);
    }
    shown->close();
    EXPECT_EQ(UserDefaults(settingsPath()).integerForKey(key), 0);
    EXPECT_TRUE(answers.isEmpty());
}

TEST_F(ChooseMeetingAudioWindowTest, DialingInMeanwhileAnswersNoOnce)
{
    const auto meeting = dialInMeeting();
    open(meeting);
    // A push that leaves the user invited gives no answer; the next one makes the user present by
    // phone, and that change is answered with no.
    pushCall(meeting, QStringLiteral("invited"), false, 2);
    pushCall(meeting, QStringLiteral("present"), true, 3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 5000));
    EXPECT_TRUE(window.isNull() || !window->isVisible());
    // The same state pushed again with a newer version, then a turn of the event loop to let a
    // second answer arrive if there were one.
    pushCall(meeting, QStringLiteral("present"), true, 4);
    QTest::qWait(0);
    EXPECT_EQ(answers, QList<bool>{false});
}

TEST_F(ChooseMeetingAudioWindowTest, AUserAlreadyOnThePhoneIsNotAnsweredFor)
{
    const auto meeting = dialInMeeting();
    // Set before the window opens, so the pushes bring no change to being on the phone.
    mine->setStatus(QStringLiteral("present"));
    mine->setPOTS(true);
    ChooseMeetingAudioWindowController* shown = open(meeting);
    pushCall(meeting, QStringLiteral("present"), true, 2);
    // The PIN refresh that follows every pushed call shows the push was handled.
    mine->setPasscode(QStringLiteral("1234567890"));
    pushCall(meeting, QStringLiteral("present"), true, 3);
    // The text was "1234 56 7890 123" before; waiting for the shorter PIN keeps the checks below
    // from passing merely because nothing was processed yet.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown->pinTextField()->text() == QStringLiteral("1234 56 7890"); }, 5000));
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_TRUE(shown->isVisible());
}

TEST_F(ChooseMeetingAudioWindowTest, AMeetingEndedMeanwhileClosesWithoutAnswer)
{
    const auto meeting = dialInMeeting();
    open(meeting);
    // The pushed copy has the same id as the open meeting, 1, and brings the end time.
    auto ended = std::make_shared<Meeting>();
    ended->setModelId(1);
    ended->setEndedAt(QDateTime::currentDateTimeUtc());
    meeting->handlePushObject(ended, QStringLiteral("update"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull() || !window->isVisible(); }, 5000));
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_EQ(manager->chooseMeetingAudioWindowController(), nullptr);
}

TEST_F(ChooseMeetingAudioWindowTest, TheTabsSwitchAndKeepTheirLook)
{
    ChooseMeetingAudioWindowController* shown = open(dialInMeeting());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Choose Meeting Audio"));
    EXPECT_TRUE(shown->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(shown->tabView()->currentIndex(), 0);
    EXPECT_EQ(shown->micAndSpeakersButton()->textColor(), KivoColors::kivoControlForegroundTextColor());
    EXPECT_EQ(shown->dialInButton()->textColor(), KivoColors::kivoControlBackgroundTextColor());
    QTest::mouseClick(shown->dialInButton(), Qt::LeftButton);
    EXPECT_TRUE(shown->isPotsSelected());
    EXPECT_EQ(shown->tabView()->currentIndex(), shown->tabView()->count() - 1);
    EXPECT_EQ(shown->micAndSpeakersButton()->textColor(), KivoColors::kivoControlBackgroundTextColor());
    EXPECT_EQ(shown->dialInButton()->textColor(), KivoColors::kivoControlForegroundTextColor());
    // Goes back through voipButton(), not micAndSpeakersButton(), and must end at the same first
    // tab.
    QTest::mouseClick(shown->voipButton(), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_FALSE(shown->isPotsSelected());
    EXPECT_EQ(shown->tabView()->currentIndex(), 0);
    // The grey background with rounded bottom corners: the page is the grey, the very corner is not.
    const QImage picture = shown->grab().toImage();
    // Sampled in the middle, one row above the last, away from the corners. Offsets come from the
    // picture's own size, so they also fit a grab at a higher pixel ratio.
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() - 2),
              KivoColors::chooseMeetingAudioBackgroundColor());
    EXPECT_NE(picture.pixelColor(0, picture.height() - 1), KivoColors::chooseMeetingAudioBackgroundColor());
    // Centred on the reference frame (100, 100, 800 x 600).
    EXPECT_NEAR(shown->geometry().center().x(), QRect(100, 100, 800, 600).center().x(), 1);
    // QRect's centre is whole-numbered, here (499, 399), so rounding may put the window's centre
    // one pixel off.
    EXPECT_NEAR(shown->geometry().center().y(), QRect(100, 100, 800, 600).center().y(), 1);
}

} // namespace kivo::test::choose_meeting_audio_window_test
