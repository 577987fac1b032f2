/*
 * Checks the helpers that build rounded paths and make, round, stretch and rotate images. Paths
 * are reduced to the ends of their straight edges, from which the radii in use can be worked out,
 * or filled into a small image to see which pixels they cover. The image helpers get tiny sources
 * with one flat colour per region, so a few exact pixels show where each region ended up. Several
 * tests finish with empty sources or sizes, for which the helpers return a null image.
 */
#include "app/UIKit/ImageTransform.h"
#include "app/UIKit/RoundCornerBorderPath.h"
#include "app/UIKit/RoundCornerRectImage.h"
#include "app/UIKit/StretchableImage.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <vector>

namespace drawing_helpers_test {

using namespace kivo;

// The points the path moves or draws straight lines to, in order, leaving out those that go
// nowhere (to where the path already is): the ends of the straight edges, from which the corner
// radii can be read.
std::vector<QPointF> straightEnds(const QPainterPath& path)
{
    std::vector<QPointF> points;
    // NaN stands for "no position yet". The distance to the first point is then NaN too, its
    // comparison is false, and the negated test below keeps that point. Written as length > 1e-6,
    // it would drop the first point.
    QPointF current(qQNaN(), qQNaN());
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        const QPointF point(element.x, element.y);
        if ((element.isMoveTo() || element.isLineTo()) && !(QLineF(current, point).length() <= 1e-6))
            points.push_back(point);
        // Updated for curve elements as well, so after a corner the current position is the end of
        // its curve and the next line is measured from there.
        current = point;
    }
    return points;
}

// Antialiasing is left off, so with opaque black a pixel is either filled or empty and the tests
// can ask for alpha 255 or 0 exactly.
QImage filled(const QPainterPath& path, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillPath(path, Qt::black);
    return image;
}

TEST(RoundCornerBorderPathTest, RadiiAreCutToHalfTheShorterSideAndToWholeNumbers)
{
    // The radii are in the order top left, top right, bottom left, bottom right.
    struct Case {
        QRectF rect;
        qreal tl, tr, bl, br;
        std::vector<QPointF> ends;
    };
    // The path starts low on the left edge and runs up, right, down and back. In the last row 4.9
    // becomes 4, -1 becomes 0 and 100 becomes 15, half of the height 30. That gives 20 + 2 = 22 on
    // the left, 50 - 4 = 46 on the top and 50 - 15 = 35 on the right.
    const Case cases[] = {
        // 20 by 10 with radius 8: every corner 5 (half the height), so the side edges have no
        // length left and only the top and bottom edges remain.
        {{0, 0, 20, 10}, 8, 8, 8, 8, {{0, 5}, {15, 0}, {5, 10}}},
        // 3.7 becomes 3.
        {{0, 0, 20, 10}, 3.7, 3.7, 3.7, 3.7, {{0, 7}, {0, 3}, {17, 0}, {20, 7}, {3, 10}}},
        // One radius per corner, away from the origin; a negative radius is a square corner.
        {{10, 20, 40, 30}, 2, 4.9, -1, 100, {{10, 50}, {10, 22}, {46, 20}, {50, 35}, {10, 50}}},
    };
    for (const Case& c : cases) {
        const RoundCornerBorderPath border =
            RoundCornerBorderPath::roundCornerBorderPath(c.rect, c.tl, c.tr, c.bl, c.br);
        const std::vector<QPointF> ends = straightEnds(border.path);
        // Fatal on a mismatch, because the loop indexes both lists together.
        ASSERT_EQ(ends.size(), c.ends.size()) << c.rect.width() << "x" << c.rect.height() << " r " << c.tl;
        for (size_t i = 0; i < ends.size(); ++i) {
            EXPECT_NEAR(ends[i].x(), c.ends[i].x(), 1e-6) << "point " << i << " r " << c.tl;
            EXPECT_NEAR(ends[i].y(), c.ends[i].y(), 1e-6) << "point " << i << " r " << c.tl;
        }
        // Whatever the radii, the path still touches all four sides of the rectangle.
        EXPECT_EQ(border.path.boundingRect(), c.rect);
    }

    // The corners really are round: the pixel at the very corner stays empty, the middle is filled.
    const QImage round = filled(RoundCornerBorderPath::roundCornerBorderPath({0, 0, 20, 10}, 8).path, {20, 10});
    EXPECT_EQ(qAlpha(round.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(round.pixel(19, 9)), 0);
    EXPECT_EQ(qAlpha(round.pixel(10, 5)), 255);
}

TEST(RoundCornerBorderPathTest, RadiusZeroIsAPlainRectangleWithAThinRoundPen)
{
    const RoundCornerBorderPath border = RoundCornerBorderPath::roundCornerBorderPath({0, 0, 20, 10}, 0);
    // Five points, because the outline ends with a line back to where it began.
    const std::vector<QPointF> expected = {{0, 10}, {0, 0}, {20, 0}, {20, 10}, {0, 10}};
    EXPECT_EQ(straightEnds(border.path), expected);
    // Even curves of no length would count as curves here; with radius zero the path must hold
    // none at all.
    for (int i = 0; i < border.path.elementCount(); ++i)
        EXPECT_FALSE(border.path.elementAt(i).isCurveTo());
    EXPECT_EQ(qAlpha(filled(border.path, {20, 10}).pixel(0, 0)), 255);

    const QPen pen = border.pen(Qt::red);
    EXPECT_DOUBLE_EQ(pen.widthF(), 0.25);
    EXPECT_EQ(pen.joinStyle(), Qt::RoundJoin);
    EXPECT_EQ(pen.capStyle(), Qt::RoundCap);
    EXPECT_EQ(pen.color(), QColor(Qt::red));
}

TEST(RoundCornerRectImageTest, RoundedRectangleImageHasWholePixelsOfTheFractionalSize)
{
    const QColor color(208, 0, 0);
    // Fractions are dropped, not rounded: 10.9 by 4.2 becomes 10 by 4. The radii are 2 for the top
    // corners and 0 for the bottom ones.
    const QImage image = RoundCornerRectImage::roundCornerImageWithSize({10.9, 4.2}, color, 2, 2, 0, 0);
    ASSERT_EQ(image.size(), QSize(10, 4));
    EXPECT_EQ(image.pixelFormat().bitsPerPixel(), 64); // 4 channels of 16 bits
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(image.pixelColor(5, 2), color);
    EXPECT_LT(image.pixelColor(0, 0).alpha(), 128); // top corners rounded (the edge smoothed)
    EXPECT_EQ(image.pixelColor(0, 3), color);       // bottom corners square

    // A width of 0.9 leaves no whole pixel, so it is treated like the zero and negative sizes.
    for (const QSizeF tooSmall : {QSizeF(0.9, 5), QSizeF(5, 0), QSizeF(-3, 4)})
        EXPECT_TRUE(RoundCornerRectImage::roundCornerImageWithSize(tooSmall, color, 1, 1, 1, 1).isNull());
}

TEST(RoundCornerRectImageTest, RoundedCopyIsTransparentOutsideTheCorners)
{
    // This format has no alpha channel, so the rounded copy must be in one that does for its
    // corners to become transparent.
    QImage source(20, 20, QImage::Format_RGB32);
    source.fill(QColor(0, 113, 188));
    const QImage rounded = RoundCornerRectImage::roundedCornerImageWithImage(source, 6);
    ASSERT_EQ(rounded.size(), source.size());
    EXPECT_EQ(rounded.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(rounded.pixelColor(19, 19).alpha(), 0);
    EXPECT_EQ(rounded.pixelColor(10, 10), QColor(0, 113, 188));
    // The top edge between the two corners of radius 6 keeps its colour right up to the first row.
    EXPECT_EQ(rounded.pixelColor(10, 0), QColor(0, 113, 188));

    EXPECT_TRUE(RoundCornerRectImage::roundedCornerImageWithImage(QImage(), 6).isNull());
    EXPECT_TRUE(RoundCornerRectImage::roundedCornerImageWithImage(QImage(0, 0, QImage::Format_RGB32), 6).isNull());
}

// A 6 by 6 source whose 2-pixel corners are red, edges green and centre blue.
QImage nineSliceSource()
{
    QImage source(6, 6, QImage::Format_ARGB32);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            // Columns and rows 0, 1, 4 and 5 are border and 2 and 3 are centre. A pixel in both
            // borders is a corner, and in just one of them an edge.
            const bool edgeX = x < 2 || x >= 4, edgeY = y < 2 || y >= 4;
            source.setPixelColor(x, y, edgeX && edgeY ? Qt::red : (edgeX || edgeY ? Qt::green : Qt::blue));
        }
    return source;
}

TEST(StretchableImageTest, NineSlicesKeepCornersAndStretchEdgesAndCentre)
{
    // With insets of 2, the 2 by 2 centre has to grow to 26 by 12. The samples at (3, 3) and (26,
    // 12) lie one pixel inside that area, so colour spreading in from an edge would show.
    const QImage image = StretchableImage::stretchableImageWithSize(nineSliceSource(), {30, 16}, {2, 2, 2, 2});
    ASSERT_EQ(image.size(), QSize(30, 16));
    struct Pixel {
        int x, y;
        Qt::GlobalColor color;
    };
    const Pixel pixels[] = {
        {0, 0, Qt::red},    {29, 0, Qt::red},    {0, 15, Qt::red},   {29, 15, Qt::red},  // corners kept
        {15, 0, Qt::green}, {15, 15, Qt::green}, {0, 8, Qt::green},  {29, 8, Qt::green}, // edges stretched
        {15, 8, Qt::blue},  {3, 3, Qt::blue},    {26, 12, Qt::blue},                     // centre stretched
    };
    for (const Pixel& p : pixels)
        EXPECT_EQ(image.pixelColor(p.x, p.y), QColor(p.color)) << p.x << "," << p.y;
}

TEST(StretchableImageTest, NineSlicesWithoutInsetsScaleTheWholeSource)
{
    QImage source(2, 1, QImage::Format_ARGB32);
    source.setPixelColor(0, 0, Qt::red);
    source.setPixelColor(1, 0, Qt::blue);
    // With no insets the whole source is the centre, and each of its two pixels covers 5 of the 10
    // columns. The samples stay away from the boundary between columns 4 and 5.
    const QImage image = StretchableImage::stretchableImageWithSize(source, {10, 4}, {});
    ASSERT_EQ(image.size(), QSize(10, 4));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(1, 3), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(9, 0), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(8, 3), QColor(Qt::blue));

    // Insets larger than the target leave the middle slices out instead of drawing them mirrored.
    const QImage cramped = StretchableImage::stretchableImageWithSize(nineSliceSource(), {3, 3}, {2, 2, 2, 2});
    ASSERT_EQ(cramped.size(), QSize(3, 3));
    EXPECT_EQ(cramped.pixelColor(0, 0), QColor(Qt::red));
    // A null source and a target without width both give a null image.
    EXPECT_TRUE(StretchableImage::stretchableImageWithSize(QImage(), {10, 4}, {}).isNull());
    EXPECT_TRUE(StretchableImage::stretchableImageWithSize(source, {0, 4}, {}).isNull());
}

TEST(StretchableImageTest, ThreeSlicesKeepTheCapsAndStretchTheMiddle)
{
    // Columns 0-1 red, 2-3 green, 4-5 blue.
    QImage source(6, 2, QImage::Format_ARGB32);
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 2; ++y)
            source.setPixelColor(x, y, x < 2 ? Qt::red : (x < 4 ? Qt::green : Qt::blue));

    // The result is as wide as the two caps of 2 and the middle together: 2 + 10 + 2 = 14, or 4
    // when the middle is 0. The height stays that of the source.
    struct Case {
        float middle;
        int width;
        std::vector<Qt::GlobalColor> columns;
    };
    const Case cases[] = {
        {10,
         14,
         {Qt::red, Qt::red, Qt::green, Qt::green, Qt::green, Qt::green, Qt::green, Qt::green, Qt::green, Qt::green,
          Qt::green, Qt::green, Qt::blue, Qt::blue}},
        {0, 4, {Qt::red, Qt::red, Qt::blue, Qt::blue}}, // no middle: the two caps only
    };
    for (const Case& c : cases) {
        const QImage image = StretchableImage::stretchableImageWithLeftCapWidth(source, 2, c.middle, 2);
        ASSERT_EQ(image.size(), QSize(c.width, 2)) << c.middle;
        // Comparing every column also catches a cap that has been stretched or moved by a pixel.
        for (int x = 0; x < c.width; ++x)
            EXPECT_EQ(image.pixelColor(x, 1), QColor(c.columns[size_t(x)])) << "middle " << c.middle << " x " << x;
    }
    // Caps and middle of zero add up to no width, which gives a null image.
    EXPECT_TRUE(StretchableImage::stretchableImageWithLeftCapWidth(source, 0, 0, 0).isNull());
}

TEST(ImageTransformTest, RotationTurnsCounterClockwiseIntoAFittingImage)
{
    // Left half red, right half blue.
    QImage source(40, 10, QImage::Format_ARGB32);
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 10; ++y)
            source.setPixelColor(x, y, x < 20 ? Qt::red : Qt::blue);

    const QImage turned = ImageTransform::imageRotatedByDegrees(source, 90);
    // A quarter turn swaps the sides, so 40 by 10 becomes 10 by 40.
    ASSERT_EQ(turned.size(), QSize(10, 40));
    EXPECT_EQ(turned.pixelColor(5, 35), QColor(Qt::red)); // the left side is now at the bottom
    EXPECT_EQ(turned.pixelColor(5, 5), QColor(Qt::blue));

    // The opposite turn puts the right half at the bottom, which fixes the sign of the angle.
    EXPECT_EQ(ImageTransform::imageRotatedByDegrees(source, -90).pixelColor(5, 35), QColor(Qt::blue));
    EXPECT_EQ(ImageTransform::imageRotatedByDegrees(source, 0).size(), QSize(40, 10));
    const QImage diagonal = ImageTransform::imageRotatedByDegrees(source, 45);
    // The exact value is about 35.36, which gives 35 whole pixels each way.
    EXPECT_EQ(diagonal.size(), QSize(35, 35)); // (40 + 10) / sqrt(2)
    // The turned strip does not reach the corners of the image that encloses it, so they stay
    // transparent.
    EXPECT_EQ(diagonal.pixelColor(0, 0).alpha(), 0);
    EXPECT_TRUE(ImageTransform::imageRotatedByDegrees(QImage(), 90).isNull());
}

} // namespace drawing_helpers_test
