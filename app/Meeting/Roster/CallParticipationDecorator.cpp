/*
 * Turns a participation's expected arrival into a short text of the minutes left, worked out
 * afresh from the given moment.
 */
#include "app/Meeting/Roster/CallParticipationDecorator.h"

#include "common/Categories/CommonStrings.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Calls/CallParticipation.h"

namespace kivo {

CallParticipationDecorator::CallParticipationDecorator(std::shared_ptr<CallParticipation> participation)
    : m_callParticipation(std::move(participation))
{
}

QString CallParticipationDecorator::runningLateString(const QDateTime& now) const
{
    // A missing participation becomes an invalid date, caught by the next check.
    const QDateTime eta = m_callParticipation ? m_callParticipation->lateETA() : QDateTime();
    if (!eta.isValid() || !now.isValid())
        return QString();
    // Whole minutes, cut towards zero as a calendar's minute difference is.
    const qint64 minutes = now.secsTo(eta) / 60;
    // 59 seconds left give 59 / 60 = 0 and so no text; 125 seconds give 2 and "2 mins".
    if (minutes <= 0)
        return QString();
    return stringWithFormat(applicationString("%ld min%@").replace(QLatin1String("%ld"), QString::number(minutes)),
                            {minutes > 1 ? QStringLiteral("s") : QString()});
}

} // namespace kivo
