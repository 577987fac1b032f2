#pragma once

// Pushed when someone changes the moderation settings of a meeting; the meeting window applies the
// settings to its meeting when the ids agree.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Meetings/MeetingSettings.h"

#include <optional>

namespace kivo {

class MeetingSettingsChangeEvent : public DravoModel {
    KIVO_MODEL(MeetingSettingsChangeEvent, DravoModel)

public:
    KIVO_PROPERTY(std::optional<qint64>, meetingId, setMeetingId)
    KIVO_PROPERTY(std::shared_ptr<MeetingSettings>, settings, setSettings)

    ObjectMapping responseMapping() const override;
};

} // namespace kivo
