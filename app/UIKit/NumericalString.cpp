/*
 * Filters typed text down to digits and detects removals by comparing lengths; an empty beep
 * function keeps the filter silent.
 */
#include "app/UIKit/NumericalString.h"

#include "common/Categories/StringUtilityMethods.h"

#include <QApplication>

namespace kivo {

void systemBeep()
{
    QApplication::beep();
}

QString numericalStringFromString(const QString& text, const std::function<void()>& beep)
{
    const QString digits = stringWithNumericChars(text);
    if (digits.size() == text.size())
        return text;
    if (beep)
        beep();
    return digits;
}

} // namespace kivo
