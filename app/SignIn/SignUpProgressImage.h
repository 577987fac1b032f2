#pragma once

// The step indicator of the sign-up: three dots on a line, the current step's dot in blue. Step 0
// is the create-account view, 1 the verify step ("reg_progress01"), 2 the invite step
// ("reg_progress02"). Drawn at twice the size for sharp screens. Main thread only.

#include <QPixmap>

namespace kivo {

QPixmap signUpProgressImage(int step);

} // namespace kivo
