/*
 * Draws the status of an email address at the right edge of a table cell and reacts to clicks on
 * its resend link. attributedStatusValue() turns the status into coloured pieces of text, which
 * paint() measures and draws one after another. Clicks are tested in editorEvent() against a strip
 * of fixed width, not against the measured text, and are reported to m_delegate with the row.
 */
#include "app/Preferences/EmailStatusCell.h"

#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace kivo {

namespace {

constexpr int kRightInset = 2;
constexpr int kLinkWidth = 90;

} // namespace

EmailStatusCell::EmailStatusCell(QObject* parent) : QStyledItemDelegate(parent) { }

QFont EmailStatusCell::statusFont()
{
    return KivoFonts::systemFont(13);
}

// Selection changes only the plain text from black to white; the link and saving colours stay. An
// unknown status gives an empty list, for which paint() draws just the background.
QList<EmailStatusCell::Run> EmailStatusCell::attributedStatusValue(int status, bool highlighted)
{
    const QColor text = highlighted ? QColor(Qt::white) : QColor(Qt::black);
    switch (status) {
    case Primary: return {{applicationString("Primary"), text}};
    case Pending:
        return {{applicationString("Pending - "), text},
                {applicationString("Resend Email"), KivoColors::emailStatusLinkColor(), true}};
    case Saving: return {{applicationString("Saving"), KivoColors::emailStatusSavingColor()}};
    default: return {};
    }
}

// Aligns to the right: bounds at x 100 and 200 wide with text 60 wide give x 238, so the text ends
// at 298, 2 short of the edge. Text wider than the cell starts left of it.
QRect EmailStatusCell::statusLabelRectForBounds(const QRect& bounds, const QSize& textSize)
{
    return QRect(bounds.x() + bounds.width() - textSize.width() - kRightInset, bounds.y(), textSize.width(),
                 textSize.height());
}

// With the same bounds the strip starts at x 210 and takes the cell's full height.
QRect EmailStatusCell::linkButtonRectForBounds(const QRect& bounds)
{
    return QRect(bounds.x() + bounds.width() - kLinkWidth, bounds.y(), kLinkWidth, bounds.height());
}

void EmailStatusCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The row's background and selection as the table draws them, without a text of its own.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    // The base class fills the option again from the index it is given. An invalid index has no
    // text to offer, so the cleared text stays empty; the real index would bring it back.
    QStyledItemDelegate::paint(painter, background, QModelIndex());

    const bool highlighted = option.state.testFlag(QStyle::State_Selected);
    const QList<Run> runs = attributedStatusValue(index.data(EmailStatusRole).toInt(), highlighted);
    if (runs.isEmpty())
        return;
    QFont underlined = statusFont();
    underlined.setUnderline(true);
    const QFontMetrics metrics(statusFont());
    const QFontMetrics underlinedMetrics(underlined);
    int width = 0;
    // Each piece is measured with the metrics it is drawn with, so the sum matches the steps of x
    // below.
    for (const Run& run : runs)
        width += (run.underline ? underlinedMetrics : metrics).horizontalAdvance(run.text);
    // Centred in the row's height, as a one-line text cell is.
    QRect bounds = option.rect;
    // In a row 30 high with a font 16 high the top moves down by 7. Only the top and the right
    // edge matter to the label.
    bounds.setTop(bounds.top() + (bounds.height() - metrics.height()) / 2);
    const QRect label = statusLabelRectForBounds(bounds, QSize(width, metrics.height()));
    painter->save();
    int x = label.x();
    for (const Run& run : runs) {
        painter->setFont(run.underline ? underlined : statusFont());
        painter->setPen(run.color);
        // Drawing at a point places the baseline there, hence the added ascent.
        painter->drawText(QPoint(x, label.y() + metrics.ascent()), run.text);
        x += (run.underline ? underlinedMetrics : metrics).horizontalAdvance(run.text);
    }
    painter->restore();
}

bool EmailStatusCell::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonRelease && index.data(EmailStatusRole).toInt() == Pending) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton
            && linkButtonRectForBounds(option.rect).contains(mouse->position().toPoint())) {
            if (m_delegate)
                m_delegate->userClickedResendEmailButtonInRow(index.row());
            // The release counts as handled even when no delegate is set, so the base class does
            // not see it.
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace kivo
