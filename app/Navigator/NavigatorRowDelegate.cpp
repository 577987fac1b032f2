/*
 * Turns a navigator row into pixels, and into rectangles that clicks and tests can look up.
 * paint() fetches the row through RowRole and hands it to the header, meeting or conversation
 * painter. The last two call look(), which chooses title, icon and badge places, and draw from its
 * answer; automationParts() uses the same answer and rectangle helpers, so reported places match
 * painted ones. Nothing is cached here: each call reads the record, the signed-in profile and the
 * hooks again. A hook may stay unset, as each is tested before it is called.
 */
#include "app/Navigator/NavigatorRowDelegate.h"

#include "app/Navigator/NavigatorRowLayout.h"
#include "app/SignIn/ProfileDecorator.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/Session.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/Conversations/OpenTextConversation.h"
#include "common/Models/Conversations/SearchResultsList.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Meetings/JoinableMeeting.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kivo {

namespace {

// Pixels left free between the end of a title and the mark or button to its right.
constexpr int kTitleRightGap = 4;

// The open row's blue gradient, else white or the hover colour under the pointer.
void paintBackground(QPainter* painter, const QRect& rect, bool highlighted, bool hovered)
{
    // The open row wins over the pointer: it keeps its gradient while hovered.
    if (highlighted) {
        QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
        gradient.setColorAt(0, KivoColors::navigatorSelectionTopColor());
        gradient.setColorAt(1, KivoColors::navigatorSelectionBottomColor());
        painter->fillRect(rect, gradient);
    } else {
        painter->fillRect(rect, hovered ? KivoColors::tableViewCellBlueHoverColor() : QColor(Qt::white));
    }
}

// Shared by the painters and by look(), which measures group titles with it. With two different
// fonts a title measured as fitting could still be cut when drawn.
QFont rowFont()
{
    return KivoFonts::helveticaNeueNormal(13);
}

// One of the application's images drawn into `target` (the images are drawn at twice their size in
// points, so they stay sharp on dense screens), white on the open row's gradient when asked.
void paintImage(QPainter* painter, const QRect& target, const QString& name, bool white = false)
{
    // A pixmap is implicitly shared and detaches when painted on, so the tint below stays in this
    // copy.
    QPixmap image = applicationImage(name);
    if (image.isNull())
        return;
    if (white) {
        QPainter tint(&image);
        // SourceIn keeps the alpha of what is already there, so the white fills the picture's
        // shape and not its whole square.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(image.rect(), Qt::white);
    }
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(target, image);
    painter->restore();
}

QString callIndicatorName(bool highlighted)
{
    return highlighted ? QStringLiteral("call_indicator_selected") : QStringLiteral("call_indicator");
}

// A conversation being composed: nobody but the signed-in user, and not a list entry.
bool isNewMessageConversation(const TextConversation& conversation)
{
    // A list entry can have an empty profile list and still know the other person by id (look()
    // handles that case), so it must not pass for a new message.
    if (dynamic_cast<const OpenTextConversation*>(&conversation))
        return false;
    // Null profiles are skipped, and an empty list counts as new. With nobody signed in, any
    // profile present counts as somebody else.
    const std::shared_ptr<Profile> me = Session::currentProfile();
    for (const std::shared_ptr<Profile>& profile : conversation.profiles())
        if (profile && !(me && profile->modelId() == me->modelId()))
            return false;
    return true;
}

// Sorting makes a group's title independent of the order in which the conversation holds its
// profiles, except that equal names keep that order.
QStringList otherNamesSorted(const TextConversation& conversation)
{
    const std::shared_ptr<Profile> me = Session::currentProfile();
    QStringList names;
    for (const std::shared_ptr<Profile>& profile : conversation.profiles())
        if (profile && !(me && profile->modelId() == me->modelId()))
            names << profile->displayName();
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.localeAwareCompare(b) < 0; });
    return names;
}

} // namespace

NavigatorRowDelegate::NavigatorRowDelegate(QObject* parent) : QStyledItemDelegate(parent) { }

// QRect::right() is the last pixel inside the rectangle, hence the + 1 to get the edge. In a row
// 200 wide starting at 0 the button begins at 200 - 11 - 14 = 175.
QRect NavigatorRowDelegate::closeButtonRect(const QRect& rowRect)
{
    const int x = rowRect.right() + 1 - kNavigatorBadgeRightMargin - kCloseButtonSize;
    return QRect(x, rowRect.top() + (rowRect.height() - kCloseButtonSize) / 2, kCloseButtonSize, kCloseButtonSize);
}

// Stands 6 from the row's edge: in a row 200 wide starting at 0 it begins at 200 - 6 - 44 = 150.
QRect NavigatorRowDelegate::joinButtonRect(const QRect& rowRect)
{
    const int x = rowRect.right() + 1 - 6 - kJoinButtonWidth;
    return QRect(x, rowRect.top() + (rowRect.height() - kJoinButtonHeight) / 2, kJoinButtonWidth, kJoinButtonHeight);
}

// The rectangles returned are in the coordinates of `rect`. The layout helpers count from the
// row's own left edge, so their results are shifted by rect.left().
NavigatorRowDelegate::Look NavigatorRowDelegate::look(const NavigatorRow& row, const QRect& rect, bool hovered) const
{
    Look look;
    look.hovered = hovered;
    // Without the hook the application counts as being in front, which hides the open
    // conversation's badge.
    const bool appActive = applicationIsActive ? applicationIsActive() : true;
    const int width = rect.width();
    const int badgeY = rect.top() + (rect.height() - kBadgeHeight) / 2;
    const int iconY = rect.top() + (rect.height() - kIconSize) / 2;

    // Meetings are finished here and get neither a close button nor an icon name. The badge ends 4
    // before the Join button: in a row 200 wide, Join begins at 150, the badge ends at 146 and, 23
    // wide for "1", begins at 123.
    if (const auto meeting = std::dynamic_pointer_cast<JoinableMeeting>(row.object)) {
        look.title = meeting->summary();
        look.titleX = 25;
        if (meeting->isBadgeable()) {
            look.badgeText = QStringLiteral("1");
            const int badgeWidth = navigatorUnreadBadgeWidth(look.badgeText);
            const int right = joinButtonRect(rect).left() - 4 - rect.left();
            look.badgeRect = QRect(rect.left() + right - badgeWidth, badgeY, badgeWidth, kBadgeHeight);
        }
        return look;
    }

    const auto conversation = std::dynamic_pointer_cast<AbstractTextConversation>(row.object);
    // A row without a conversation record, such as a header, keeps the defaults: no title, no
    // marks.
    if (!conversation)
        return look;
    // The row's mark dates from when the rows were made; the hook is asked now, so either one is
    // enough.
    const bool active = row.active || (isActiveConversation && isActiveConversation(conversation));
    look.title = conversation->title();
    const auto text = std::dynamic_pointer_cast<TextConversation>(conversation);
    if (text) {
        // Clears the icon, which covers 5 to 21. The title starts here even when no icon is found,
        // so titles of text conversations line up.
        look.titleX = 25;
        // Tested first because the branches below take their title or presence from other
        // participants, and here there are none.
        if (isNewMessageConversation(*text)) {
            look.title = applicationString("New Message");
        } else if (text->isGroupConversation()) {
            look.iconName = QStringLiteral("group_list_icon");
            look.iconToolTip = applicationString("Group message");
            const QStringList names = otherNamesSorted(*text);
            // With no other names the conversation's own title stays.
            if (!names.isEmpty()) {
                const QFontMetrics metrics(rowFont());
                // Room is kept for the close button whether or not it shows, so the title does not
                // change when the pointer arrives. A row 200 wide leaves 200 - 25 - 11 - 14 = 150.
                // Badges are not counted; the painter elides the title if they need more.
                const int available = width - look.titleX - kNavigatorBadgeRightMargin - kCloseButtonSize;
                look.title = navigatorGroupTitle(
                    names, [&](const QString& title) { return metrics.horizontalAdvance(title) <= available; });
            }
        } else if (const auto open = std::dynamic_pointer_cast<OpenTextConversation>(text);
                   open && open->profiles().isEmpty()) {
            // Only ids are at hand, so the title stays the conversation's own and just the
            // presence is looked up. The last id that is not the signed-in user's is used; a
            // missing id list counts as empty and gives no icon.
            const std::shared_ptr<Profile> me = Session::currentProfile();
            std::optional<qint64> other;
            for (const qint64 id : open->profileIds().value_or(QList<qint64>{}))
                if (!me || me->modelId() != id)
                    other = id;
            if (other) {
                const ProfileDecorator decorator = ProfileDecorator::withProfileId(*other);
                look.iconName = decorator.statusImageName();
                look.iconToolTip = decorator.statusImageToolTip();
            }
        } else if (const std::shared_ptr<Profile> other = text->profileNotCurrentUser()) {
            // In a conversation with one other person that person's full name replaces the title,
            // grey until they are registered.
            look.title = other->fullName();
            const ProfileDecorator decorator(other);
            look.iconName = decorator.statusImageName();
            look.iconToolTip = decorator.statusImageToolTip();
            look.greyTitle = !other->isRegistered();
        }
    }

    // An open conversation with 3 unread messages shows no badge while the application is in
    // front, and "3" once it is not.
    const bool badge = navigatorShowsUnreadBadge(conversation->isUnread(), active, appActive);
    const auto room = std::dynamic_pointer_cast<ChatRoom>(conversation);
    const bool mention = room && navigatorShowsUnreadBadge(room->hasUnreadMentions(), row.active, appActive);
    const bool missedCall = text && navigatorShowsUnreadBadge(text->hasUnreadMissedCall(), row.active, appActive);
    // The missed call is not passed to this rule: on a hovered row whose only mark is a missed
    // call, the close button takes the phone's place.
    look.closeButton = navigatorShowsCloseButton(row.index.section, hovered, badge, mention);
    if (look.closeButton)
        return look; // the badges make way for the button
    // The marks are laid out from right to left. In a row 200 wide with a badge of 23 the badge
    // begins at 166, the mention at 150 and the phone at 134. Without a badge the first icon
    // begins at 173.
    int badgeX = 0;
    if (badge) {
        look.badgeText = navigatorUnreadBadgeText(conversation->unreadCount());
        const int badgeWidth = navigatorUnreadBadgeWidth(look.badgeText);
        badgeX = navigatorUnreadBadgeX(width, badgeWidth);
        look.badgeRect = QRect(rect.left() + badgeX, badgeY, badgeWidth, kBadgeHeight);
    }
    // `left` is the edge the missed-call icon must end at: the badge's left side or the right
    // margin, then the mention's left side if one shows.
    int left = badge ? badgeX : width - kNavigatorBadgeRightMargin;
    if (mention) {
        const int x = navigatorIconX(width, kIconSize, badge, badgeX);
        look.mentionRect = QRect(rect.left() + x, iconY, kIconSize, kIconSize);
        left = x;
    }
    if (missedCall) {
        const int x = left - kIconSize;
        look.missedCallRect = QRect(rect.left() + x, iconY, kIconSize, kIconSize);
    }
    return look;
}

// One place for the presence or group icon of a conversation and the phone of a meeting.
QRect NavigatorRowDelegate::iconRect(const QRect& rowRect)
{
    return QRect(rowRect.left() + 5, rowRect.top() + (rowRect.height() - kIconSize) / 2, kIconSize, kIconSize);
}

QRect NavigatorRowDelegate::headerTitleRect(const QRect& rect)
{
    return rect.adjusted(6, 0, -6, 0);
}

// The title ends before the leftmost mark. With a row 200 wide starting at 0 and a badge at 166
// the right limit is 162, which leaves 137 for a title starting at 25.
QRect NavigatorRowDelegate::conversationTitleRect(const Look& look, const QRect& rect)
{
    int titleRight = rect.right() - kNavigatorBadgeRightMargin;
    for (const QRect& mark : {look.badgeRect, look.mentionRect, look.missedCallRect})
        if (!mark.isEmpty())
            titleRight = std::min(titleRight, mark.left() - kTitleRightGap);
    // Plain assignment is enough: look() leaves the three marks empty when it shows the button.
    if (look.closeButton)
        titleRight = closeButtonRect(rect).left() - kTitleRightGap;
    return QRect(rect.left() + look.titleX, rect.top(), titleRight - rect.left() - look.titleX, rect.height());
}

QList<NavigatorRowDelegate::Part> NavigatorRowDelegate::automationParts(const NavigatorRow& row, const QRect& rect,
                                                                        bool hovered) const
{
    QList<Part> parts;
    if (row.index.isHeader()) {
        parts.append({QStringLiteral("staticText_sectionTabName_messageTabOnLeftNav"), headerTitleRect(rect)});
        return parts;
    }
    // Nothing listed for a meeting depends on look(), so it is not called.
    if (row.index.section == kNavigatorCallsAndMeetings) {
        if (row.active) // the phone of the meeting whose window is open
            parts.append({QStringLiteral("image_callImage_meetingCell"), iconRect(rect)});
        return parts;
    }
    // `hovered` must be what paint() would work out for this row, or the close button is listed
    // while not painted, or the reverse.
    const Look look = this->look(row, rect, hovered);
    parts.append({QStringLiteral("staticText_messageTabName_messageTabOnLeftNav"), conversationTitleRect(look, rect)});
    if (!look.missedCallRect.isEmpty())
        parts.append({QStringLiteral("image_callIcon_messageTabOnLeftNav"), look.missedCallRect});
    if (look.closeButton)
        parts.append({QStringLiteral("button_hide_messageTabOnLeftNav"), closeButtonRect(rect)});
    if (!look.mentionRect.isEmpty())
        parts.append({QStringLiteral("image_atIcon_roomTab"), look.mentionRect});
    return parts;
}

// Headers and entries share one height, whatever their content.
QSize NavigatorRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(option.rect.width(), kNavigatorRowHeight);
}

void NavigatorRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // An index without a row yields a null pointer, and nothing is painted. The pointer is used
    // only within this call, since setRows() replaces the rows.
    const auto* row = index.data(NavigatorModel::RowRole).value<const NavigatorRow*>();
    if (!row)
        return;
    // The painters below change pen and font freely; this pair keeps those changes from the next
    // row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool hovered = hoveredRow && hoveredRow() == index.row();
    if (row->index.isHeader())
        paintHeader(painter, option.rect, navigatorSectionTitle(row->index.section));
    else if (row->index.section == kNavigatorCallsAndMeetings)
        paintMeeting(painter, option.rect, *row, hovered);
    else
        paintConversation(painter, option.rect, *row, hovered);
    painter->restore();
}

void NavigatorRowDelegate::paintHeader(QPainter* painter, const QRect& rect, const QString& title) const
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, KivoColors::navigatorHeaderTopColor());
    gradient.setColorAt(1, KivoColors::navigatorHeaderBottomColor());
    painter->fillRect(rect, gradient);
    painter->setFont(KivoFonts::helveticaNeueMedium(12));
    painter->setPen(KivoColors::rosterGrayDisabledTextColor());
    painter->drawText(headerTitleRect(rect), Qt::AlignVCenter | Qt::AlignLeft, title);
}

// Leaves its own pen and font on the painter, so callers set theirs again before drawing more
// text.
void NavigatorRowDelegate::paintBadge(QPainter* painter, const QRect& rect, const QString& text) const
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), 7, 7);
    painter->fillPath(path, KivoColors::unreadCountBadgeColor());
    painter->setPen(Qt::white);
    painter->setFont(KivoFonts::font(QStringLiteral("Helvetica"), KivoFonts::Weight::Bold, 11));
    painter->drawText(rect, Qt::AlignCenter, text);
}

void NavigatorRowDelegate::paintConversation(QPainter* painter, const QRect& rect, const NavigatorRow& row,
                                             bool hovered) const
{
    const Look look = this->look(row, rect, hovered);
    const auto conversation = std::dynamic_pointer_cast<AbstractTextConversation>(row.object);
    // The same test as in look(), repeated because Look does not carry the result.
    const bool highlighted = row.active || (conversation && isActiveConversation && isActiveConversation(conversation));
    paintBackground(painter, rect, highlighted, hovered);
    if (!look.iconName.isEmpty())
        // The group's figures turn white on the open row like its title; presence keeps its colours.
        paintImage(painter, iconRect(rect), look.iconName,
                   highlighted && look.iconName == QLatin1String("group_list_icon"));
    painter->setFont(rowFont());
    // White comes before grey: on the gradient an unregistered person's title is white too.
    painter->setPen(highlighted          ? QColor(Qt::white)
                        : look.greyTitle ? KivoColors::commonGrayTextColor()
                                         : QColor(Qt::black));
    const QRect titleRect = conversationTitleRect(look, rect);
    // The metrics are taken after setFont(), so the text is cut for the font it is drawn in.
    painter->drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
                      painter->fontMetrics().elidedText(look.title, Qt::ElideRight, titleRect.width()));
    if (!look.badgeText.isEmpty())
        paintBadge(painter, look.badgeRect, look.badgeText);
    if (!look.mentionRect.isEmpty()) {
        painter->setPen(highlighted ? QColor(Qt::white) : KivoColors::kivoMentionMeColor());
        painter->setFont(KivoFonts::helveticaNeueBold(13));
        painter->drawText(look.mentionRect, Qt::AlignCenter, QStringLiteral("@"));
    }
    if (!look.missedCallRect.isEmpty())
        paintImage(painter, look.missedCallRect, callIndicatorName(highlighted));
    if (look.closeButton) {
        // Darker while the pointer is on it.
        const QRect button = closeButtonRect(rect);
        // The pointer and the row rectangle are both in the view's coordinates and compare
        // directly. Without the hook the plain picture is used.
        const bool pointed = pointer && button.contains(pointer());
        paintImage(painter, button,
                   pointed ? QStringLiteral("button-tab-close-selected") : QStringLiteral("button-tab-close"));
    }
}

void NavigatorRowDelegate::paintMeeting(QPainter* painter, const QRect& rect, const NavigatorRow& row,
                                        bool hovered) const
{
    const Look look = this->look(row, rect, hovered);
    // Two separate marks: `highlighted` (the selected meeting) sets the colours, `active` only
    // adds the phone, so a meeting can show the phone on white.
    paintBackground(painter, rect, row.highlighted, hovered);
    const QRect join = joinButtonRect(rect);
    if (row.active) // the phone of the meeting whose window is open
        paintImage(painter, iconRect(rect), callIndicatorName(row.highlighted));
    // In a row 200 wide the title ends at 146 without a badge and at 119 with one.
    const int titleRight = (look.badgeRect.isEmpty() ? join.left() : look.badgeRect.left()) - kTitleRightGap;
    painter->setFont(rowFont());
    painter->setPen(row.highlighted ? QColor(Qt::white) : QColor(Qt::black));
    const QRect titleRect(rect.left() + look.titleX, rect.top(), titleRight - rect.left() - look.titleX, rect.height());
    painter->drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
                      painter->fontMetrics().elidedText(look.title, Qt::ElideRight, titleRect.width()));
    if (!look.badgeText.isEmpty())
        paintBadge(painter, look.badgeRect, look.badgeText);
    QPainterPath path;
    path.addRoundedRect(QRectF(join), 4, 4);
    painter->fillPath(path, KivoColors::blueHoverButtonColor());
    painter->setPen(Qt::white);
    painter->setFont(KivoFonts::helveticaNeueMedium(11));
    painter->drawText(join, Qt::AlignCenter, applicationString("Join"));
}

} // namespace kivo
