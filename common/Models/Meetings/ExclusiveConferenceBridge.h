#pragma once

// A new one-time meeting ID with its join link, asked of the service by saving a new record (a
// POST with nothing set); the scheduling sheet puts the answer into the invitation text.

#include "common/Models/Base/DravoModel.h"

#include <QVariant>

namespace kivo {

class ExclusiveConferenceBridge : public DravoModel {
    KIVO_MODEL(ExclusiveConferenceBridge, DravoModel)

public:
    // The answer's "meeting" value as it was received; it is not read into a meeting record.
    KIVO_PROPERTY(QVariant, meeting, setMeeting)
    // The new meeting ID.
    KIVO_PROPERTY(QString, passcode, setPasscode)
    // The link that joins it.
    KIVO_PROPERTY(QString, meetingJoinUrl, setMeetingJoinUrl)

    QString resourcePath() const override { return QStringLiteral("/exclusive_conference_bridges"); }
    ObjectMapping responseMapping() const override;
};

} // namespace kivo
