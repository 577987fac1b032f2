/*
 * Paints a rounded panel and presents it to assistive technology as a list. Selection is carried
 * by dynamic properties: reading it scans the children's "highlighted" flags, while setting it
 * only writes a property on the window, so a set does not by itself change what the next read
 * returns.
 */
#include "app/UIKit/RoundedCornersView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>
#include <QVariant>

namespace kivo {
namespace {

// Returning null lets Qt go on to other factories; the widget check makes the static_cast valid.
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
    // The static initialiser runs once per process, so further panels do not install the factory
    // again.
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

QList<QWidget*> RoundedCornersView::selectedChildren() const
{
    QList<QWidget*> selected;
    // Direct children only: a highlighted widget nested inside a row is not counted as a row.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->property("highlighted").toBool())
            selected.append(child);
    return selected;
}

void RoundedCornersView::setSelectedChildren(const QList<QWidget*>& children)
{
    window()->setProperty("selectedView", QVariant::fromValue(children));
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
