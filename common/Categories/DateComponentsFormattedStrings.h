#pragma once

// Month and 12-hour time texts of date components.

#include <QString>
#include <QtGlobal>

#include <limits>

namespace kivo {

// The parts of a date as separate numbers; a part that was not set holds kUndefinedDateComponent.
struct DateComponents {
    static constexpr qint64 kUndefinedDateComponent = std::numeric_limits<qint64>::max();

    qint64 year = kUndefinedDateComponent;
    qint64 month = kUndefinedDateComponent;
    qint64 day = kUndefinedDateComponent;
    qint64 hour = kUndefinedDateComponent;
    qint64 minute = kUndefinedDateComponent;
    qint64 second = kUndefinedDateComponent;
};

// "JAN" to "DEC" (translated) for months 1 to 12; a null text for any other month.
QString monthString(const DateComponents& components);

// "h:mm AM" / "h:mm PM" on the 12-hour clock: hour 0 is 12 AM, hour 12 is 12 PM.
QString timeString(const DateComponents& components);

} // namespace kivo
