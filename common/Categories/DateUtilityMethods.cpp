/*
 * Formats dates for display after converting them to local time, with the names taken from the
 * default QLocale. The relative texts all rest on daysDifference, which counts from `now` to the
 * date, so -1 is yesterday and 1 is tomorrow. `now` is a parameter throughout, so a caller can
 * format many dates against one moment.
 */
#include "common/Categories/DateUtilityMethods.h"

#include <QCoreApplication>
#include <QLocale>

namespace kivo {
namespace {

const char* const kContext = "KivoCommon";

// The medium date style: abbreviated month name, day and full year.
QString mediumDate(const QDate& date)
{
    // The order of the parts is fixed by this pattern; only the month name follows the locale.
    return QLocale().toString(date, QStringLiteral("MMM d, yyyy"));
}

QString shortTime(const QDateTime& date)
{
    return QLocale().toString(date.toLocalTime().time(), QLocale::ShortFormat);
}

// The medium date, or the relative name of the day when it is yesterday, today or tomorrow.
QString relativeMediumDate(const QDateTime& date, const QDateTime& now)
{
    switch (daysDifference(now, date)) {
    case -1: return QCoreApplication::translate(kContext, "Yesterday");
    case 0: return QCoreApplication::translate(kContext, "Today");
    case 1: return QCoreApplication::translate(kContext, "Tomorrow");
    default: return mediumDate(date.toLocalTime().date());
    }
}

} // namespace

qint64 daysDifference(const QDateTime& date, const QDateTime& other)
{
    // Dates are compared without their times: from 23:50 to 00:10 the next morning is 1 day,
    // though only 20 minutes pass.
    return date.toLocalTime().date().daysTo(other.toLocalTime().date());
}

QString dayOfWeekDateString(const QDateTime& date)
{
    return QLocale().toString(date.toLocalTime(), QStringLiteral("ddd, MMM d"));
}

QString timeString(const QDateTime& date)
{
    return shortTime(date);
}

QString stringShortRelativeDateWithTime(const QDateTime& date, const QDateTime& now)
{
    // The joining pattern is itself translated, so a language can reorder the date and the time.
    return QCoreApplication::translate(kContext, "%1, %2").arg(relativeMediumDate(date, now), shortTime(date));
}

QString stringShortRelativeDate(const QDateTime& date, const QDateTime& now)
{
    // Today is handled first, so the "Today" of relativeMediumDate does not appear in this form.
    if (daysDifference(now, date) == 0)
        return shortTime(date);
    return relativeMediumDate(date, now);
}

QString stringShorterRelativeDate(const QDateTime& date, const QDateTime& now)
{
    switch (daysDifference(now, date)) {
    case -1: return QCoreApplication::translate(kContext, "Yesterday");
    case 0: return QString(QLatin1String(""));
    default: return QLocale().toString(date.toLocalTime(), QStringLiteral("MMM dd"));
    }
}

QString stringRelativeDateForSeparator(const QDateTime& date, const QDateTime& now)
{
    switch (daysDifference(now, date)) {
    case -1: return QCoreApplication::translate(kContext, "Yesterday");
    case 0: return QCoreApplication::translate(kContext, "Today");
    default: return QLocale().toString(date.toLocalTime(), QStringLiteral("dddd MMMM d, yyyy"));
    }
}

QString dateTimeForCopy(const QDateTime& date)
{
    // AP switches hh to the 12-hour clock, so 15:07 is written as 03:07 with the afternoon mark.
    return QLocale().toString(date.toLocalTime(), QStringLiteral("MM/dd/yy hh:mm AP"));
}

QDateTime dateByDiscardingTime(const QDateTime& date)
{
    // startOfDay gives the first moment that exists on that day, which is later than 00:00 where a
    // clock change skips midnight.
    return date.toLocalTime().date().startOfDay();
}

} // namespace kivo
