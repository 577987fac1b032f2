#pragma once

// Puts a participation of a call into words for the roster and the meeting window's notices:
// how long a participant who reported running late still needs ("3 mins", "1 min"; empty once the
// expected arrival has come or when there is none).
//
// Made for one use and dropped; holds the participation. Main thread only (the texts pass through
// the strings table). Logs nothing.

#include <QDateTime>
#include <QString>

#include <memory>

namespace kivo {

class CallParticipation;

class CallParticipationDecorator {
public:
    explicit CallParticipationDecorator(std::shared_ptr<CallParticipation> participation);

    // Whole minutes from `now` (the present moment when unset) to the expected arrival.
    QString runningLateString(const QDateTime& now = {}) const;

private:
    std::shared_ptr<CallParticipation> m_participation;
};

} // namespace kivo
