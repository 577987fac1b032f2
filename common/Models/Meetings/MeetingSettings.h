#pragma once

// The moderation settings of a meeting: whether attendees may unmute themselves, whether only
// hosts may record and whether only hosts and presenters may mute others. Saved on the service for
// the meeting `meetingId` names; a meeting hands out a new record of its flags and takes them back.

#include "common/Models/Base/DravoModel.h"

#include <optional>

namespace kivo {

class MeetingSettings : public DravoModel {
    KIVO_MODEL(MeetingSettings, DravoModel)

public:
    KIVO_PROPERTY(bool, disableAttendeeUnmute, setDisableAttendeeUnmute)
    KIVO_PROPERTY(bool, disableRecordMeeting, setDisableRecordMeeting)
    KIVO_PROPERTY(bool, disableRemoteMute, setDisableRemoteMute)
    // The meeting the settings are saved for; part of the path only.
    KIVO_PROPERTY(std::optional<qint64>, meetingId, setMeetingId)

    QString resourcePath() const override { return QStringLiteral("/meetings/:meetingId/settings"); }
    QString requestRootKeyPath() const override { return QStringLiteral("settings"); }
    // The base keys and the three flags, both ways; the flags always go out.
    ObjectMapping objectMapping() const override;
};

} // namespace kivo
