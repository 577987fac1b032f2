#pragma once

// Makes participations of a webinar speakers.

#include "common/Models/Calls/Call_Private_Speakers.h"

namespace kivo {

class Call_Private_Add_Speakers : public Call_Private_Speakers {
    KIVO_MODEL(Call_Private_Add_Speakers, Call_Private_Speakers)

public:
    QString resourcePath() const override { return QStringLiteral("/calls/:call.modelId/add_speakers"); }
};

} // namespace kivo
