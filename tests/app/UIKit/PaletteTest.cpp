#include "app/UIKit/ButtonGradients.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace palette_test {

using namespace kivo;

struct Rgba {
    int red, green, blue;
    double alpha = 1.0;
};

void expectColor(const QColor& color, const Rgba& expected, const char* name)
{
    EXPECT_EQ(color.spec(), QColor::Rgb) << name;
    EXPECT_EQ(color.red(), expected.red) << name;
    EXPECT_EQ(color.green(), expected.green) << name;
    EXPECT_EQ(color.blue(), expected.blue) << name;
    EXPECT_NEAR(color.alphaF(), expected.alpha, 1.0 / 255) << name;
}

TEST(KivoColorsTest, PaletteHoldsTheDesignValues)
{
    struct Case {
        const char* name;
        QColor (*color)();
        Rgba expected;
    };
    const Case cases[] = {
        {"grayVideoPausedColor", KivoColors::grayVideoPausedColor, {38, 38, 38}},
        {"homeViewHeaderTextColor", KivoColors::homeViewHeaderTextColor, {171, 171, 171}},
        {"homeTaskTitleColor", KivoColors::homeTaskTitleColor, {83, 172, 218}},
        {"homeTaskTitleHoverColor", KivoColors::homeTaskTitleHoverColor, {51, 138, 184}},
        {"homeTaskTitlePressedColor", KivoColors::homeTaskTitlePressedColor, {28, 108, 149}},
        {"todoClosedBackgroundColor", KivoColors::todoClosedBackgroundColor, {230, 230, 230}},
        {"todoOpenBackgroundColor", KivoColors::todoOpenBackgroundColor, {247, 247, 247}},
        {"flashColor", KivoColors::flashColor, {255, 255, 204}},
        {"selectedTabTint", KivoColors::selectedTabTint, {252, 203, 14}},
        {"yellowButtonColor", KivoColors::yellowButtonColor, {250, 208, 6}},
        {"kivoYellowSemiTransparent", KivoColors::kivoYellowSemiTransparent, {250, 208, 6, 0.7}},
        {"yellowUnreadMessagesBackgroundColor", KivoColors::yellowUnreadMessagesBackgroundColor, {234, 212, 92}},
        {"redButtonColor", KivoColors::redButtonColor, {208, 0, 0}},
        {"activatedButtonColor", KivoColors::activatedButtonColor, {34, 97, 222}},
        {"navigationTintColor", KivoColors::navigationTintColor, {85, 85, 85}},
        {"meetingsViewSectionHeaderBackgroundColor",
         KivoColors::meetingsViewSectionHeaderBackgroundColor,
         {77, 77, 77}},
        {"blueBackgroundColor", KivoColors::blueBackgroundColor, {246, 249, 255}},
        {"blueHeaderColor", KivoColors::blueHeaderColor, {212, 218, 226}},
        {"grayTextMessageSenderColor", KivoColors::grayTextMessageSenderColor, {108, 108, 108}},
        {"grayTextMessageSenderSemiTransparentColor",
         KivoColors::grayTextMessageSenderSemiTransparentColor,
         {108, 108, 108, 0.5}},
        {"roomsViewGrayTextColor", KivoColors::roomsViewGrayTextColor, {100, 100, 100}},
        {"roomsViewGrayDisabledTextColor", KivoColors::roomsViewGrayDisabledTextColor, {200, 200, 200}},
        {"commonGrayTextColor", KivoColors::commonGrayTextColor, {77, 77, 77}},
        {"rosterGrayTextColor", KivoColors::rosterGrayTextColor, {77, 77, 77}},
        {"rosterGrayDisabledTextColor", KivoColors::rosterGrayDisabledTextColor, {102, 102, 102}},
        {"linkColor", KivoColors::linkColor, {61, 141, 213}},
        {"grayCellSeparatorColor", KivoColors::grayCellSeparatorColor, {203, 203, 203}},
        {"grayHighlightedCellBackgroundColor", KivoColors::grayHighlightedCellBackgroundColor, {230, 230, 230}},
        {"blackSemiTransparentColor", KivoColors::blackSemiTransparentColor, {0, 0, 0, 0.5}},
        {"tableViewCellBlueHoverColor", KivoColors::tableViewCellBlueHoverColor, {229, 240, 255}},
        {"codeSnippetsColor", KivoColors::codeSnippetsColor, {0, 0, 0}},
        {"blueToolbarButtonTitleColor", KivoColors::blueToolbarButtonTitleColor, {26, 108, 163}},
        {"blueHoverButtonColor", KivoColors::blueHoverButtonColor, {52, 152, 219}},
        {"kivoControlForegroundTextColor", KivoColors::kivoControlForegroundTextColor, {51, 51, 51}},
        {"kivoControlBackgroundTextColor", KivoColors::kivoControlBackgroundTextColor, {102, 102, 102}},
        {"kivoChatOutgoing", KivoColors::kivoChatOutgoing, {198, 226, 246}},
        {"kivoMentionMeColor", KivoColors::kivoMentionMeColor, {0, 113, 188}},
        {"kivoLightGrayColor", KivoColors::kivoLightGrayColor, {216, 216, 216}},
        {"kivoLaunchpadBlueForegroundColor", KivoColors::kivoLaunchpadBlueForegroundColor, {41, 130, 190}},
        {"vanityUrlButtonHoverForegroundColor", KivoColors::vanityUrlButtonHoverForegroundColor, {31, 99, 145}},
        {"vanityUrlButtonPressedForegroundColor", KivoColors::vanityUrlButtonPressedForegroundColor, {12, 58, 81}},
        {"kivoChatSelectionColor", KivoColors::kivoChatSelectionColor, {51, 153, 255}},
        {"kivoChatSelectionColorNotFocus", KivoColors::kivoChatSelectionColorNotFocus, {198, 198, 198}},
        {"kivoSearchHeaderBackgroundColor", KivoColors::kivoSearchHeaderBackgroundColor, {242, 242, 242}},
        {"kivoTokenColor", KivoColors::kivoTokenColor, {205, 226, 250}},
    };
    for (const Case& c : cases)
        expectColor(c.color(), c.expected, c.name);
}

TEST(KivoColorsTest, RgbColorDividesBy255WithoutClamping)
{
    EXPECT_EQ(RGBColor(61, 141, 213), KivoColors::linkColor());
    const QColor outside = RGBColor(510, -51, 255);
    EXPECT_NEAR(outside.redF(), 2.0, 1e-4);
    EXPECT_NEAR(outside.greenF(), -0.2, 1e-4);
    EXPECT_NEAR(outside.blueF(), 1.0, 1e-4);
    EXPECT_NEAR(outside.alphaF(), 1.0, 1e-4);
}

TEST(KivoColorsTest, DarkTexturedBackgroundTilesADarkImage)
{
    const QBrush brush = KivoColors::darkTexturedBackground();
    ASSERT_EQ(brush.style(), Qt::TexturePattern);
    const QImage tile = brush.textureImage();
    ASSERT_FALSE(tile.isNull());
    for (const QPoint at : {QPoint(0, 0), QPoint(tile.width() / 2, tile.height() / 2)}) {
        const QColor pixel = tile.pixelColor(at);
        EXPECT_LT(pixel.lightness(), 64) << at.x() << "," << at.y();
    }
}

TEST(KivoColorsTest, LinkColourBecomesTheApplicationsLinkColour)
{
    const QPalette original = QApplication::palette();
    KivoColors::applyLinkColor();
    QWidget widget;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        EXPECT_EQ(widget.palette().color(group, QPalette::Link), QColor(61, 141, 213)) << group;
    QApplication::setPalette(original);
}

TEST(ButtonGradientsTest, CallButtonGradientsAndFramesHoldTheDesignValues)
{
    struct Stop {
        Rgba color;
        qreal location;
    };
    struct Case {
        const char* name;
        QGradientStops (*gradient)();
        std::vector<Stop> stops;
    };
    const Case cases[] = {
        {"callButtonGreen",
         ButtonGradients::callButtonGreen,
         {{{115, 199, 87}, 0.0}, {{113, 198, 86}, 0.5}, {{88, 187, 71}, 0.55}, {{65, 179, 60}, 1.0}}},
        {"callButtonGreenDown",
         ButtonGradients::callButtonGreenDown,
         {{{64, 101, 54}, 0.0},
          {{104, 166, 83}, 0.1},
          {{114, 181, 92}, 0.5},
          {{78, 164, 72}, 0.55},
          {{50, 110, 48}, 1.0}}},
        {"callButtonRed",
         ButtonGradients::callButtonRed,
         {{{208, 98, 108}, 0.0},
          {{197, 57, 68}, 0.4},
          {{178, 23, 27}, 0.5},
          {{177, 21, 24}, 0.52},
          {{177, 20, 25}, 1.0}}},
        {"callButtonRedDown",
         ButtonGradients::callButtonRedDown,
         {{{108, 56, 60}, 0.0},
          {{170, 85, 93}, 0.1},
          {{172, 51, 57}, 0.5},
          {{166, 41, 45}, 0.51},
          {{162, 40, 44}, 0.9},
          {{109, 27, 30}, 1.0}}},
        {"callButtonGray",
         ButtonGradients::callButtonGray,
         {{{223, 224, 224}, 0.0}, {{203, 203, 202}, 0.5}, {{179, 179, 179}, 0.52}, {{179, 179, 179}, 1.0}}},
        {"callButtonGrayDown",
         ButtonGradients::callButtonGrayDown,
         {{{113, 113, 113}, 0.0},
          {{182, 182, 182}, 0.1},
          {{185, 185, 184}, 0.5},
          {{167, 167, 167}, 0.52},
          {{164, 164, 164}, 0.9},
          {{58, 57, 57}, 1.0}}},
    };
    for (const Case& c : cases) {
        const QGradientStops stops = c.gradient();
        ASSERT_EQ(stops.size(), qsizetype(c.stops.size())) << c.name;
        for (size_t i = 0; i < c.stops.size(); ++i) {
            EXPECT_DOUBLE_EQ(stops[qsizetype(i)].first, c.stops[i].location) << c.name << " stop " << i;
            expectColor(stops[qsizetype(i)].second, c.stops[i].color, c.name);
        }
    }

    struct Frame {
        const char* name;
        QColor (*color)();
        Rgba expected;
    };
    const Frame frames[] = {
        {"callButtonGreenFrame", ButtonGradients::callButtonGreenFrame, {59, 153, 52}},
        {"callButtonGreenFrameDown", ButtonGradients::callButtonGreenFrameDown, {50, 50, 50}},
        {"callButtonRedFrame", ButtonGradients::callButtonRedFrame, {153, 17, 21}},
        {"callButtonRedFrameDown", ButtonGradients::callButtonRedFrameDown, {50, 49, 49}},
        {"callButtonGrayFrame", ButtonGradients::callButtonGrayFrame, {153, 153, 153}},
        {"callButtonGrayFrameDown", ButtonGradients::callButtonGrayFrameDown, {50, 49, 49}},
    };
    for (const Frame& f : frames)
        expectColor(f.color(), f.expected, f.name);
}

TEST(KivoFontsTest, TheThreeFacesUseTheInstalledFamilyAtTheRequestedSize)
{
    ASSERT_TRUE(QFontDatabase::hasFamily(KivoFonts::kFaceFamily)) << "the text face is installed by bootstrap";
    struct Case {
        const char* name;
        QFont font;
        int weight;
        int pixelSize;
    };
    // The face has no medium weight: the medium face is its bold.
    const Case cases[] = {
        {"normal", KivoFonts::helveticaNeueNormal(13), QFont::Normal, 13},
        {"medium", KivoFonts::helveticaNeueMedium(11), QFont::Bold, 11},
        {"bold", KivoFonts::helveticaNeueBold(24.4), QFont::Bold, 24},
    };
    for (const Case& c : cases) {
        const QFontInfo resolved(c.font);
        EXPECT_EQ(resolved.family(), KivoFonts::kFaceFamily) << c.name;
        EXPECT_EQ(resolved.weight(), c.weight) << c.name;
        EXPECT_EQ(resolved.pixelSize(), c.pixelSize) << c.name;
    }
}

TEST(KivoFontsTest, AMissingFamilyFallsBackToTheSystemFont)
{
    const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    const QString missing = QStringLiteral("Kivo Missing Face");
    ASSERT_FALSE(QFontDatabase::hasFamily(missing));
    struct Case {
        KivoFonts::Weight weight;
        int expectedWeight;
    };
    for (const Case& c : {Case{KivoFonts::Weight::Normal, QFont::Normal}, Case{KivoFonts::Weight::Medium, QFont::Bold},
                          Case{KivoFonts::Weight::Bold, QFont::Bold}}) {
        const QFont font = KivoFonts::font(missing, c.weight, 12);
        EXPECT_EQ(font.family(), system);
        EXPECT_EQ(font.weight(), c.expectedWeight);
        EXPECT_EQ(font.pixelSize(), 12);
    }
}

} // namespace palette_test
