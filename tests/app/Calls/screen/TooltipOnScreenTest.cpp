// The help tooltip window on a real X server (run under xvfb-run): where it opens, how tall it is,
// and the three ways it closes (losing the activation, any window of the application starting to
// minimise, its close button).

#include "app/Calls/Sheets/CustomTooltipWindowController.h"
#include "app/UIKit/KivoGeometrics.h"

#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

using namespace kivo;

namespace {

// Opens real tooltip windows at a chosen pointer position and watches them through QPointers,
// which turn null once a closed tooltip is deleted. SetUp prepares a two-part help text and a
// second window, `other`, which is there to be activated or minimised. open() returns only after
// waiting for the tooltip to be exposed and active. Window changes on X arrive asynchronously, so
// states are polled with waits rather than read once.
class TooltipOnScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QTextCursor cursor(&text);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        cursor.insertText("Personal Meeting ID\n", bold);
        cursor.insertText("The meeting will take place in your personal online meeting room.\n\n", QTextCharFormat());
        cursor.insertText("One-time Meeting ID\n", bold);
        cursor.insertText("The meeting will take place in a unique online meeting room.", QTextCharFormat());
        other.setWindowTitle("Other");
        other.resize(300, 200);
        other.move(40, 40);
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    }

    // A tooltip opened with the pointer at `pointer`, once it is on screen and active.
    CustomTooltipWindowController* open(QPoint pointer)
    {
        QCursor::setPos(pointer);
        // The tooltip takes its place from the pointer, so the move must have arrived before it is
        // shown.
        EXPECT_TRUE(test::waitUntil([pointer] { return QCursor::pos() == pointer; }));
        auto* tooltip = new CustomTooltipWindowController(text, &other);
        // Closing then also deletes the window, so a null QPointer proves that it closed.
        tooltip->setAttribute(Qt::WA_DeleteOnClose);
        tooltip->showWindow(nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(tooltip));
        // A window that never became active cannot lose the activation, so the deactivation case
        // needs this wait.
        EXPECT_TRUE(test::waitUntil([tooltip] { return tooltip->isActiveWindow(); }));
        return tooltip;
    }

    QTextDocument text;
    QWidget other;
};

TEST_F(TooltipOnScreenTest, OpensWithItsTopLeftAtThePointerAsTallAsItsTextPlus28)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // In the middle, and near the bottom of the screen: it extends below the pointer either way.
    for (const QPoint pointer : {QPoint(400, 300), QPoint(500, screen.bottom() - 40)}) {
        SCOPED_TRACE(pointer.y());
        QPointer<CustomTooltipWindowController> tooltip = open(pointer);
        ASSERT_TRUE(tooltip);
        // The window may be exposed before its final position is reported.
        EXPECT_TRUE(test::waitUntil([&] { return tooltip->geometry().topLeft() == pointer; }))
            << tooltip->geometry().x() << "," << tooltip->geometry().y();
        const QLabel* label = tooltip->webinarMeetingInfoLabel();
        QTextDocument measured;
        measured.setHtml(label->text());
        // Measured again from the label's own text and its width on screen, and rounded up so that
        // a fraction of a line is not cut off.
        const int textHeight = int(std::ceil(KivoGeometrics::heightForWidth(measured, label->width(), true)));
        EXPECT_EQ(tooltip->textHeight(), textHeight);
        // Keeps the comparison above from passing with two equal but far too small heights.
        EXPECT_GT(textHeight, 4 * label->fontMetrics().height()) << "four lines at least";
        EXPECT_EQ(tooltip->height(), textHeight + 28);
        EXPECT_EQ(tooltip->closeButton()->size(), QSize(8, 8));
        tooltip->closeWindow();
        EXPECT_TRUE(test::waitUntil([&] { return !tooltip; }));
    }
}

TEST_F(TooltipOnScreenTest, ClosesOnDeactivationOnAnyWindowMinimisingAndByItsButton)
{
    const struct {
        const char* name;
        std::function<void(CustomTooltipWindowController*)> act;
    } ways[] = {
        {"another window activated", [this](CustomTooltipWindowController*) { other.activateWindow(); }},
        {"a window starts to minimise", [this](CustomTooltipWindowController*) { other.showMinimized(); }},
        {"its close button",
         [](CustomTooltipWindowController* tooltip) { QTest::mouseClick(tooltip->closeButton(), Qt::LeftButton); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Brings `other` back after the case that minimises it, so that each case starts with it
        // on screen.
        other.showNormal();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
        QPointer<CustomTooltipWindowController> tooltip = open(QPoint(420, 320));
        ASSERT_TRUE(tooltip);
        ASSERT_TRUE(tooltip->isVisible());
        way.act(tooltip);
        EXPECT_TRUE(test::waitUntil([&] { return !tooltip; })) << "still open";
    }
}

} // namespace
