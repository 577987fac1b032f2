/*
 * Picks a cell's background from two sets of colours by its highlighted flag. setHighlighted()
 * recolours the text at once, whereas the background colours are read only when paintEvent() runs,
 * so new ones show at the next repaint.
 */
#include "app/UIKit/GradientCellView.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

namespace kivo {

GradientCellView::GradientCellView(QWidget* parent) : QWidget(parent)
{
    setupGradientCellView();
}

void GradientCellView::setupGradientCellView()
{
    m_highlightedStartingColor = QColor(102, 173, 227);
    m_highlightedEndingColor = QColor(63, 142, 214);
}

// There is no early return for an unchanged state, so calling this again applies text colours or a
// text field set since the last call.
void GradientCellView::setHighlighted(bool highlighted)
{
    if (m_textField) {
        QColor color = highlighted ? m_highlightedTextFieldColor : m_textFieldColor;
        if (!color.isValid())
            color = highlighted ? QColor(Qt::white) : QColor(Qt::black);
        QPalette palette = m_textField->palette();
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::Text, color);
        m_textField->setPalette(palette);
    }
    m_highlighted = highlighted;
}

void GradientCellView::paintEvent(QPaintEvent* event)
{
    const QColor& starting = m_highlighted ? m_highlightedStartingColor : m_backgroundStartingColor;
    const QColor& ending = m_highlighted ? m_highlightedEndingColor : m_backgroundEndingColor;
    const QColor& flat = m_highlighted ? m_highlightedColor : m_backgroundColor;
    QPainter painter(this);
    // A single valid gradient colour is not enough: the cell then falls back to the flat colour.
    if (starting.isValid() && ending.isValid()) {
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, starting);
        gradient.setColorAt(1, ending);
        painter.fillRect(rect(), gradient);
    } else if (flat.isValid()) {
        painter.fillRect(event->rect(), flat);
    }
}

} // namespace kivo
