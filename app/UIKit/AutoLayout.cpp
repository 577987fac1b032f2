/*
 * Lays a view into its parent through the parent's layout, creating that layout on first use.
 */
#include "app/UIKit/AutoLayout.h"

#include <QGridLayout>
#include <QWidget>

namespace kivo {

void insertAndConstraintSubview(QWidget* parent, QWidget* subview)
{
    if (!parent || !subview || parent == subview)
        return;
    QLayout* layout = parent->layout();
    if (!layout) {
        auto* grid = new QGridLayout(parent);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        layout = grid;
    }
    // A grid the parent already had is treated alike: cell (0, 0), whatever lies there.
    if (auto* grid = qobject_cast<QGridLayout*>(layout))
        grid->addWidget(subview, 0, 0);
    else
        layout->addWidget(subview);
}

} // namespace kivo
