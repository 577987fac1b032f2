#pragma once

// What a navigator row shows, as plain values the painter and tests share: the unread badge's text
// and width (counts from 1000 read "999+"; the width follows the text's length), where the badge
// and the icons beside it stand, a group's title that drops names into "+N" until it fits, and the
// rules for showing the badges and the hover close button.
//
// No state, no threads, no logging.

#include <QString>
#include <QStringList>

#include <functional>

namespace kivo {

// The count as shown: the number below 1000, else "999+".
QString navigatorUnreadBadgeText(quint64 count);
// Width of the badge for a text of that length: 0 characters 14, 1 or 2: 23, 3: 29, 4: 35, 5: 41,
// longer 0.
int navigatorUnreadBadgeWidth(const QString& text);
// The badge ends this far from the row's right edge; an icon beside it stands just left of it, or
// the same distance from the edge when no badge shows.
inline constexpr int kNavigatorBadgeRightMargin = 11;
int navigatorUnreadBadgeX(int rowWidth, int badgeWidth);
int navigatorIconX(int rowWidth, int iconWidth, bool badgeShown, int badgeX);

// A group's title from the other participants' names (already sorted): joined by " & " when fewer
// than three, else by ", "; while it does not fit and at least two names remain, the last name is
// dropped and the title becomes the remaining names joined by ", " followed by " +N" (N dropped).
QString navigatorGroupTitle(const QStringList& names, const std::function<bool(const QString&)>& fits);

// The badges of a row: counts show unless the row is the open conversation while the application
// is in front.
bool navigatorShowsUnreadBadge(bool isUnread, bool isActive, bool applicationActive);
// The hover close button: never in the favourites section (which keeps it as it was), elsewhere
// only while the pointer is over the row and neither the unread badge nor the mention icon shows.
bool navigatorShowsCloseButton(int section, bool hovered, bool unreadBadgeShown, bool mentionShown);

} // namespace kivo
