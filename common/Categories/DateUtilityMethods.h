#pragma once

// Relative and fixed-format texts of dates, in the current locale and the local time zone.
// Functions that speak of "today" take the present moment as `now` (the current time unless
// given).

#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace kivo {

// Calendar days from the day of `date` to the day of `other` (positive when `other` is later).
qint64 daysDifference(const QDateTime& date, const QDateTime& other);

// "Thu, Jan 5".
QString dayOfWeekDateString(const QDateTime& date);
// The time alone in the locale's short form.
QString timeString(const QDateTime& date);
// The medium date with the short time; "Today", "Yesterday" and "Tomorrow" stand for the date.
QString stringShortRelativeDateWithTime(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());
// Today: the short time only; any other day: the medium date only ("Yesterday", "Tomorrow" or
// "Jan 5, 2024").
QString stringShortRelativeDate(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());
// Yesterday: "Yesterday"; today: the empty text; any other day: "Jan 05".
QString stringShorterRelativeDate(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());
// Today: "Today"; yesterday: "Yesterday"; any other day: "Thursday January 5, 2024".
QString stringRelativeDateForSeparator(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());
// "01/05/24 03:07 PM".
QString dateTimeForCopy(const QDateTime& date);
// The start of the date's day.
QDateTime dateByDiscardingTime(const QDateTime& date);

} // namespace kivo
