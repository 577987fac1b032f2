#pragma once

// Moves the keyboard focus only where it can go: gives `view` the focus within its window when the
// view takes focus at all (an enabled widget whose focus policy is not NoFocus) and answers whether
// it now is the window's focus widget; otherwise answers false and leaves the focus where it was.
// Main thread only.

class QWidget;

namespace kivo {

bool makeFirstResponderIfPossible(QWidget* view);

} // namespace kivo
