#pragma once

// Published on a conversation's channel while its user is typing; it has no fields of its own.

#include "common/Models/Base/EphemeralModel.h"

namespace kivo {

class TypingIndicatorOn : public EphemeralModel {
    KIVO_MODEL(TypingIndicatorOn, EphemeralModel)
};

} // namespace kivo
