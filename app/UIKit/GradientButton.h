#pragma once

// The large call buttons of the join and calling views: a rounded rectangle (the bounds inset by
// one pixel, corner radius 2) filled with a vertical gradient and outlined in a frame colour, a
// resting pair and a pressed pair (ButtonGradients), and a title in a resting and a pressed colour
// (black and black until set up). The gradient runs from its first stop at the top to its last at
// the bottom. Without gradients nothing is filled; without a frame colour nothing is outlined.
// Main thread only.

#include "app/UIKit/Button.h"

#include <QColor>
#include <QFont>
#include <QGradientStops>

#include <optional>

namespace kivo {

class GradientButton : public Button {
    Q_OBJECT

public:
    explicit GradientButton(QWidget* parent = nullptr);

    QGradientStops buttonUpGradient() const { return m_buttonUpGradient; }
    QGradientStops buttonDownGradient() const { return m_buttonDownGradient; }
    QColor frameUpColor() const { return m_frameUpColor; }
    QColor frameDownColor() const { return m_frameDownColor; }
    QColor titleUpColor() const { return m_titleUpColor; }
    QColor titleDownColor() const { return m_titleDownColor; }

    void setupWithColor(const QColor& frameUpColor, const QColor& frameDownColor, const QGradientStops& gradient,
                        const QGradientStops& downGradient);
    // The title in `font` (the button's own without one), `upColor` at rest and `downColor` while
    // pressed.
    void setupTitle(const QString& title, const std::optional<QFont>& font, const QColor& upColor,
                    const QColor& downColor);
    // Black at rest, the dark grey while pressed.
    void setupTitle(const QString& title, const std::optional<QFont>& font);
    // The system font of `size`, black and dark grey.
    void setupTitle(const QString& title, double size);
    void setupTitle(const QString& title);

protected:
    void drawButton(QPainter& painter) override;

private:
    QGradientStops m_buttonUpGradient;
    QGradientStops m_buttonDownGradient;
    QColor m_frameUpColor;
    QColor m_frameDownColor;
    QColor m_titleUpColor = Qt::black;
    QColor m_titleDownColor = Qt::black;
};

} // namespace kivo
