#pragma once

// The common base of switching mute-on-join of a call on and off; never sent itself (it has no
// resource).

#include "common/Models/Calls/Call.h"

#include <memory>

namespace kivo {

class Call_Private_MuteOnJoin : public DravoModel {
    KIVO_MODEL(Call_Private_MuteOnJoin, DravoModel)

public:
    KIVO_PROPERTY(std::shared_ptr<Call>, call, setCall)
};

} // namespace kivo
