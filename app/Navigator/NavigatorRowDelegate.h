#pragma once

// Paints the navigator's rows: section headers on their grey-blue gradient; conversation, room and
// search rows (white, the blue hover colour under the pointer, the blue selection gradient with a
// white title when open) with their presence or group icon, title, unread badge, mention and
// missed-call icons and the hover close button; meeting rows with their summary, the phone icon of
// the meeting window's meeting, the count "1" of a badgeable meeting and the Join button. The
// buttons are painted, and found again by position (closeButtonRect, joinButtonRect) for clicks.
// The pictures (group, close button in its two states, phone on white and on the open row's blue)
// are the application's images "group_list_icon", "button-tab-close", "button-tab-close-selected",
// "call_indicator" and "call_indicator_selected".
// The parts a row shows are named for automated tests by automationParts, with their places.
//
// What a row shows is worked out by look() from the row, the pointer and the application's state,
// so the painter and the clicks agree. Main thread only; owned by the navigator's view. Logs
// nothing.

#include "app/Navigator/NavigatorModel.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>

namespace kivo {

class NavigatorRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kIconSize = 16;
    static constexpr int kCloseButtonSize = 14;
    static constexpr int kJoinButtonWidth = 44;
    static constexpr int kJoinButtonHeight = 18;
    static constexpr int kBadgeHeight = 16;

    // What one conversation or meeting row shows.
    struct Look {
        QString title;
        bool greyTitle = false;
        QString iconName; // a presence image, "group_list_icon", or empty
        QString iconToolTip;
        int titleX = 6;
        QString badgeText; // empty: no unread badge
        QRect badgeRect;
        QRect mentionRect; // empty: no mention icon
        QRect missedCallRect;
        bool closeButton = false;
        bool hovered = false;
    };

    explicit NavigatorRowDelegate(QObject* parent = nullptr);

    std::function<bool()> applicationIsActive;
    std::function<int()> hoveredRow;
    // The pointer in the view's coordinates (outside: a point no row holds).
    std::function<QPoint()> pointer;
    // Whether the object is the navigator's active conversation.
    std::function<bool(const ModelPtr&)> isActiveConversation;
    // Whether a title fits the width in the row font (for group titles).
    Look look(const NavigatorRow& row, const QRect& rect, bool hovered) const;

    static QRect closeButtonRect(const QRect& rowRect);
    static QRect joinButtonRect(const QRect& rowRect);

    // A part of a row by its automation identifier, and its place in the view.
    struct Part {
        QString identifier;
        QRect rect;
    };
    // The parts the row shows: a header's title; a conversation's title, missed-call icon, close
    // button and mention icon; a meeting's phone icon.
    QList<Part> automationParts(const NavigatorRow& row, const QRect& rect, bool hovered) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    static QRect conversationTitleRect(const Look& look, const QRect& rect);
    static QRect headerTitleRect(const QRect& rect);
    static QRect iconRect(const QRect& rowRect);
    void paintHeader(QPainter* painter, const QRect& rect, const QString& title) const;
    void paintConversation(QPainter* painter, const QRect& rect, const NavigatorRow& row, bool hovered) const;
    void paintMeeting(QPainter* painter, const QRect& rect, const NavigatorRow& row, bool hovered) const;
    void paintBadge(QPainter* painter, const QRect& rect, const QString& text) const;
};

} // namespace kivo
