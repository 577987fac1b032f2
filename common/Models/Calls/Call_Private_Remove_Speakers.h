#pragma once

// Makes speakers of a webinar attendees again.

#include "common/Models/Calls/Call_Private_Speakers.h"

namespace kivo {

class Call_Private_Remove_Speakers : public Call_Private_Speakers {
    KIVO_MODEL(Call_Private_Remove_Speakers, Call_Private_Speakers)

public:
    QString resourcePath() const override { return QStringLiteral("/calls/:call.modelId/remove_speakers"); }
};

} // namespace kivo
