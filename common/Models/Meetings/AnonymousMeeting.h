#pragma once

// The meeting of a guest session: the meeting record as a guest receives it.

#include "common/Models/Meetings/Meeting.h"

namespace kivo {

class AnonymousMeeting : public Meeting {
    KIVO_MODEL(AnonymousMeeting, Meeting)

public:
    QString responseRootKeyPath() const override { return QStringLiteral("anonymous_meeting"); }
};

} // namespace kivo
