/*
 * Works out badge texts, widths and positions, group titles and the show-or-hide rules from the
 * arguments alone, so the same input gives the same answer without a painter or a view.
 */
#include "app/Navigator/NavigatorRowLayout.h"

#include "app/Navigator/NavigatorRows.h"

namespace kivo {

QString navigatorUnreadBadgeText(quint64 count)
{
    return count < 1000 ? QString::number(count) : QStringLiteral("999+");
}

int navigatorUnreadBadgeWidth(const QString& text)
{
    // navigatorUnreadBadgeText() gives one to four characters, so its badges are 23, 29 or 35
    // wide.
    switch (text.size()) {
    case 0: return 14;
    case 1:
    case 2: return 23;
    case 3: return 29;
    case 4: return 35;
    case 5: return 41;
    default: return 0;
    }
}

int navigatorUnreadBadgeX(int rowWidth, int badgeWidth)
{
    return rowWidth - badgeWidth - kNavigatorBadgeRightMargin;
}

int navigatorIconX(int rowWidth, int iconWidth, bool badgeShown, int badgeX)
{
    return badgeShown ? badgeX - iconWidth : rowWidth - iconWidth - kNavigatorBadgeRightMargin;
}

QString navigatorGroupTitle(const QStringList& names, const std::function<bool(const QString&)>& fits)
{
    QString title = names.join(names.size() < 3 ? QStringLiteral(" & ") : QStringLiteral(", "));
    QStringList remaining = names;
    int dropped = 0;
    // Ann, Bob and Cy go from "Ann, Bob, Cy" to "Ann, Bob +1" and then "Ann +2", which is returned
    // even if it is still too wide.
    while (!fits(title) && remaining.size() >= 2) {
        remaining.removeLast();
        ++dropped;
        title = QStringLiteral("%1 +%2").arg(remaining.join(QStringLiteral(", "))).arg(dropped);
    }
    return title;
}

bool navigatorShowsUnreadBadge(bool isUnread, bool isActive, bool applicationActive)
{
    return isUnread && (!isActive || !applicationActive);
}

bool navigatorShowsCloseButton(int section, bool hovered, bool unreadBadgeShown, bool mentionShown)
{
    return section != kNavigatorFavorites && hovered && !unreadBadgeShown && !mentionShown;
}

} // namespace kivo
