#pragma once

#include <QString>

namespace kivo {

// The text's integer value: leading white space skipped, an optional sign, then the leading
// digits as a signed 64-bit number (held at the limits on overflow); 0 without digits.
// "25x" gives 25, " -7" gives -7, "x" gives 0.
qint64 integerValue(const QString& text);

} // namespace kivo
