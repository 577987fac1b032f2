/*
 * Checks the base pane of the meeting window: its one-time set-up, the layout of its content, its
 * error view and its close button, and also the view by which a window is dragged. A pane is
 * usable after awakeFromNib has run, so the tests call it first, or leave it to the constructor of
 * a small counting subclass. The help link is built from an address in the process-wide defaults,
 * which its test sets before making the pane and removes at the end.
 */
#include "app/Meeting/Panes/MeetingViewController.h"

#include "app/MainWindow/LearnMoreLinkView.h"
#include "app/Meeting/Panes/MoveWindowImageView.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/HyperLinkButton.h"
#include "app/UIKit/KivoFonts.h"
#include "platform/UserDefaults.h"

#include <QFrame>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace kivo::test::meeting_view_controller_test {

// A pane that counts its set-up runs and can be closed.
class CountingPane : public MeetingViewController {
public:
    // While this constructor runs the object is already a CountingPane and its counters are
    // initialized, so the virtual set-up call reaches the override below and is counted.
    CountingPane() { awakeFromNib(); }
    int setUps = 0;
    int closes = 0;
    bool closable = false;
    void initializeUIElements() override
    {
        ++setUps;
        MeetingViewController::initializeUIElements();
    }
    // A click on a pane that is not closable may still arrive here, but it adds nothing.
    void closeWindow() override { closes += closable ? 1 : 0; }
};

TEST(MeetingViewControllerTest, TheSetUpRunsOnceAndGivesTheCloseButtonAndTheFirewallLinkTheirLook)
{
    CountingPane pane;
    EXPECT_TRUE(pane.didAwakeFromNib());
    pane.awakeFromNib();
    EXPECT_EQ(pane.setUps, 1);
    EXPECT_EQ(pane.closeButton()->hoverImage().toImage(), applicationImage("pane_close_hover").toImage());
    // Two null images would also compare equal, so the line above needs this check to mean
    // anything.
    EXPECT_FALSE(pane.closeButton()->hoverImage().isNull());
    QLabel* link = pane.errorViewLinkLabel();
    EXPECT_EQ(link->text(), QStringLiteral("Check Firewall Settings"));
    EXPECT_TRUE(link->font().underline());
    QFont font = KivoFonts::systemFont(12);
    font.setUnderline(true);
    EXPECT_EQ(link->font(), font);
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 122, 255));
    pane.showCloseButton(false);
    EXPECT_TRUE(pane.closeButton()->isHidden());
}

TEST(MeetingViewControllerTest, TheContentFitsUnderTheStripKeepingItsXAndWidthNeverBelowZero)
{
    MeetingViewController pane;
    pane.awakeFromNib();
    pane.resize(300, 200);
    const int strip = pane.titleBarView()->height();
    ASSERT_GT(strip, 0);
    // The width of 120 is well below the pane's 300 and the height of 3 is plainly wrong, so the
    // check shows that the height alone is worked out anew, as 200 less the strip.
    pane.contentView()->setGeometry(7, strip, 120, 3);
    pane.refreshContentContainerViewFrame();
    EXPECT_EQ(pane.contentView()->geometry(), QRect(7, strip, 120, 200 - strip));
    // A strip taller than the pane.
    pane.titleBarView()->setFixedHeight(260);
    // The strip of 260 exceeds the pane's 200, which would leave -60, so the height stops at 0
    // while x, y and width stay.
    pane.contentView()->setGeometry(7, 30, 120, 50);
    pane.refreshContentContainerViewFrame();
    EXPECT_EQ(pane.contentView()->geometry(), QRect(7, 30, 120, 0));
}

TEST(MeetingViewControllerTest, TheErrorViewCanBeTakenOutAndShownAgainAndItsLinkOpensTheArticle)
{
    UserDefaults::standardUserDefaults().setString(QStringLiteral("https://help.example.test/"),
                                                   QLatin1String(kKivoHelpSiteURLKey));
    MeetingViewController pane;
    pane.awakeFromNib();
    QList<QUrl> opened;
    pane.setURLOpener([&opened](const QUrl& url) { opened << url; });
    pane.resize(300, 200);
    QWidget* error = pane.errorView();
    ASSERT_NE(error, nullptr);
    // After set-up the error view exists but has no parent, and showErrorView puts it into the
    // content view.
    EXPECT_EQ(error->parentWidget(), nullptr);
    pane.showErrorView();
    EXPECT_EQ(error->parentWidget(), pane.contentView());
    pane.hideErrorView();
    EXPECT_EQ(error->parentWidget(), nullptr);
    pane.showErrorView();
    // Hiding only detaches the view, so showing it again brings back the same widget.
    EXPECT_EQ(pane.errorView(), error);
    EXPECT_EQ(error->parentWidget(), pane.contentView());
    EXPECT_EQ(error->geometry(), pane.contentView()->rect());
    pane.errorViewLinkButton()->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://help.example.test/hc/en-us/articles/203959893"))});
    UserDefaults::standardUserDefaults().removeObjectForKey(QLatin1String(kKivoHelpSiteURLKey));
}

TEST(MeetingViewControllerTest, TheCloseButtonClosesOnlyAPaneThatCanBeClosed)
{
    for (const bool closable : {false, true}) {
        CountingPane pane;
        pane.closable = closable;
        pane.closeButton()->click();
        EXPECT_EQ(pane.closes, closable ? 1 : 0);
    }
}

TEST(MeetingViewControllerTest, ADragOnTheMoveViewAsksTheWindowSystemToMoveTheWindow)
{
    QWidget window;
    auto* view = new MoveWindowImageView(&window);
    view->resize(40, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy started(view, &MoveWindowImageView::windowMoveStarted);
    // The press alone starts the move. The release adds nothing, and a press of the right button
    // is ignored, so the count stays at 1.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(started.count(), 1);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mousePress(view, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(started.count(), 1);
}

} // namespace kivo::test::meeting_view_controller_test
