/*
 * Checks how list cells and rows paint and recolour themselves when highlighted or selected. Cells
 * and rows are put into a state and rendered to an image, where transparent pixels mean that
 * nothing was painted. Text is checked through the labels' palette or foreground role, and one row
 * also through its accessible state. The last test covers the container, which finds its selected
 * rows by their highlight and publishes a given selection as a property of the window.
 */
#include "app/UIKit/GradientCellView.h"
#include "app/UIKit/GradientRowView.h"
#include "app/UIKit/HighlightingView.h"
#include "app/UIKit/RoundedCornersView.h"

#include "tests/app/UIKit/WidgetImages.h"

#include <QAccessible>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

namespace cells_test {

using namespace kivo;
using test::render;

// A widget that counts the repaints it asks for.
template <typename W>
struct Counting : W {
    int updates = 0;
    bool event(QEvent* e) override
    {
        // One repaint can add more than one, since the request and the paint both count. The
        // number is therefore good for telling whether anything was repainted, not for how often.
        if (e->type() == QEvent::UpdateRequest || e->type() == QEvent::Paint)
            ++updates;
        return W::event(e);
    }
};

TEST(GradientCellViewTest, PaintsGradientFlatColourOrNothing)
{
    const QColor top(10, 20, 200), bottom(200, 20, 10), flat(30, 160, 30);
    // The starting and ending colours are used by the resting rows only. The highlighted rows use
    // the flat colour, and the clear flag decides whether the built-in highlight gradient is
    // removed first.
    struct Case {
        const char* name;
        bool highlighted;
        QColor starting, ending, flat;
        bool clearHighlightGradient;
        QColor expectTop, expectBottom; // invalid: transparent
    };
    const Case cases[] = {
        {"resting gradient, top to bottom", false, top, bottom, flat, false, top, bottom},
        {"half a gradient loses to the flat colour", false, top, QColor(), flat, false, flat, flat},
        {"resting with nothing set", false, QColor(), QColor(), QColor(), false, QColor(), QColor()},
        {"highlighted: the blue gradient it starts with", true, QColor(), QColor(), QColor(), false,
         QColor(102, 173, 227), QColor(63, 142, 214)},
        {"highlighted without gradient or colour", true, QColor(), QColor(), QColor(), true, QColor(), QColor()},
        {"highlighted flat colour", true, QColor(), QColor(), flat, true, flat, flat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GradientCellView cell;
        // 101 rows put the two samples at row 0 and row 100, the very first and last.
        cell.resize(40, 101);
        if (c.highlighted) {
            // A gradient wins over a flat colour, and the highlight has one from the start.
            // Invalid colours remove it, so that the flat colour, or nothing, can show.
            if (c.clearHighlightGradient) {
                cell.setHighlightedStartingColor(QColor());
                cell.setHighlightedEndingColor(QColor());
            }
            cell.setHighlightedColor(c.flat);
        } else {
            cell.setBackgroundStartingColor(c.starting);
            cell.setBackgroundEndingColor(c.ending);
            cell.setBackgroundColor(c.flat);
        }
        // Set after the colours, so the rendering below sees the finished combination.
        cell.setHighlighted(c.highlighted);
        const QImage image = render(cell);
        for (auto [y, expected] : {std::pair{0, c.expectTop}, std::pair{100, c.expectBottom}}) {
            const QColor pixel = image.pixelColor(20, y);
            if (!expected.isValid()) {
                EXPECT_EQ(pixel.alpha(), 0) << "y " << y;
            } else {
                // The tolerance covers sampling within a row instead of at the gradient's end: red
                // goes from 10 to 200 over 101 rows, about 1.9 a row, so half a row is off by
                // about 1.
                EXPECT_NEAR(pixel.red(), expected.red(), 3) << "y " << y;
                EXPECT_NEAR(pixel.green(), expected.green(), 3) << "y " << y;
                EXPECT_NEAR(pixel.blue(), expected.blue(), 3) << "y " << y;
            }
        }
    }
}

TEST(GradientCellViewTest, HighlightingColoursTheTextField)
{
    GradientCellView cell;
    auto* label = new QLabel("Design review", &cell);
    cell.setTextField(label);

    cell.setHighlighted(true);
    EXPECT_TRUE(cell.isHighlighted());
    // White and black are the text colours in use when none has been set.
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    cell.setHighlighted(false);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::black));

    // Both colours are replaced while the cell is at rest, then each is seen on the next change
    // into its state.
    cell.setHighlightedTextFieldColor(QColor(1, 2, 3));
    cell.setTextFieldColor(QColor(4, 5, 6));
    cell.setHighlighted(true);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(1, 2, 3));
    cell.setHighlighted(false);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(4, 5, 6));
}

TEST(GradientRowViewTest, ASelectedRowShowsNoHighlightOfItsOwn)
{
    GradientRowView row;
    row.resize(50, 20);
    row.setSelected(true);
    const QImage image = render(row);
    // The centre and a corner are both sampled, so neither a fill nor a frame at the edge goes
    // unnoticed.
    EXPECT_EQ(image.pixelColor(25, 10).alpha(), 0);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

TEST(HighlightingViewTest, HighlightPaintsTheSelectionAndTurnsItsTextsForADarkBackground)
{
    Counting<HighlightingView> row;
    auto* label = new QLabel("Ana Lima", &row);
    auto* detail = new QLabel("ana@example.org", &row);
    row.setLabel(label);
    row.setDetailedDescription(detail);
    row.resize(160, 36);
    row.show();
    // Lets the first paint after show() finish, so that it does not count as one caused by the
    // calls below.
    QCoreApplication::processEvents();

    // The state it already has: nothing changes, nothing is repainted.
    const int before = row.updates;
    row.setHighlighted(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(row.updates, before);
    EXPECT_EQ(label->foregroundRole(), QPalette::WindowText);

    row.setHighlighted(true);
    QCoreApplication::processEvents();
    EXPECT_GT(row.updates, before);
    // The labels switch their role instead of getting a fixed colour, so the text keeps following
    // the palette.
    EXPECT_EQ(label->foregroundRole(), QPalette::HighlightedText);
    EXPECT_EQ(detail->foregroundRole(), QPalette::HighlightedText);
    // (150, 30) is near the lower right corner of the 160 by 36 row, away from the label texts.
    EXPECT_EQ(render(row).pixelColor(150, 30), row.palette().color(QPalette::Highlight));

    // Qt owns this interface, so it is not deleted here. The same pointer is asked again after the
    // highlight is removed, which shows that it reads the live state.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&row);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Grouping);
    EXPECT_TRUE(accessible->state().selected);

    row.setHighlighted(false);
    EXPECT_EQ(label->foregroundRole(), QPalette::WindowText);
    EXPECT_FALSE(accessible->state().selected);
    EXPECT_EQ(render(row).pixelColor(150, 30).alpha(), 0);
}

TEST(RoundedCornersViewTest, SelectedRowsAreTheHighlightedOnes)
{
    QWidget window;
    auto* list = new RoundedCornersView(&window);
    auto* first = new HighlightingView(list);
    auto* second = new HighlightingView(list);
    // A child of another class, which the search for selected rows has to pass over.
    new QLabel("not a row", list);
    second->setHighlighted(true);
    EXPECT_EQ(list->selectedChildren(), QList<QWidget*>{second});

    list->setSelectedChildren({first});
    // The list appears as a property of the enclosing window, not of the view that was given it.
    EXPECT_EQ(window.property("selectedView").value<QList<QWidget*>>(), QList<QWidget*>{first});
}

} // namespace cells_test
