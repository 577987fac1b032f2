#pragma once

// The one request that turns a meeting ID into a meeting: POST "/pin_joins" with the meeting ID,
// whose answer holds the summary of the meeting it names. Whether that meeting can be joined now
// is the summary's own "joinable?" flag.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Meetings/Meeting.h"

#include <functional>
#include <memory>

namespace kivo {

class PinJoin : public DravoModel {
    KIVO_MODEL(PinJoin, DravoModel)

public:
    // The meeting ID as the caller gives it; sent, never received.
    KIVO_PROPERTY(QString, pin, setPin)
    // The summary of the meeting (a JoinableMeeting); received.
    KIVO_PROPERTY(std::shared_ptr<Meeting>, meeting, setMeeting)

    QString resourcePath() const override { return QStringLiteral("/pin_joins"); }
    // The base keys that have values and "pin", at the top level.
    ObjectMapping requestMapping() const override;
    // The base keys and "meeting", mapped as a joinable summary.
    ObjectMapping responseMapping() const override;

    using JoinSuccessBlock = std::function<void(const std::shared_ptr<Meeting>& meeting)>;
    using JoinFailureBlock = std::function<void(const DravoModelError& error)>;
    // Saves a join with `pin` (a network failure is retried once, a second later) and hands the
    // answer's meeting, or nothing when it had none, to `success`; a failure reaches `failure` as
    // it is. Either callback may be empty.
    static void joinWithPIN(const QString& pin, JoinSuccessBlock success, JoinFailureBlock failure);
};

} // namespace kivo
