#pragma once

// Pinning a view to its parent: the subview fills the parent edge to edge and follows its size.
// Main thread only.

class QWidget;

namespace kivo {

// Makes `subview` a child of `parent` that fills it. A parent without a layout gets a grid layout
// without margins or spacing, in whose one cell every view inserted this way lies (on top of the
// ones before); a parent with a layout of its own gets the subview added to that layout. Null
// arguments are ignored.
void insertAndConstraintSubview(QWidget* parent, QWidget* subview);

} // namespace kivo
