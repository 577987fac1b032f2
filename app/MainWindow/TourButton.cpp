#include "app/MainWindow/TourButton.h"

namespace kivo {

// The hover button already follows the pointer from the moment it is shown.
TourButton::TourButton(QWidget* parent) : HoverButton(parent) { }

} // namespace kivo
