/*
 * Measures and paints a label. frameFromLine() holds the layout sums, labelFrame() takes its size
 * from them, and paintEvent() places image and text by the same margins, so the two must change
 * together. The setters repaint without resizing; a new size is up to the owner.
 */
#include "app/ScreenSharing/LabelView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace kivo {

LabelView::LabelView(const QString& message, const QImage& image, const QPointF& center, const LabelStyle& style,
                     QWidget* parent)
    : QWidget(parent), m_message(message), m_image(image), m_center(center), m_style(style)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(labelFrame().size().toSize());
}

void LabelView::setMessage(const QString& message)
{
    m_message = message;
    update();
}

void LabelView::setImage(const QImage& image)
{
    m_image = image;
    update();
}

QRectF LabelView::textBounds() const
{
    if (m_message.isEmpty())
        return {};
    // The rectangle is relative to the baseline's start, so its top is normally negative;
    // paintEvent() relies on that offset.
    return QFontMetricsF(m_style.font).tightBoundingRect(m_message);
}

QRectF LabelView::frameFromLine(bool includeImage) const
{
    const qreal m = m_style.margin;
    const QRectF text = textBounds();
    qreal w = text.width();
    qreal h = text.height();
    if (includeImage && !m_image.isNull()) {
        const QSizeF image = m_image.deviceIndependentSize();
        w += image.width() + m;
        if (image.height() > h)
            h = image.height();
    }
    // With margin 4, a 60 by 9 text and a 16 by 16 image give 80 by 16 inside and 88 by 24
    // outside.
    const QSizeF size(w + 2 * m, h + 2 * m);
    return QRectF(m_center - QPointF(size.width() / 2, size.height() / 2), size);
}

QRectF LabelView::labelFrame() const
{
    return QRectF(QPointF(0, 0), frameFromLine(true).size());
}

void LabelView::paintEvent(QPaintEvent*)
{
    // Only a null message skips the box; an empty, non-null one still gets it.
    if (m_message.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF box = labelFrame();
    QPainterPath rounded;
    rounded.addRoundedRect(box, m_style.cornerRadius, m_style.cornerRadius);
    painter.fillPath(rounded, m_style.background);

    const qreal m = m_style.margin;
    const QRectF text = textBounds();
    QPointF textTopLeft(m, m);
    if (!m_image.isNull()) {
        const QSizeF image = m_image.deviceIndependentSize();
        // The image sits on the bottom margin, the text is centred in height after it.
        painter.drawImage(QRectF(QPointF(m, box.height() - m - image.height()), image), m_image);
        textTopLeft = QPointF(m + image.width() + m, (box.height() - text.height()) / 2);
    }
    painter.setFont(m_style.font);
    painter.setPen(m_style.fontColor);
    // drawText() wants the baseline, so the ink's offset is taken off: a top of -9 moves the
    // baseline 9 down and puts the ink's corner at textTopLeft.
    painter.drawText(textTopLeft - text.topLeft(), m_message);
}

} // namespace kivo
