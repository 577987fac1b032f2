/*
 * Checks three widgets by the pixels they paint, the paint events they receive, the role they
 * report and the focus they leave alone. The background tests set a colour, deliver the pending
 * repaints and then count paint events or read a grabbed picture, with blended colours computed
 * separately for comparison. Those tests wait for an exposed window first, because a hidden widget
 * gets no repaints. The panel is drawn straight into an image instead, and the table test needs an
 * active window, since focus depends on it.
 */
#include "app/UIKit/ContactsTableView.h"
#include "app/UIKit/CustomBackground.h"
#include "app/UIKit/RoundedCornersView.h"

#include "tests/support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace views_test {

using namespace kivo;

// Counts paint events and still passes them to the base class, so the same view can be checked for
// its pixels too.
class CountingBackground : public CustomBackground {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        CustomBackground::paintEvent(event);
    }
};

// Delivers the repaints that updates have requested so far.
void flushRepaints()
{
    // Updates are queued as posted events, so these go out first; the second call then handles
    // whatever else is waiting, such as window system events.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

TEST(CustomBackgroundTest, RepaintsOnlyForANewColourAndFillsWithIt)
{
    CountingBackground view;
    view.resize(40, 30);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(test::waitUntil([&] { return view.paints > 0; }));
    flushRepaints();

    // Taken after a flush, so that repaints left over from showing the window aren't credited to
    // the new colour.
    const int before = view.paints;
    view.setBackground(QColor(246, 249, 255));
    flushRepaints();
    EXPECT_GT(view.paints, before); // a new colour is painted at the next flush
    const int painted = view.paints;
    view.setBackground(QColor(246, 249, 255));
    flushRepaints();
    EXPECT_EQ(view.paints, painted); // the same colour again asks for nothing

    // Grabbing makes the view paint as well, which is why the paint counts are compared before
    // this point.
    EXPECT_EQ(view.grab().toImage().pixelColor(20, 15), QColor(246, 249, 255));
    // An invalid colour stands for no fill, so the earlier colour must be gone from the picture.
    view.setBackground(QColor());
    EXPECT_FALSE(view.background().isValid());
    EXPECT_NE(view.grab().toImage().pixelColor(20, 15), QColor(246, 249, 255));
}

// The colour `over` painted on `beneath`, as the raster engine composes it ("#aarrggbb").
QString composed(const QColor& over, const QColor& beneath)
{
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    pixel.fill(beneath);
    // An invalid colour leaves the pixel as it was. Red at alpha 128 over (10, 120, 30) comes out
    // near (133, 60, 15).
    if (over.isValid()) {
        QPainter painter(&pixel);
        painter.fillRect(pixel.rect(), over);
    }
    // Names hold eight bits a channel, which avoids mismatches in QColor's finer internal values
    // and reads well in a failure message.
    return pixel.pixelColor(0, 0).name(QColor::HexArgb);
}

TEST(CustomBackgroundTest, WhatLiesBeneathShowsThroughExactlyWhileTheColourIsNotOpaque)
{
    // The view over a parent of another colour; the parent is left unpainted under an opaque
    // colour only, so a translucent colour after an opaque one must blend with it again.
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    const QColor beneath(10, 120, 30);
    palette.setColor(QPalette::Window, beneath);
    parent.setPalette(palette);
    parent.resize(60, 40);
    auto* view = new CustomBackground(&parent);
    // The view covers x 10 to 49 and y 10 to 29, so the pixel (30, 20) read below lies inside it
    // and (5, 5) lies on the parent.
    view->setGeometry(10, 10, 40, 20);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    // Opaque colours alternate with ones that aren't, so the view has to switch between the two
    // states at every step. The order matters: sorted by kind, the list would test far fewer
    // switches.
    const QColor cases[] = {QColor(246, 249, 255), QColor(255, 0, 0, 128), QColor(0, 0, 255),
                            QColor(0, 0, 0, 0),    QColor(20, 40, 60),     QColor()};
    for (const QColor& colour : cases) {
        view->setBackground(colour);
        flushRepaints();
        const QImage picture = parent.grab().toImage();
        EXPECT_EQ(picture.pixelColor(30, 20).name(QColor::HexArgb), composed(colour, beneath))
            << "over " << colour.name(QColor::HexArgb).toStdString();
        EXPECT_EQ(picture.pixelColor(5, 5), beneath); // the parent around the view
    }
}

TEST(RoundedCornersViewTest, PaintsARoundedPanelThatReadsAsAList)
{
    RoundedCornersView view;
    EXPECT_DOUBLE_EQ(view.rcvCornerRadius(), 6.0);
    view.resize(60, 40);
    QPalette palette = view.palette();
    palette.setColor(QPalette::Window, QColor(242, 242, 242));
    view.setPalette(palette);

    QImage image(60, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground keeps Qt from filling the background itself, so
    // the image shows what the view paints.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // With a radius of 6 the arc's centre is at (6, 6). Even the inner corner of this pixel, (1,
    // 1), is about 7.07 away, so antialiasing can't tint it.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(59, 39).alpha(), 0);
    EXPECT_EQ(image.pixelColor(30, 20), QColor(242, 242, 242));
    // Near the left edge but at half height, where the rounding has ended and the fill must reach.
    EXPECT_EQ(image.pixelColor(3, 20), QColor(242, 242, 242));

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::List);
}

TEST(ContactsTableViewTest, ClickingARowLeavesTheFocusWhereItWas)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* search = new QLineEdit;
    auto* table = new ContactsTableView;
    QStandardItemModel model(3, 1);
    for (int row = 0; row < 3; ++row)
        model.setItem(row, new QStandardItem(QStringLiteral("Contact %1").arg(row)));
    // The view doesn't take ownership of the model, so the model can live on the stack.
    table->setModel(&model);
    layout->addWidget(search);
    layout->addWidget(table);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    search->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return search->hasFocus(); }));

    // visualRect answers in viewport coordinates, so the click has to go to the viewport and not
    // to the table.
    const QRect row = table->visualRect(model.index(1, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row.center());
    // Shows that the click did land on the row; without this, a click that missed would also leave
    // the focus in place.
    EXPECT_TRUE(table->selectionModel()->isRowSelected(1, {}));
    EXPECT_TRUE(search->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), search);
}

} // namespace views_test
