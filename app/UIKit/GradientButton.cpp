/*
 * Paints a button from two sets of colours, one at rest and one while pressed. setupWithColor()
 * stores the gradients and frames that drawButton() chooses between on each paint, while the
 * setupTitle() overloads hand both title looks to the base button. drawButton() fills and outlines
 * the shape first and then has the base draw the image and title over it.
 */
#include "app/UIKit/GradientButton.h"

#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace kivo {

GradientButton::GradientButton(QWidget* parent) : Button(parent)
{
    setBezelStyle(BezelStyle::Inline);
}

void GradientButton::setupWithColor(const QColor& frameUpColor, const QColor& frameDownColor,
                                    const QGradientStops& gradient, const QGradientStops& downGradient)
{
    m_frameUpColor = frameUpColor;
    m_frameDownColor = frameDownColor;
    m_buttonUpGradient = gradient;
    m_buttonDownGradient = downGradient;
    updateGeometry();
    update();
}

// The other overloads all end here, passing their own colours, so calling a shorter one replaces
// title colours set earlier.
void GradientButton::setupTitle(const QString& title, const std::optional<QFont>& font, const QColor& upColor,
                                const QColor& downColor)
{
    if (font)
        setFont(*font);
    m_titleUpColor = upColor;
    m_titleDownColor = downColor;
    setTitle(title);
    // Both looks start from the same attributed title and differ only in colour.
    ButtonTitle look = attributedTitle();
    look.color = m_titleUpColor;
    setAttributedTitle(look);
    look.color = m_titleDownColor;
    setAttributedAlternateTitle(look);
    updateGeometry();
    update();
}

void GradientButton::setupTitle(const QString& title, const std::optional<QFont>& font)
{
    setupTitle(title, font, Qt::black, KivoColors::navigationTintColor());
}

void GradientButton::setupTitle(const QString& title, double size)
{
    setupTitle(title, KivoFonts::systemFont(size));
}

void GradientButton::setupTitle(const QString& title)
{
    setupTitle(title, std::nullopt);
}

void GradientButton::drawButton(QPainter& painter)
{
    // The shape and its gradient stand in for the bezel.
    const QRectF shape = QRectF(rect()).adjusted(1.0, 1.0, -1.0, -1.0);
    // A 100 by 30 button gives a shape from (1, 1) to (99, 29); the outline, centred on that edge,
    // reaches half a pixel further out and still fits inside the widget.
    QPainterPath path;
    path.addRoundedRect(shape, 2.0, 2.0);
    const bool pressed = isHighlighted();
    const QGradientStops& stops = pressed ? m_buttonDownGradient : m_buttonUpGradient;
    const QColor& frame = pressed ? m_frameDownColor : m_frameUpColor;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!stops.isEmpty()) {
        QLinearGradient gradient(shape.topLeft(), shape.bottomLeft());
        gradient.setStops(stops);
        painter.fillPath(path, gradient);
    }
    if (frame.isValid()) {
        painter.setPen(QPen(frame, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    // Puts back the pen, brush and render hint, so the title is drawn with the painter as it was
    // handed in.
    painter.restore();
    drawImageAndTitle(painter);
}

} // namespace kivo
