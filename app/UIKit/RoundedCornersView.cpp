#include "app/UIKit/RoundedCornersView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

namespace kivo {
namespace {

QAccessibleInterface* accessibleList(const QString& className, QObject* object)
{
    if (className == QLatin1String(RoundedCornersView::staticMetaObject.className()) && object
        && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::List);
    return nullptr;
}

} // namespace

RoundedCornersView::RoundedCornersView(QWidget* parent) : QWidget(parent)
{
    static const bool installed = (QAccessible::installFactory(accessibleList), true);
    Q_UNUSED(installed);
}

void RoundedCornersView::setRcvCornerRadius(qreal radius)
{
    if (radius == m_cornerRadius)
        return;
    m_cornerRadius = radius;
    update();
}

void RoundedCornersView::paintEvent(QPaintEvent*)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, palette().color(QPalette::Window));
}

} // namespace kivo
