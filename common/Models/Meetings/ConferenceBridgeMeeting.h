#pragma once

// The meeting of a conference bridge: a guest's meeting that a caller reaches through a bridge. It
// adds nothing of its own; its kind tells the call that a lone caller waits for others.

#include "common/Models/Meetings/AnonymousMeeting.h"

namespace kivo {

class ConferenceBridgeMeeting : public AnonymousMeeting {
    KIVO_MODEL(ConferenceBridgeMeeting, AnonymousMeeting)
};

} // namespace kivo
