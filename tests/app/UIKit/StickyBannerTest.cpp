/*
 * Puts the sticky banner on the screen and checks where it stands, which parts show, how it is
 * drawn and what its buttons do. The texts and the two blocks go in through the constructor, and
 * showWindow brings up the window that the accessors and the rendering then read. Colours are read
 * from rendered images and compared by near, not for equality.
 */
#include "app/UIKit/Button.h"
#include "app/UIKit/CustomStickyNotificationController.h"
#include "app/UIKit/CustomStickyNotificationPanel.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/UserDefaults.h"

#include "tests/app/UIKit/WidgetImages.h"

#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace sticky_banner_test {

using namespace kivo;
using test::near;
using test::render;

// Each case leaves out or lengthens one text; an empty one hides its widget, while the window
// stays in the screen's bottom right corner.
TEST(CustomStickyNotificationTest, ShowsWhatItHasAtTheBottomRightOfTheUsableArea)
{
    struct Case {
        const char* name;
        QString topTitle;
        QString information;
    };
    const Case cases[] = {
        {"two buttons and information", "Close", "Others in the meeting can't hear you."},
        {"no top button", "", "Others in the meeting can't hear you."},
        {"no information", "Close", ""},
        {"information over two lines", "Close",
         "Others in the meeting can't hear you. Unmute to speak, or press and hold the space bar."},
    };
    // Stays set for the whole process, so it is removed after the last case.
    UserDefaults::standardUserDefaults().setBool(true, kEnableAutomationKey);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CustomStickyNotificationController banner(
            "You are muted", c.information, c.topTitle, "Unmute", [] {}, [] {});
        banner.showWindow();
        QWidget* window = banner.window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        const QRect area = window->screen()->availableGeometry();
        EXPECT_EQ(window->frameGeometry().bottomRight(), area.bottomRight());

        EXPECT_EQ(banner.titleTextField()->text(), "You are muted");
        EXPECT_TRUE(banner.titleTextField()->font().bold());
        EXPECT_EQ(banner.bottomButton()->title(), "Unmute");
        // Qt reports a child as visible only when its window is shown too, so these checks have to
        // come after showWindow.
        EXPECT_TRUE(banner.bottomButton()->isVisible());
        EXPECT_EQ(banner.topButton()->isVisible(), !c.topTitle.isEmpty());
        EXPECT_EQ(banner.informationTextField()->isVisible(), !c.information.isEmpty());
        EXPECT_EQ(banner.informationTextField()->objectName(), "staticText_mutedField_muteBanner");
        if (!c.information.isEmpty()) {
            // Every line shows: the field holds what the text needs, inside the banner.
            QLabel* information = banner.informationTextField();
            EXPECT_GE(information->height(), information->heightForWidth(information->width()));
            EXPECT_LE(information->geometry().bottom(), window->height() - 8);
            // The banner grows past 64 only when the information field is taller than 18, as with
            // the text that wraps onto a second line.
            EXPECT_EQ(window->height() > 64, information->height() > 18);
        }
        // The buttons stand one above the other at the right edge.
        EXPECT_EQ(banner.topButton()->geometry().right(), banner.bottomButton()->geometry().right());
        // QRect's bottom is the last row inside, top + height - 1, so the + 1 means that the
        // buttons touch with no gap.
        EXPECT_EQ(banner.topButton()->geometry().bottom() + 1, banner.bottomButton()->geometry().top());
        EXPECT_EQ(banner.bottomButton()->mapTo(window, QPoint(0, 0)).y() + banner.bottomButton()->height(),
                  window->height());

        const QImage image = render(*window);
        const QColor resting = CustomStickyNotificationController::backgroundColor();
        // The bottom button over the background: the resting grey, nearly opaque.
        QColor button = image.pixelColor(window->width() - 75, window->height() - 4);
        EXPECT_GE(button.alpha(), 250);
        // The drawn pixel is nearly opaque because the button lies over the background, while the
        // resting colour has its own alpha. Making the alphas equal leaves only the colour to
        // compare.
        button.setAlpha(resting.alpha());
        EXPECT_TRUE(near(button, resting)) << button.name().toStdString();
        EXPECT_EQ(image.pixelColor(window->width() - 1, window->height() - 1).alpha(), 0) << "rounded corner";
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corner";
        banner.close();
    }
    UserDefaults::standardUserDefaults().removeObjectForKey(kEnableAutomationKey);
}

TEST(CustomStickyNotificationTest, PressingAButtonShowsTheBluePressedLook)
{
    CustomStickyNotificationController banner(
        "You are muted", "", "Close", "Unmute", [] {}, [] {});
    banner.showWindow();
    Button* button = banner.bottomButton();
    // Near the left edge at half height, so that the pixel read is background and not the title.
    const QPoint inside(6, button->height() / 2);
    // Renders the button again at each call, so it gives the look of that moment.
    auto look = [&] { return render(*button).pixelColor(inside); };
    EXPECT_TRUE(near(look(), CustomStickyNotificationController::backgroundColor()));
    QTest::mousePress(button, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(near(look(), CustomStickyNotificationController::pressedButtonColor()));
    QTest::mouseRelease(button, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(near(look(), CustomStickyNotificationController::backgroundColor()));
}

// A block replaces what a button would do by itself. Without one, the top button does nothing and
// the bottom button closes the banner.
TEST(CustomStickyNotificationTest, ButtonsRunTheirBlocksAndABlocklessBottomButtonCloses)
{
    int top = 0, bottom = 0;
    CustomStickyNotificationController withBlocks(
        "You are muted", "", "Close", "Unmute", [&] { ++top; }, [&] { ++bottom; });
    withBlocks.showWindow();
    withBlocks.topButton()->click();
    withBlocks.bottomButton()->click();
    EXPECT_EQ(top, 1);
    EXPECT_EQ(bottom, 1);
    EXPECT_TRUE(withBlocks.window()->isVisible()) << "closing is left to the blocks";

    CustomStickyNotificationController withoutBlocks("You are muted", "", "Close", "Learn More", nullptr, nullptr);
    withoutBlocks.showWindow();
    withoutBlocks.topButton()->click();
    EXPECT_TRUE(withoutBlocks.window()->isVisible());
    withoutBlocks.bottomButton()->click();
    EXPECT_FALSE(withoutBlocks.window()->isVisible());

    // A block may drop the banner it belongs to.
    auto* dropped = new CustomStickyNotificationController("Invite your team", "", "", "Learn More", nullptr, nullptr);
    QPointer<CustomStickyNotificationController> guard(dropped);
    // Set after construction because the block needs the pointer. It uses deleteLater and not
    // delete, since the button is still handling its click while the block runs.
    dropped->setBottomButtonBlock([dropped] {
        dropped->close();
        dropped->deleteLater();
    });
    dropped->showWindow();
    dropped->bottomButton()->click();
    // Runs the posted deletion now, without an event loop, so that the guard can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

} // namespace sticky_banner_test
