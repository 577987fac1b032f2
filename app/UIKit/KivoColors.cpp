/*
 * Turns named colour roles into fresh QColor values, for the most part through one helper that
 * takes components of 0 to 255 and a fractional alpha. The functions keep no state: a plain colour
 * is built from constants at each call, and roles that share a colour repeat its numbers, except
 * rosterGrayTextColor(), which calls another role. applyLinkColor() is the one function that
 * changes something outside, by writing linkColor() into the application's palette.
 */
#include "app/UIKit/KivoColors.h"

#include <QApplication>
#include <QImage>
#include <QPalette>

namespace kivo {
namespace {

// The integer constructor of QColor accepts 0 to 255 and gives an invalid colour for anything
// else, so new roles must stay in that range. The constructor leaves the colour opaque, and alpha
// is then set as a fraction: 0.5 is half transparent.
QColor rgba(int red, int green, int blue, double alpha = 1.0)
{
    QColor color(red, green, blue);
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

// Goes through fractions because the integer constructor would give an invalid colour for a
// component outside 0 to 255. In range both ways agree: 51 becomes 0.2, which is stored as the
// same value as the integer 51. RGBColor(510, 0, 0) has a red of 2.0 and is an extended RGB
// colour.
QColor RGBColor(int red, int green, int blue)
{
    return QColor::fromRgbF(float(red / 255.0), float(green / 255.0), float(blue / 255.0), 1.0f);
}

// clang-format off
QColor KivoColors::grayVideoPausedColor() { return rgba(38, 38, 38); }
QColor KivoColors::homeViewHeaderTextColor() { return rgba(171, 171, 171); }
QColor KivoColors::todoClosedBackgroundColor() { return rgba(230, 230, 230); }
QColor KivoColors::todoOpenBackgroundColor() { return rgba(247, 247, 247); }
QColor KivoColors::flashColor() { return rgba(255, 255, 204); }
QColor KivoColors::selectedTabTint() { return rgba(252, 203, 14); }
QColor KivoColors::yellowButtonColor() { return rgba(250, 208, 6); }
// Repeats the components of yellowButtonColor() at 70% opacity; a change to one has to be made in
// the other to keep them matched.
QColor KivoColors::kivoYellowSemiTransparent() { return rgba(250, 208, 6, 0.7); }
QColor KivoColors::yellowUnreadMessagesBackgroundColor() { return rgba(234, 212, 92); }
QColor KivoColors::redButtonColor() { return rgba(208, 0, 0); }
QColor KivoColors::activatedButtonColor() { return rgba(34, 97, 222); }
// One third is exactly 85/255, so this compares equal to rgba(85, 85, 85).
QColor KivoColors::navigationTintColor() { return QColor::fromRgbF(1.0f / 3, 1.0f / 3, 1.0f / 3); }
QColor KivoColors::meetingsViewSectionHeaderBackgroundColor() { return rgba(77, 77, 77); }
QColor KivoColors::blueBackgroundColor() { return rgba(246, 249, 255); }
QColor KivoColors::blueHeaderColor() { return rgba(212, 218, 226); }
QColor KivoColors::grayTextMessageSenderColor() { return rgba(108, 108, 108); }
// The same grey as the role above at half opacity, with its numbers written out again.
QColor KivoColors::grayTextMessageSenderSemiTransparentColor() { return rgba(108, 108, 108, 0.5); }
QColor KivoColors::roomsViewGrayTextColor() { return rgba(100, 100, 100); }
QColor KivoColors::roomsViewGrayDisabledTextColor() { return rgba(200, 200, 200); }
QColor KivoColors::commonGrayTextColor() { return rgba(77, 77, 77); }
QColor KivoColors::rosterGrayTextColor() { return commonGrayTextColor(); }
QColor KivoColors::rosterGrayDisabledTextColor() { return rgba(102, 102, 102); }
QColor KivoColors::rosterPresentNameColor() { return rgba(0, 0, 0); }
QColor KivoColors::rosterAbsentNameColor() { return rgba(130, 130, 130); }
QColor KivoColors::linkColor() { return rgba(61, 141, 213); }
QColor KivoColors::grayCellSeparatorColor() { return rgba(203, 203, 203); }
QColor KivoColors::grayHighlightedCellBackgroundColor() { return rgba(230, 230, 230); }
QColor KivoColors::blackSemiTransparentColor() { return rgba(0, 0, 0, 0.5); }
QColor KivoColors::tableViewCellBlueHoverColor() { return rgba(229, 240, 255); }
QColor KivoColors::navigatorHeaderTopColor() { return rgba(229, 234, 241); }
QColor KivoColors::navigatorHeaderBottomColor() { return rgba(190, 202, 214); }
QColor KivoColors::navigatorSelectionTopColor() { return rgba(102, 173, 227); }
QColor KivoColors::navigatorSelectionBottomColor() { return rgba(63, 142, 214); }
// Two thirds is 170/255, the same grey as emailStatusSavingColor().
QColor KivoColors::unreadCountBadgeColor() { return QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3); }
QColor KivoColors::codeSnippetsColor() { return QColor(Qt::black); }
QColor KivoColors::blueToolbarButtonTitleColor() { return rgba(26, 108, 163); }
QColor KivoColors::blueHoverButtonColor() { return rgba(52, 152, 219); }
QColor KivoColors::kivoControlForegroundTextColor() { return rgba(51, 51, 51); }
QColor KivoColors::kivoControlBackgroundTextColor() { return rgba(102, 102, 102); }
QColor KivoColors::kivoChatOutgoing() { return rgba(198, 226, 246); }
QColor KivoColors::kivoMentionMeColor() { return rgba(0, 113, 188); }
QColor KivoColors::kivoLightGrayColor() { return rgba(216, 216, 216); }
// This blue is written out separately for the e-mail, dial-in and meeting pane links, and
// linkColor() is a different blue, so changing one of them leaves the others as they are.
QColor KivoColors::emailStatusLinkColor() { return rgba(0, 122, 255); }
QColor KivoColors::emailStatusSavingColor() { return rgba(170, 170, 170); }
QColor KivoColors::dialInStatusLinkColor() { return rgba(0, 122, 255); }
QColor KivoColors::meetingWindowBackgroundColor() { return rgba(255, 255, 255); }
QColor KivoColors::meetingChatBadgeTitleColor() { return rgba(255, 255, 255); }
QColor KivoColors::meetingPaneLinkColor() { return rgba(0, 122, 255); }
QColor KivoColors::dialInNoneSelectedColor() { return rgba(255, 0, 0); }
// The components are fractions here: 0.4 is 102/255. The last one is alpha, so 40% of what lies
// beneath shows through.
QColor KivoColors::shareSourceMatColor() { return QColor::fromRgbF(0.4f, 0.4f, 0.4f, 0.6f); }
// The frame, the covered parts and the toast box share this orange and differ in alpha alone: 0.5,
// 0.2 and 0.8.
QColor KivoColors::shareSourceFrameColor() { return rgba(248, 170, 0, 0.5); }
QColor KivoColors::shareSourceRemoteControlledFrameColor() { return rgba(193, 0, 0, 0.5); }
QColor KivoColors::shareSourceCoveredColor() { return rgba(248, 170, 0, 0.2); }
QColor KivoColors::toastBackgroundColor() { return rgba(248, 170, 0, 0.8); }
QColor KivoColors::toastTextColor() { return rgba(0, 0, 0); }
QColor KivoColors::pointerLabelBackgroundColor() { return rgba(0, 0, 0); }
QColor KivoColors::pointerLabelTextColor() { return rgba(255, 255, 255); }
QColor KivoColors::kivoLaunchpadBlueForegroundColor() { return rgba(41, 130, 190); }
QColor KivoColors::vanityUrlButtonHoverForegroundColor() { return rgba(31, 99, 145); }
QColor KivoColors::vanityUrlButtonPressedForegroundColor() { return rgba(12, 58, 81); }
QColor KivoColors::homeTaskTitleColor() { return rgba(83, 172, 218); }
QColor KivoColors::homeTaskTitleHoverColor() { return rgba(51, 138, 184); }
QColor KivoColors::homeTaskTitlePressedColor() { return rgba(28, 108, 149); }
QColor KivoColors::kivoChatSelectionColor() { return rgba(51, 153, 255); }
QColor KivoColors::kivoChatSelectionColorNotFocus() { return rgba(198, 198, 198); }
QColor KivoColors::kivoSearchHeaderBackgroundColor() { return rgba(242, 242, 242); }
QColor KivoColors::kivoTokenColor() { return rgba(205, 226, 250); }
QColor KivoColors::tourCardBackgroundColor() { return rgba(38, 38, 38); }
QColor KivoColors::chooseMeetingAudioBackgroundColor() { return rgba(250, 250, 250); }
// clang-format on

QBrush KivoColors::darkTexturedBackground()
{
    // The image is read from the application's resources again at each call, so code that paints
    // often should keep the brush.
    return QBrush(QImage(QStringLiteral(":/UIKit/images/debut_dark.png")));
}

void KivoColors::applyLinkColor()
{
    // Works on a copy of the current palette, so the other roles keep their colours and nothing
    // changes until the copy is set back. Repeating the call gives the same palette.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Link, linkColor());
    QApplication::setPalette(palette);
}

} // namespace kivo
