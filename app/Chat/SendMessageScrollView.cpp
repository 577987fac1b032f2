/*
 * Holds one background image for the whole process, stretches it to the widget's size on each
 * paint and lays the entry view over it. The static helpers get their bounds and image as
 * arguments, so they can paint without a widget; paintEvent joins them with the shared image.
 * setDocumentView swaps the single entry in the layout and clears the entry's own fill, without
 * which the field would be hidden.
 */
#include "app/Chat/SendMessageScrollView.h"

#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/StretchableImage.h"

#include <QAbstractScrollArea>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>

namespace kivo {

SendMessageScrollView::SendMessageScrollView(QWidget* parent) : QWidget(parent)
{
    // The left margin comes to 4 + 5 = 9, measured from the widget's edge and not from the painted
    // field.
    auto* layout = new QHBoxLayout(this);
    // The text starts inside the field's rounded edge and stops short of its right cap.
    layout->setContentsMargins(static_cast<int>(kBackgroundLeftInset) + 5, 3, 8, 3);
    layout->setSpacing(0);
}

const QImage& SendMessageScrollView::backgroundImage()
{
    static const QImage image = [] {
        const QPixmap found = applicationImage(QStringLiteral("text_entry_field"));
        if (!found.isNull())
            return found.toImage();
        // Drawn here when the application has no such image: a white field with a light grey
        // rounded edge, at twice the resolution for sharp edges on scaled screens.
        QImage drawn(48, 48, QImage::Format_ARGB32_Premultiplied);
        // 48 pixels at a ratio of 2 make 24 × 24 points, so the coordinates below are in points.
        drawn.setDevicePixelRatio(2);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(KivoColors::kivoLightGrayColor(), 1));
        painter.setBrush(Qt::white);
        // The one-point pen is centred on the outline, so it covers 0 to 1 and 23 to 24 and
        // nothing is cut off.
        painter.drawRoundedRect(QRectF(0.5, 0.5, 23, 23), 4.5, 4.5);
        return drawn;
    }();
    return image;
}

QRectF SendMessageScrollView::backgroundRect(const QRectF& bounds)
{
    return bounds.adjusted(kBackgroundLeftInset, 0, 0, 0);
}

void SendMessageScrollView::drawBackground(QPainter& painter, const QRectF& bounds, const QImage& image)
{
    const QRectF target = backgroundRect(bounds);
    const QImage stretched = StretchableImage::stretchableImageWithSize(image, target.size(), kBackgroundInsets);
    if (stretched.isNull())
        return;
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1);
    painter.drawImage(target.topLeft(), stretched);
    painter.restore();
}

void SendMessageScrollView::setDocumentView(QWidget* view)
{
    if (m_documentView == view)
        return;
    // Deletion waits for the event loop, so a handler of the old view that led here can still
    // return into it.
    if (m_documentView) {
        layout()->removeWidget(m_documentView);
        m_documentView->deleteLater();
    }
    m_documentView = view;
    if (!view)
        return;
    // The field is the entry's background.
    if (auto* frame = qobject_cast<QFrame*>(view))
        frame->setFrameShape(QFrame::NoFrame);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(view)) {
        area->viewport()->setAutoFillBackground(false);
        QPalette palette = area->viewport()->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        area->viewport()->setPalette(palette);
    }
    view->setAutoFillBackground(false);
    layout()->addWidget(view);
}

void SendMessageScrollView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    drawBackground(painter, rect(), backgroundImage());
    QWidget::paintEvent(event);
}

} // namespace kivo
