/*
 * Constructs a plain Button whose row number starts at 0.
 */
#include "app/UIKit/TableButton.h"

namespace kivo {

TableButton::TableButton(QWidget* parent) : Button(parent) { }

} // namespace kivo
