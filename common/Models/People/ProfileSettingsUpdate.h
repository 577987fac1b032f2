#pragma once

// The notice, pushed on the device channel, that the user's profile settings changed. It carries
// only the base fields.

#include "common/Models/Base/DravoModel.h"

namespace kivo {

class ProfileSettingsUpdate : public DravoModel {
    KIVO_MODEL(ProfileSettingsUpdate, DravoModel)
};

} // namespace kivo
