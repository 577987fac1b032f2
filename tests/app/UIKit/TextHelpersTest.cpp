/*
 * Checks the helpers that build styled text, measure it, fit a subview to its parent and set
 * tooltips. The documents made by KivoAttributedString are also what KivoGeometrics measures for
 * height. Expected sizes come from QFontMetricsF for the same font rather than from fixed numbers,
 * so they hold for whichever font the machine provides, give or take a pixel or two.
 */
#include "app/UIKit/AutoLayout.h"
#include "app/UIKit/KivoAttributedString.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoGeometrics.h"
#include "app/UIKit/TooltipAndAccessibility.h"

#include "tests/support/TestSupport.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace text_helpers_test {

using namespace kivo;

// Two paragraphs are used so that a format put on the first block alone would be noticed.
TEST(KivoAttributedStringTest, OneFontColourAndAlignmentOverTheWholeText)
{
    const QFont font = KivoFonts::helveticaNeueBold(15);
    const QColor color(51, 51, 51);
    struct Case {
        std::unique_ptr<QTextDocument> document;
        Qt::Alignment alignment;
    };
    // A plain array, because the unique_ptr makes Case impossible to copy and a list built from an
    // initializer_list would have to copy it.
    Case cases[] = {
        {KivoAttributedString::attributedStringCenterTextAlignment("Meeting ended\nThanks for joining", font, color),
         Qt::AlignHCenter},
        {KivoAttributedString::attributedStringLeftTextAlignment("Meeting ended\nThanks for joining", font, color),
         Qt::AlignLeft},
        {KivoAttributedString::attributedStringTextAlignment(
             KivoAttributedString::paragraphStyleWithTextAlignment(Qt::AlignRight), "Meeting ended\nThanks for joining",
             font, color),
         Qt::AlignRight},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.document);
        EXPECT_EQ(c.document->toPlainText(), "Meeting ended\nThanks for joining");
        ASSERT_EQ(c.document->blockCount(), 2);
        for (QTextBlock block = c.document->begin(); block.isValid(); block = block.next()) {
            EXPECT_EQ(block.blockFormat().alignment(), c.alignment) << block.text().toStdString();
            // A cursor reports the format of the character before it, and a block's length
            // includes its separator. For "Meeting ended", 13 characters and length 14, positions
            // 1 and 13 read the first and the last character.
            for (int at : {1, block.length() - 1}) {
                QTextCursor cursor(block);
                cursor.setPosition(block.position() + at);
                const QTextCharFormat format = cursor.charFormat();
                EXPECT_EQ(format.foreground().color(), color);
                EXPECT_EQ(format.font().family(), font.family());
                EXPECT_EQ(format.font().pixelSize(), 15);
                EXPECT_EQ(format.font().weight(), QFont::Bold);
            }
        }
    }
    // A null string gives no document at all, while an empty one gives a document with no text.
    // Callers have to check for the null pointer.
    EXPECT_EQ(KivoAttributedString::attributedStringCenterTextAlignment(QString(), font, color), nullptr);
    const auto empty = KivoAttributedString::attributedStringCenterTextAlignment(QString(""), font, color);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
}

TEST(KivoGeometricsTest, HeightGrowsWithTheLinesTheWidthAllows)
{
    const QFont font = KivoFonts::helveticaNeueNormal(13);
    const auto text = KivoAttributedString::attributedStringLeftTextAlignment("alpha beta", font, Qt::black);
    const qreal oneLine = KivoGeometrics::heightForWidth(*text, 1000);
    EXPECT_GT(oneLine, 0);
    EXPECT_NEAR(oneLine, QFontMetricsF(font).height(), 2.0);

    // Just wide enough for the text on one line: the padding of autoPadding makes it wrap.
    const qreal natural = QFontMetricsF(font).horizontalAdvance("alpha beta");
    EXPECT_DOUBLE_EQ(KivoGeometrics::heightForWidth(*text, natural + 1), oneLine);
    EXPECT_DOUBLE_EQ(KivoGeometrics::heightForWidth(*text, natural + 1, false), oneLine);
    EXPECT_NEAR(KivoGeometrics::heightForWidth(*text, natural + 1, true), 2 * oneLine, 1.0);
    const qreal firstWord = QFontMetricsF(font).horizontalAdvance("alpha");
    // Wide enough for "alpha" but not for both words, so the text breaks at the space.
    EXPECT_NEAR(KivoGeometrics::heightForWidth(*text, firstWord + 2), 2 * oneLine, 1.0);
    // The caller's document is left as it was.
    EXPECT_EQ(text->textWidth(), -1);
}

// Only lines that fit the given height are measured, and the widest of them sets the width.
TEST(KivoGeometricsTest, OneLineWidthCountsOnlyTheLinesThatFitTheHeight)
{
    const QFont font = KivoFonts::helveticaNeueMedium(12);
    const QFontMetricsF metrics(font);
    const qreal lineHeight = metrics.height();
    const qreal shortWidth = metrics.horizontalAdvance("Ada");
    const qreal longWidth = metrics.horizontalAdvance("Ada Lovelace, Countess");

    EXPECT_NEAR(KivoGeometrics::sizeForDrawingString("Ada Lovelace, Countess", font, 100, 0), longWidth, 1.0);
    // The padding counts on both sides: 5 adds 10.
    EXPECT_NEAR(KivoGeometrics::sizeForDrawingString("Ada Lovelace, Countess", font, 100, 5), longWidth + 10, 1.0);
    // One pixel more than a line's height leaves room for "Ada" only, so the longer second line
    // doesn't count.
    EXPECT_NEAR(KivoGeometrics::sizeForDrawingString("Ada\nAda Lovelace, Countess", font, float(lineHeight + 1), 0),
                shortWidth, 1.0);
    EXPECT_NEAR(KivoGeometrics::sizeForDrawingString("Ada\nAda Lovelace, Countess", font, 1000, 0), longWidth, 1.0);
    // With no height no line fits, and the result is 0 rather than the 10 of the padding.
    EXPECT_EQ(KivoGeometrics::sizeForDrawingString("Ada", font, 0, 5), 0);
}

// Both subviews get the parent's whole area, one over the other, and keep filling it when it is
// resized.
TEST(AutoLayoutTest, InsertedSubviewsFillTheirParent)
{
    QWidget parent;
    parent.resize(200, 100);
    QWidget* first = new QWidget;
    QWidget* second = new QLabel("over the first");
    // The widget comes without a parent; inserting it makes it a child of this one, which then
    // owns it.
    insertAndConstraintSubview(&parent, first);
    insertAndConstraintSubview(&parent, second);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    EXPECT_EQ(first->parentWidget(), &parent);
    EXPECT_EQ(first->geometry(), QRect(0, 0, 200, 100));
    EXPECT_EQ(second->geometry(), QRect(0, 0, 200, 100));

    parent.resize(320, 40);
    // The layout may follow the resize only later, so the new geometry is waited for.
    EXPECT_TRUE(test::waitUntil([&] { return first->geometry() == QRect(0, 0, 320, 40); }))
        << first->width() << "x" << first->height();
    EXPECT_EQ(second->geometry(), QRect(0, 0, 320, 40));

    // A parent with a layout of its own keeps it and gets the subview in it.
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    insertAndConstraintSubview(&column, new QLabel("row"));
    EXPECT_EQ(column.layout(), layout);
    EXPECT_EQ(layout->count(), 1);
    // With no parent to go into, the subview stays where it was.
    insertAndConstraintSubview(nullptr, first); // ignored
    EXPECT_EQ(first->parentWidget(), &parent);
}

// One call sets both texts, so the one read out by assistive tools matches the one shown.
TEST(TooltipAndAccessibilityTest, TooltipIsAlsoTheAccessibleDescription)
{
    QWidget control;
    setToolTipAndAccessibility(&control, "Mute your microphone");
    EXPECT_EQ(control.toolTip(), "Mute your microphone");
    EXPECT_EQ(control.accessibleDescription(), "Mute your microphone");
}

} // namespace text_helpers_test
