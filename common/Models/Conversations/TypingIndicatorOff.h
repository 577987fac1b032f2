#pragma once

// Published on a conversation's channel when its user stops typing; it has no fields of its own.

#include "common/Models/Base/EphemeralModel.h"

namespace kivo {

class TypingIndicatorOff : public EphemeralModel {
    KIVO_MODEL(TypingIndicatorOff, EphemeralModel)
};

} // namespace kivo
