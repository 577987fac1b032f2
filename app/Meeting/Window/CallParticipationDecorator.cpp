/*
 * Reads the expected arrival from one participation, subtracts the present moment and puts the
 * whole minutes left into a translated pattern.
 */
#include "app/Meeting/Window/CallParticipationDecorator.h"

#include "app/UIKit/Localization.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Calls/CallParticipation.h"

#include <utility>

namespace kivo {

CallParticipationDecorator::CallParticipationDecorator(std::shared_ptr<CallParticipation> participation)
    : m_participation(std::move(participation))
{
}

QString CallParticipationDecorator::runningLateString(const QDateTime& now) const
{
    const QDateTime eta = m_participation ? m_participation->lateETA() : QDateTime();
    if (!eta.isValid())
        return {};
    // Integer division drops the seconds: 185 seconds left give 3, 119 give 1, and 59 give 0,
    // which the next check turns into an empty text.
    const qint64 minutes = (now.isValid() ? now : QDateTime::currentDateTime()).secsTo(eta) / 60;
    if (minutes <= 0)
        return {};
    QString format = applicationString("%ld min%@");
    format.replace(QLatin1String("%ld"), QString::number(minutes));
    return stringWithFormat(format, {minutes > 1 ? QStringLiteral("s") : QString()});
}

} // namespace kivo
