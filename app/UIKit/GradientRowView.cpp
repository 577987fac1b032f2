/*
 * Overrides painting with an empty handler, so selection changes only a flag.
 */
#include "app/UIKit/GradientRowView.h"

namespace kivo {

GradientRowView::GradientRowView(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(false);
}

void GradientRowView::paintEvent(QPaintEvent*) { }

} // namespace kivo
