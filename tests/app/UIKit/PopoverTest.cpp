// The popover: the kind that stays asks never to take the focus and stays until closed; it
// goes on the preferred side of its spot, on the other side when the screen has no room there, and
// keeps its arrow on the spot as its content grows.

#include "app/UIKit/KivoPopover.h"

#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kivo {
namespace popover_test {

TEST(PopoverTest, AStayingPopoverAsksForNoFocusAndStaysUntilClosed)
{
    QWidget window;
    auto* field = new QLineEdit(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());

    KivoPopover popover;
    auto* content = new QWidget;
    popover.setContentWidget(content);
    popover.setContentSize({160, 90});
    int closed = 0;
    QObject::connect(&popover, &KivoPopover::popoverDidClose, [&] { ++closed; });
    popover.showRelativeToRect(QRect(10, 10, 1, 16), field, Qt::BottomEdge);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
    // The window system is asked never to give it the focus (the offscreen test platform focuses
    // every window it shows regardless, so the focus itself is not checked here).
    EXPECT_TRUE(popover.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(popover.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(content->size(), QSize(160, 90));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTest::keyClicks(field, "ab");
    EXPECT_EQ(field->text(), "ab");
    EXPECT_TRUE(popover.isShown()) << "it stays while the window it belongs to is active and typed into";
    EXPECT_EQ(closed, 0);
    popover.close();
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(closed, 1);

    KivoPopover transient(KivoPopover::Behavior::Transient);
    EXPECT_EQ(transient.windowFlags() & Qt::WindowType_Mask, Qt::Popup);
}

TEST(PopoverTest, GoesOnThePreferredSideOrTheOtherWhenThereIsNoRoom)
{
    QWidget anchor;
    anchor.resize(200, 40);
    const QRect screen = anchor.screen()->availableGeometry();
    KivoPopover popover;
    popover.setContentWidget(new QWidget);
    popover.setContentSize({120, 100});

    struct Case {
        const char* what;
        QPoint at; // the anchor's top left on the screen
        Qt::Edge preferred;
        Qt::Edge shown;
    };
    const QList<Case> cases = {
        {"below, with room", screen.topLeft() + QPoint(100, 100), Qt::BottomEdge, Qt::BottomEdge},
        {"below, at the screen's foot", QPoint(screen.left() + 100, screen.bottom() - 60), Qt::BottomEdge, Qt::TopEdge},
        {"above, with room", QPoint(screen.left() + 100, screen.bottom() - 60), Qt::TopEdge, Qt::TopEdge},
        {"above, at the screen's head", screen.topLeft() + QPoint(100, 0), Qt::TopEdge, Qt::BottomEdge},
    };
    for (const Case& c : cases) {
        anchor.move(c.at);
        anchor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&anchor));
        const QRect spot(anchor.mapToGlobal(QPoint(50, 0)), QSize(1, 40));
        popover.showRelativeToRect(QRect(50, 0, 1, 40), &anchor, c.preferred);
        EXPECT_EQ(popover.shownEdge(), c.shown) << c.what;
        const QRect frame = popover.geometry();
        if (c.shown == Qt::BottomEdge)
            EXPECT_EQ(frame.top(), spot.bottom() + 1) << c.what;
        else
            EXPECT_EQ(frame.bottom(), spot.top() - 1) << c.what;
        EXPECT_TRUE(screen.contains(frame)) << c.what;
        popover.close();
    }

    // Above its spot, a popover whose content grows keeps its foot (and arrow) on the spot.
    anchor.move(QPoint(screen.left() + 100, screen.bottom() - 60));
    popover.showRelativeToRect(QRect(50, 0, 1, 40), &anchor, Qt::TopEdge);
    const int foot = popover.geometry().bottom();
    popover.setContentSize({120, 160});
    EXPECT_EQ(popover.geometry().bottom(), foot);
    EXPECT_EQ(popover.height(), 160 + 2 + KivoPopover::kArrowHeight);
}

} // namespace popover_test
} // namespace kivo
