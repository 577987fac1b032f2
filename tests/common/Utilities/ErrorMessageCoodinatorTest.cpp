// The alert queue with the headless presenter: one sheet per window, application-modal alerts
// holding back the rest, order, coalescing of network trouble, button callbacks.

#include "common/Utilities/ErrorMessageCoodinator.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/HeadlessAlertPresenter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QObject>

namespace kivo::test {
namespace error_message_coodinator_test {

// Runs the queue against a presenter that needs no screen. The windows are plain QObjects that
// serve only to tell one window from another; an alert pushed without a window is
// application-modal.
class ErrorMessageCoodinatorTest : public ::testing::Test {
protected:
    void SetUp() override { queue.setPresenter(presenter); }

    // Drains the main queue before returning, so an alert that is allowed to come up is already up
    // when the test looks. The state between a push and the alert's appearance cannot be seen this
    // way; tests that need it call queue.push() themselves.
    std::shared_ptr<Alert> push(const QString& title, QObject* window = nullptr, int type = kErrorMessageTypeDefault,
                                ErrorMessageCoodinator::ButtonClickedBlock defaultBlock = nullptr,
                                void* context = nullptr)
    {
        auto alert = std::make_shared<Alert>(title, QStringLiteral("text of ") + title, QStringList{"OK", "Cancel"});
        queue.push(alert, type, std::move(defaultBlock), nullptr, nullptr, window, context);
        settle();
        return alert;
    }
    // Alerts come up on the main queue.
    static void settle() { ASSERT_TRUE(drainMainQueue()); }

    QStringList shownTitles() const
    {
        QStringList titles;
        for (const auto& alert : presenter->presentedAlerts())
            titles.append(alert->messageText());
        return titles;
    }

    std::shared_ptr<HeadlessAlertPresenter> presenter = std::make_shared<HeadlessAlertPresenter>();
    ErrorMessageCoodinator queue;
    QObject windowA;
    QObject windowB;
};

TEST_F(ErrorMessageCoodinatorTest, ApplicationModalAlertsComeUpOneAfterAnother)
{
    const auto first = push("first");
    const auto second = push("second");
    EXPECT_EQ(shownTitles(), QStringList{"first"});
    // The alert on screen stays in alertViews() until it is ended, so one shown and one waiting
    // make 2.
    EXPECT_EQ(queue.alertViews().size(), 2);

    presenter->clickButton(first, 0);
    settle();
    EXPECT_EQ(shownTitles(), QStringList{"second"});
    // Button numbers count from 0, so 1 is Cancel; which button ends an alert makes no difference
    // to the next one coming up.
    presenter->clickButton(second, 1);
    settle();
    EXPECT_TRUE(shownTitles().isEmpty());
    EXPECT_TRUE(queue.alertViews().isEmpty());
}

TEST_F(ErrorMessageCoodinatorTest, NetworkTroubleMergesIntoTheAlertAlreadyQueued)
{
    const auto shown = push("No Internet Connection", nullptr, kErrorMessageTypeNetwork);
    const auto waiting = push("ordinary");
    push("Unable to Perform Operation", nullptr, kErrorMessageTypeNetwork);

    // Three pushes leave two entries: the third gave its texts to the first, which keeps its place
    // and stays on screen, while "ordinary" goes on waiting.
    EXPECT_EQ(queue.alertViews().size(), 2);
    EXPECT_EQ(shownTitles(), QStringList{"Unable to Perform Operation"});
    EXPECT_EQ(shown->informativeText(), "text of Unable to Perform Operation");

    // A network alert for a window is not merged.
    push("for a window", &windowA, kErrorMessageTypeNetwork);
    EXPECT_EQ(queue.alertViews().size(), 3);
}

// What shows an alert hears when a merge changed its texts; an alert still waiting takes them
// when it comes up.
TEST(ErrorMessageCoodinatorMergeTest, ThePresenterHearsOfTextsChangedOnScreen)
{
    struct Presenter : HeadlessAlertPresenter {
        QStringList changed;
        void alertTextsChanged(const std::shared_ptr<Alert>& alert) override { changed << alert->messageText(); }
    };
    const auto presenter = std::make_shared<Presenter>();
    ErrorMessageCoodinator queue;
    queue.setPresenter(presenter);
    const auto network = [](const char* title) { return std::make_shared<Alert>(title, "", QStringList{"OK"}); };
    // This alert holds the network one back, so that the first merge meets an alert that is not on
    // screen yet.
    const auto blocking = std::make_shared<Alert>("modal", "", QStringList{"OK"});
    queue.push(blocking, kErrorMessageTypeDefault, nullptr, nullptr, nullptr, nullptr, nullptr);
    const auto waiting = network("first");
    queue.push(waiting, kErrorMessageTypeNetwork, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The merged alert takes the window title of the new one too.
    const auto second = network("second");
    second->setWindowTitle("Feature Disabled");
    queue.push(second, kErrorMessageTypeNetwork, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(waiting->windowTitle(), "Feature Disabled");
    ASSERT_TRUE(drainMainQueue());
    EXPECT_TRUE(presenter->changed.isEmpty()) << "not shown yet";

    presenter->clickButton(blocking, 0);
    ASSERT_TRUE(drainMainQueue());
    ASSERT_EQ(presenter->alertForWindow(nullptr), waiting);
    EXPECT_EQ(waiting->messageText(), "second");
    // The main queue is not drained after this push, so the presenter must be told from within
    // push() itself. Only "third" is noted, because "second" was merged while the alert was still
    // waiting.
    queue.push(network("third"), kErrorMessageTypeNetwork, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(presenter->changed, QStringList{"third"});
    EXPECT_EQ(queue.alertViews().size(), 1);
}

TEST_F(ErrorMessageCoodinatorTest, OneSheetPerWindowAtATime)
{
    const auto a1 = push("a1", &windowA);
    push("b1", &windowB);
    push("a2", &windowA);
    // The two windows do not block each other, but a2 has to wait because window A is still taken
    // by a1.
    EXPECT_EQ(shownTitles(), (QStringList{"a1", "b1"}));
    EXPECT_EQ(presenter->alertForWindow(&windowA), a1);

    presenter->clickButton(a1, 0);
    settle();
    EXPECT_EQ(shownTitles(), (QStringList{"b1", "a2"}));
}

TEST_F(ErrorMessageCoodinatorTest, ModalAlertHoldsBackSheetsButNotTheOtherWayRound)
{
    const auto sheet = push("sheet", &windowA);
    const auto modal = push("modal");
    EXPECT_EQ(shownTitles(), (QStringList{"sheet", "modal"}));

    // Window B is free, so the modal alert alone keeps this sheet waiting.
    push("waits", &windowB);
    EXPECT_EQ(shownTitles(), (QStringList{"sheet", "modal"}));
    presenter->clickButton(modal, 0);
    settle();
    EXPECT_EQ(shownTitles(), (QStringList{"sheet", "waits"}));
}

TEST_F(ErrorMessageCoodinatorTest, WaitingHeadOfQueueHoldsBackLaterAlerts)
{
    const auto a1 = push("a1", &windowA);
    push("a2", &windowA);
    push("b1", &windowB);
    // a2 waits for a1, and b1 waits behind a2 although window B is free.
    EXPECT_EQ(shownTitles(), QStringList{"a1"});
    presenter->clickButton(a1, 0);
    settle();
    // Ending a1 brings up a2 only: b1 stays back although window B is free, and it follows when a2
    // ends. An ended alert thus makes way for the next in line and not for as many as there is
    // room for.
    EXPECT_EQ(shownTitles(), QStringList{"a2"});
    presenter->clickButton(presenter->alertForWindow(&windowA), 0);
    settle();
    EXPECT_EQ(shownTitles(), QStringList{"b1"});
}

TEST_F(ErrorMessageCoodinatorTest, ButtonsRunTheirCallbacksWithContextAndCode)
{
    int context = 0;
    struct Call {
        void* context;
        int code;
        QString button;
    };
    std::vector<Call> calls;
    // Builds a callback that notes what it was given together with its own name, so the test can
    // tell which of the three ran and how often.
    const auto record = [&](const QString& button) {
        return [&calls, button](void* contextInfo, int code) { calls.push_back({contextInfo, code, button}); };
    };
    const auto alert = std::make_shared<Alert>("t", "i", QStringList{"OK", "Cancel", "More"});
    queue.push(alert, kErrorMessageTypeDefault, record("default"), record("alternate"), record("other"), &windowA,
               &context);
    settle();
    presenter->clickButton(alert, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].context, &context);
    EXPECT_EQ(calls[0].code, AlertFirstButtonReturn);
    EXPECT_EQ(calls[0].button, "default");

    // The legacy codes map the same way; unknown codes run nothing.
    const struct {
        int code;
        const char* button;
    } cases[] = {{1, "default"}, {1001, "alternate"}, {0, "alternate"}, {1002, "other"}, {-1, "other"}, {7, nullptr}};
    for (const auto& testCase : cases) {
        calls.clear();
        const auto next = std::make_shared<Alert>("t", "i", QStringList{"OK"});
        queue.push(next, kErrorMessageTypeDefault, record("default"), record("alternate"), record("other"), nullptr,
                   nullptr);
        settle();
        // An alert pushed without a window still has one once it is presented, and endSheet()
        // below needs it to address the alert.
        ASSERT_TRUE(next->window());
        // Ending the sheet directly lets the test choose the code, whereas clickButton() works
        // from a button number.
        presenter->endSheet(next->window(), testCase.code);
        if (testCase.button) {
            ASSERT_EQ(calls.size(), 1u) << testCase.code;
            EXPECT_EQ(calls[0].button, testCase.button) << testCase.code;
            EXPECT_EQ(calls[0].context, nullptr); // no window: no context
        } else {
            EXPECT_TRUE(calls.empty()) << testCase.code;
        }
    }
    // Code 7 ran no callback, yet its alert has left the queue like the others, so an unknown
    // answer does not hold up the alerts behind it.
    EXPECT_TRUE(queue.alertViews().isEmpty());
}

TEST_F(ErrorMessageCoodinatorTest, ForeignSheetOnTheWindowIsEndedFirst)
{
    std::optional<int> endedWith;
    // This sheet was not put up by the queue, so the queue has no entry for it. It still has to
    // make way: its callback hears ModalResponseStop, and the alert then takes the window.
    presenter->attachOtherSheet(&windowA, [&](int code) { endedWith = code; });
    push("alert", &windowA);
    EXPECT_EQ(endedWith, ModalResponseStop);
    EXPECT_EQ(shownTitles(), QStringList{"alert"});
}

TEST_F(ErrorMessageCoodinatorTest, ClearingAWindowEndsAndDropsItsAlerts)
{
    bool defaultRan = false;
    push("a1", &windowA, kErrorMessageTypeDefault, [&](void*, int) { defaultRan = true; });
    push("a2", &windowA);
    const auto modal = push("modal");
    EXPECT_EQ(shownTitles(), QStringList{"a1"}); // a2 waits for window A, and the modal alert behind it

    // a1 is ended on screen and a2 is dropped while it waits. That clears the way for the modal
    // alert, which belongs to no window and so is left alone by the clearing.
    queue.clearAttachedAlertViews(&windowA);
    settle();
    EXPECT_FALSE(defaultRan); // an ended sheet runs no button callback
    EXPECT_EQ(shownTitles(), QStringList{"modal"});
    ASSERT_EQ(queue.alertViews().size(), 1);
    EXPECT_EQ(queue.alertViews()[0].alertView, modal);

    // Window A is free again and can take new alerts; a3 waits only because the modal alert is up.
    push("a3", &windowA);
    EXPECT_EQ(shownTitles(), QStringList{"modal"});
    presenter->clickButton(modal, 0);
    settle();
    EXPECT_EQ(shownTitles(), QStringList{"a3"});
}

TEST_F(ErrorMessageCoodinatorTest, ClosingAnAlertShowsTheNext)
{
    const auto first = push("first");
    const auto second = push("second");
    queue.close(first);
    settle();
    EXPECT_EQ(shownTitles(), QStringList{"second"});

    // Closing one that waits just drops it.
    const auto third = push("third");
    // Were "third" still queued, it would come up after the click on "second" and the list below
    // would not be empty.
    queue.close(third);
    presenter->clickButton(second, 0);
    settle();
    EXPECT_TRUE(shownTitles().isEmpty());
}

TEST_F(ErrorMessageCoodinatorTest, AlertsWaitForAPresenter)
{
    ErrorMessageCoodinator unpresented;
    const auto alert = std::make_shared<Alert>("t", "i", QStringList{"OK"});
    unpresented.push(alert, kErrorMessageTypeDefault, nullptr, nullptr, nullptr, nullptr, nullptr);
    settle();
    // window() stays null until the alert is presented, which makes it a test for whether the
    // alert has come up.
    EXPECT_FALSE(alert->window());
    unpresented.setPresenter(presenter);
    settle();
    EXPECT_EQ(presenter->presentedAlerts(), QList<std::shared_ptr<Alert>>{alert});

    // A presenter taken away before its alert came up: the alert waits for the next one.
    presenter->clickButton(alert, 0);
    const auto later = std::make_shared<Alert>("later", "i", QStringList{"OK"});
    unpresented.push(later, kErrorMessageTypeDefault, nullptr, nullptr, nullptr, nullptr, nullptr);
    // There is deliberately no settle() between the push and this line: the alert is still due to
    // come up on the main queue, and by the time that runs the presenter is gone. The alert must
    // then stay queued and not be lost.
    unpresented.setPresenter(nullptr);
    settle();
    const auto next = std::make_shared<HeadlessAlertPresenter>();
    unpresented.setPresenter(next);
    settle();
    EXPECT_EQ(next->presentedAlerts(), QList<std::shared_ptr<Alert>>{later});
}

} // namespace error_message_coodinator_test
} // namespace kivo::test
