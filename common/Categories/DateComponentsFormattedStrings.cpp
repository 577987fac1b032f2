/*
 * Turns single date components into short texts by plain arithmetic and a table, without a
 * calendar or a time zone. The two functions share no state and read only the fields they need.
 */
#include "common/Categories/DateComponentsFormattedStrings.h"

#include <QCoreApplication>

namespace kivo {

QString monthString(const DateComponents& components)
{
    static const char* const kMonths[] = {
        QT_TRANSLATE_NOOP("KivoCommon", "JAN"), QT_TRANSLATE_NOOP("KivoCommon", "FEB"),
        QT_TRANSLATE_NOOP("KivoCommon", "MAR"), QT_TRANSLATE_NOOP("KivoCommon", "APR"),
        QT_TRANSLATE_NOOP("KivoCommon", "MAY"), QT_TRANSLATE_NOOP("KivoCommon", "JUN"),
        QT_TRANSLATE_NOOP("KivoCommon", "JUL"), QT_TRANSLATE_NOOP("KivoCommon", "AUG"),
        QT_TRANSLATE_NOOP("KivoCommon", "SEP"), QT_TRANSLATE_NOOP("KivoCommon", "OCT"),
        QT_TRANSLATE_NOOP("KivoCommon", "NOV"), QT_TRANSLATE_NOOP("KivoCommon", "DEC"),
    };
    // This check also stops kUndefinedDateComponent, the largest qint64, before it can index the
    // table.
    if (components.month < 1 || components.month > 12)
        return QString();
    // The table holds only the English keys; translating on each call lets the text follow a
    // translator installed later.
    return QCoreApplication::translate("KivoCommon", kMonths[components.month - 1]);
}

QString timeString(const DateComponents& components)
{
    const qint64 hour = components.hour;
    const bool morning = hour < 12;
    // Hour 13 gives 1 PM; hours 0 and 12 both give 0 here, which the next step turns into 12.
    qint64 hour12 = morning ? hour : hour - 12;
    if (hour12 == 0)
        hour12 = 12;
    const QString hourText = QString::asprintf("%lld", static_cast<long long>(hour12));
    const QString minuteText = components.minute >= 10
        ? QString::asprintf("%lld", static_cast<long long>(components.minute))
        : QString::asprintf("0%lld", static_cast<long long>(components.minute));
    return QStringLiteral("%1:%2 %3").arg(hourText, minuteText, morning ? QStringLiteral("AM") : QStringLiteral("PM"));
}

} // namespace kivo
