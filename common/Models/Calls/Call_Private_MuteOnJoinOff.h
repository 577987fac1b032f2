#pragma once

// Switches mute-on-join of a call off: participants who join afterwards start muted.

#include "common/Models/Calls/Call_Private_MuteOnJoin.h"

namespace kivo {

class Call_Private_MuteOnJoinOff : public Call_Private_MuteOnJoin {
    KIVO_MODEL(Call_Private_MuteOnJoinOff, Call_Private_MuteOnJoin)

public:
    QString resourcePath() const override { return QStringLiteral("/calls/:call.modelId/disable_mute_on_join"); }
};

} // namespace kivo
