/*
 * Keeps a row's look and its accessible state tied to one highlighted flag. setHighlighted()
 * switches the labels' colour roles and asks for a repaint, and paintEvent() fills the background.
 * The accessible interface reads the same flag whenever it is queried, so it holds no copy to
 * update.
 */
#include "app/UIKit/HighlightingView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>

namespace kivo {
namespace {

class AccessibleRow : public QAccessibleWidget {
public:
    explicit AccessibleRow(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Grouping) { }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        // The cast holds because accessibleRow() makes this interface only when asked for the
        // HighlightingView class name.
        state.selected = static_cast<HighlightingView*>(widget())->isHighlighted();
        return state;
    }
};

QAccessibleInterface* accessibleRow(const QString& className, QObject* object)
{
    if (className == QLatin1String(HighlightingView::staticMetaObject.className()) && object && object->isWidgetType())
        return new AccessibleRow(static_cast<QWidget*>(object));
    // Null tells Qt that this factory does not handle the class, so it goes on looking elsewhere.
    return nullptr;
}

} // namespace

HighlightingView::HighlightingView(QWidget* parent) : QWidget(parent)
{
    // A function static, so the factory is installed once, with the first row created.
    static const bool installed = (QAccessible::installFactory(accessibleRow), true);
    Q_UNUSED(installed);
}

void HighlightingView::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    // The text draws for the background it now stands on.
    for (QObject* child : children())
        if (auto* label = qobject_cast<QLabel*>(child))
            label->setForegroundRole(highlighted ? QPalette::HighlightedText : QPalette::WindowText);
    update();
}

void HighlightingView::paintEvent(QPaintEvent* event)
{
    if (!m_highlighted)
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(event->rect(), palette().color(QPalette::Highlight));
}

} // namespace kivo
