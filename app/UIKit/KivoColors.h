#pragma once

// The application's palette: every colour a window paints in one of these roles comes from here by
// name; no window writes out component values of its own. Components are written as integers
// 0 to 255 (k/255) with alpha as a fraction. Every call makes a new value; compare colours by value.
// `applyLinkColor` makes the palette's link colour the one every text link of the process uses.
// Main thread only where the application is involved (the textured background and the link
// colour); the plain colours may be asked for from anywhere.

#include <QBrush>
#include <QColor>

namespace kivo {

// The colour (red/255, green/255, blue/255) with full opacity. Values outside 0 to 255 are passed
// on as they are: the colour is then in the extended RGB range.
QColor RGBColor(int red, int green, int blue);

class KivoColors {
public:
    static QColor grayVideoPausedColor();
    static QColor homeViewHeaderTextColor();
    static QColor todoClosedBackgroundColor();
    static QColor todoOpenBackgroundColor();
    static QColor flashColor();
    static QColor selectedTabTint();
    static QColor yellowButtonColor();
    static QColor kivoYellowSemiTransparent();
    static QColor yellowUnreadMessagesBackgroundColor();
    static QColor redButtonColor();
    static QColor activatedButtonColor();
    // The design's dark grey: one third white.
    static QColor navigationTintColor();
    static QColor meetingsViewSectionHeaderBackgroundColor();
    static QColor blueBackgroundColor();
    static QColor blueHeaderColor();
    // A brush that tiles the image ":/UIKit/images/debut_dark.png".
    static QBrush darkTexturedBackground();
    static QColor grayTextMessageSenderColor();
    static QColor grayTextMessageSenderSemiTransparentColor();
    static QColor roomsViewGrayTextColor();
    static QColor roomsViewGrayDisabledTextColor();
    static QColor commonGrayTextColor();
    // Whatever commonGrayTextColor() is.
    static QColor rosterGrayTextColor();
    static QColor rosterGrayDisabledTextColor();
    // The meeting roster's names: black for people in the call, grey (130) for the others.
    static QColor rosterPresentNameColor();
    static QColor rosterAbsentNameColor();
    static QColor linkColor();
    static QColor grayCellSeparatorColor();
    static QColor grayHighlightedCellBackgroundColor();
    static QColor blackSemiTransparentColor();
    static QColor tableViewCellBlueHoverColor();
    static QColor codeSnippetsColor();
    static QColor blueToolbarButtonTitleColor();
    static QColor blueHoverButtonColor();
    static QColor kivoControlForegroundTextColor();
    static QColor kivoControlBackgroundTextColor();
    static QColor kivoChatOutgoing();
    static QColor kivoMentionMeColor();
    static QColor kivoLightGrayColor();
    static QColor kivoLaunchpadBlueForegroundColor();
    static QColor vanityUrlButtonHoverForegroundColor();
    static QColor vanityUrlButtonPressedForegroundColor();
    // The home pane's task titles: at rest, under the pointer and pressed.
    static QColor homeTaskTitleColor();
    static QColor homeTaskTitleHoverColor();
    static QColor homeTaskTitlePressedColor();
    static QColor kivoChatSelectionColor();
    static QColor kivoChatSelectionColorNotFocus();
    static QColor kivoSearchHeaderBackgroundColor();
    static QColor kivoTokenColor();
    // The navigator: its section headers' gradient (top, bottom), the selected row's gradient (top,
    // bottom) and the unread count badge.
    static QColor navigatorHeaderTopColor();
    static QColor navigatorHeaderBottomColor();
    static QColor navigatorSelectionTopColor();
    static QColor navigatorSelectionBottomColor();
    static QColor unreadCountBadgeColor();
    // The opaque card that carries the first-run tour's panel and caption above its scrim.
    static QColor tourCardBackgroundColor();
    // The choose-meeting-audio window's background (grey 250/255).
    static QColor chooseMeetingAudioBackgroundColor();
    // The preferences' e-mail status cell: the "Resend Email" link (0, 122, 255) and the grey of an
    // address being saved (light grey, 2/3 white).
    static QColor emailStatusLinkColor();
    static QColor emailStatusSavingColor();
    // The scheduling sheet's dial-in status line: its link (0, 122, 255) and the count when no
    // dial-in is chosen (red).
    static QColor dialInStatusLinkColor();
    static QColor dialInNoneSelectedColor();
    // The screen-sharing windows: the mat over the screens while a source is chosen (grey 0.4 at
    // 0.6), the frame round the source (orange at 0.5; red at 0.5 while remote-controlled), the
    // covered parts of a framed window (orange at 0.2), the toasts' box (orange at 0.8) and the
    // remote pointers' name labels (black box, white text).
    static QColor shareSourceMatColor();
    static QColor shareSourceFrameColor();
    static QColor shareSourceRemoteControlledFrameColor();
    static QColor shareSourceCoveredColor();
    static QColor toastBackgroundColor();
    static QColor toastTextColor();
    static QColor pointerLabelBackgroundColor();
    static QColor pointerLabelTextColor();
    // The meeting window's background (white) and the title of its chat badge (white).
    static QColor meetingWindowBackgroundColor();
    static QColor meetingChatBadgeTitleColor();
    // The meeting panes' "Check Firewall Settings" link (0, 122, 255).
    static QColor meetingPaneLinkColor();

    // Sets linkColor() as the link colour (QPalette::Link) of the application's palette, in every
    // colour group, so that every text link of the process is drawn in it. Needs a QApplication.
    static void applyLinkColor();
};

} // namespace kivo
