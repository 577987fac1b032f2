#pragma once

// Texts about one participation that several views show: how long a late participant still needs
// to arrive ("2 mins"), recomputed on every call against the moment given (now unless told).
// Holds the participation strongly. Any thread; logs nothing.

#include <QDateTime>
#include <QString>

#include <memory>

namespace kivo {

class CallParticipation;

class CallParticipationDecorator {
public:
    explicit CallParticipationDecorator(std::shared_ptr<CallParticipation> participation);

    const std::shared_ptr<CallParticipation>& callParticipation() const { return m_callParticipation; }

    // The whole minutes from `now` to the participation's expected arrival (lateETA): "1 min",
    // "2 mins"; empty at 0 or less, and without an arrival time or a participation.
    QString runningLateString(const QDateTime& now = QDateTime::currentDateTime()) const;

private:
    std::shared_ptr<CallParticipation> m_callParticipation;
};

} // namespace kivo
