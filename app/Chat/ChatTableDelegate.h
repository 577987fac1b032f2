#pragma once

// Paints the rows of the chat table from its controller: message bubbles with their tail, text
// (with the selection in the focused or unfocused colour, and the rounded shape behind mentions
// of the signed-in user), preview, sender and date labels, the typing row; date separators
// between two thin lines; search-hit headers with their jump button. Row heights come from the
// controller's cache. No widget is made per row.
//
// Main thread only; owned by the table. Logs nothing.

#include <QStyledItemDelegate>

class QTextDocument;

namespace kivo {

class ChatTableViewController;
struct ChatFontMetrics;

class ChatTableDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    ChatTableDelegate(ChatTableViewController& controller, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The day's label in a date separator row of `rowRect`: centred, on whole points; the row's two
    // lines stop 6 short of it and 22 from the row's sides.
    static QRectF dayLabelRect(const QRectF& rowRect, const QString& text, const ChatFontMetrics& fonts);
    // The jump button's frame in a search-hit header row of `rowRect`.
    static QRectF jumpButtonRect(const QRectF& rowRect);
    // The rounded shapes painted behind each run of the document marked as addressing the
    // signed-in user (one per line it covers), in document coordinates.
    static QList<QRectF> mentionMeShapes(const QTextDocument& document);

private:
    void paintMessage(QPainter* painter, const QStyleOptionViewItem& option, int row) const;
    void paintDay(QPainter* painter, const QRectF& rect, int row) const;
    void paintSearchHeader(QPainter* painter, const QRectF& rect, int row) const;

    ChatTableViewController& m_controller;
};

} // namespace kivo
