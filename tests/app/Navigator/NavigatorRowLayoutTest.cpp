// What a navigator row shows: the unread badge's text, width and place, the icons beside it, the
// group titles that give way to "+N", and when the badges and the hover close button show.

#include "app/Navigator/NavigatorRowLayout.h"
#include "app/Navigator/NavigatorRows.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace navigator_row_layout_test {

TEST(NavigatorRowLayoutTest, BadgeTextAndWidthFollowTheCount)
{
    const struct {
        quint64 count;
        const char* text;
        int width;
    } cases[] = {{7, "7", 23}, {42, "42", 23}, {999, "999", 29}, {1000, "999+", 35}, {123456, "999+", 35}};
    constexpr int kRowWidth = 240;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const QString text = navigatorUnreadBadgeText(c.count);
        EXPECT_EQ(text, QString::fromLatin1(c.text));
        const int width = navigatorUnreadBadgeWidth(text);
        EXPECT_EQ(width, c.width);
        // The badge ends 11 points from the row's right edge.
        EXPECT_EQ(navigatorUnreadBadgeX(kRowWidth, width) + width, kRowWidth - 11);
    }
    EXPECT_EQ(navigatorUnreadBadgeWidth(QString()), 14);
    EXPECT_EQ(navigatorUnreadBadgeWidth(QStringLiteral("12345")), 41);
    EXPECT_EQ(navigatorUnreadBadgeWidth(QStringLiteral("123456")), 0);
    // An icon stands just left of the badge, or 11 points from the edge without one.
    EXPECT_EQ(navigatorIconX(240, 16, true, 206), 190);
    EXPECT_EQ(navigatorIconX(240, 16, false, 0), 213);
}

TEST(NavigatorRowLayoutTest, GroupTitlesDropNamesUntilTheyFit)
{
    const QStringList three{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cat")};
    const auto fitsWithin = [](int characters) {
        return [characters](const QString& title) { return title.size() <= characters; };
    };
    EXPECT_EQ(navigatorGroupTitle(three, fitsWithin(100)), QStringLiteral("Ann, Bob, Cat"));
    EXPECT_EQ(navigatorGroupTitle(three, fitsWithin(12)), QStringLiteral("Ann, Bob +1"));
    EXPECT_EQ(navigatorGroupTitle(three, fitsWithin(8)), QStringLiteral("Ann +2"));
    // One name is never dropped, however narrow the row.
    EXPECT_EQ(navigatorGroupTitle(three, fitsWithin(1)), QStringLiteral("Ann +2"));
    const QStringList two{QStringLiteral("Ann"), QStringLiteral("Bob")};
    EXPECT_EQ(navigatorGroupTitle(two, fitsWithin(100)), QStringLiteral("Ann & Bob"));
}

TEST(NavigatorRowLayoutTest, BadgesAndCloseButtonFollowActivityAndHover)
{
    // Unread, active, application in front -> badge shown.
    EXPECT_TRUE(navigatorShowsUnreadBadge(true, false, true));
    EXPECT_FALSE(navigatorShowsUnreadBadge(true, true, true)); // the open conversation in front
    EXPECT_TRUE(navigatorShowsUnreadBadge(true, true, false)); // ... and in the background
    EXPECT_FALSE(navigatorShowsUnreadBadge(false, false, false));

    const struct {
        int section;
        bool hovered, badge, mention, close;
    } cases[] = {
        {kNavigatorRecentMessages, true, false, false, true}, {kNavigatorRecentMessages, false, false, false, false},
        {kNavigatorRecentMessages, true, true, false, false}, // the badge stays, no button
        {kNavigatorChatRooms, true, false, true, false},      // the mention icon stays
        {kNavigatorChatRooms, true, false, false, true},      {kNavigatorSearchResults, true, false, false, true},
        {kNavigatorFavorites, true, false, false, false}, // never in the favourites
    };
    for (const auto& c : cases)
        EXPECT_EQ(navigatorShowsCloseButton(c.section, c.hovered, c.badge, c.mention), c.close)
            << "section " << c.section << " hovered " << c.hovered << " badge " << c.badge << " mention " << c.mention;
}

} // namespace navigator_row_layout_test
} // namespace kivo::test
