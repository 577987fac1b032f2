#pragma once

// The digit filter of numeric entry fields: a typed value stripped down to the digits 0 to 9, with
// one beep when anything had to be taken out. The beeper is injectable; by default it is the
// desktop's beep. Main thread only (the desktop's beep needs the application).

#include <QString>

#include <functional>

namespace kivo {

// The desktop's beep.
void systemBeep();

// `text` without every code unit outside "0" to "9"; `beep` runs once when at least one was taken out.
QString numericalStringFromString(const QString& text, const std::function<void()>& beep = systemBeep);

} // namespace kivo
