// Root pixels and Qt's logical coordinates on the two stacked screens, at the scale the program
// runs with (1, or 2 under QT_SCALE_FACTOR=2: the same tests run once each way).

#include "app/ScreenSharing/SharingCoordinates.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace kivo {
namespace sharing_coordinates_test {

TEST(SharingCoordinatesTest, RootPixelsMapToEachScreensLogicalCoordinatesAndBack)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const qreal scale = QGuiApplication::screens().at(0)->devicePixelRatio();
    ASSERT_TRUE(scale == 1.0 || scale == 2.0) << scale;
    struct Case {
        QPoint root;
        QPointF atScale1;
        QPointF atScale2;
        int screen;
    };
    const Case cases[] = {
        {{0, 0}, {0, 0}, {0, 0}, 0},
        {{960, 540}, {960, 540}, {480, 270}, 0},
        {{1918, 1078}, {1918, 1078}, {959, 539}, 0},
        // The lower screen keeps its origin at root y 1080.
        {{100, 1180}, {100, 1180}, {50, 1130}, 1},
        {{1900, 2000}, {1900, 2000}, {950, 1540}, 1},
    };
    for (const Case& c : cases) {
        const QPointF expected = scale == 1.0 ? c.atScale1 : c.atScale2;
        EXPECT_EQ(SharingCoordinates::screenAtRoot(c.root), QGuiApplication::screens().at(c.screen));
        EXPECT_EQ(SharingCoordinates::rootToLogical(QPointF(c.root)), expected) << c.root.x() << "," << c.root.y();
        EXPECT_EQ(SharingCoordinates::logicalToRoot(expected), c.root);
    }
    EXPECT_EQ(SharingCoordinates::rootFrame(QGuiApplication::screens().at(1)), QRect(0, 1080, 1920, 1080));
    EXPECT_EQ(SharingCoordinates::rootToLogical(QRect(100, 1180, 400, 200)),
              QRectF(scale == 1.0 ? QPointF(100, 1180) : QPointF(50, 1130), QSizeF(400, 200) / scale));
}

} // namespace sharing_coordinates_test
} // namespace kivo
