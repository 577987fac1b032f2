#pragma once

// A video connection of a participant, as the service records it; it has no resource of its own
// and no flow of the client uses it (a call's video connections are its participations).

#include "common/Models/Base/DravoModel.h"
#include "common/Models/People/Profile.h"

#include <memory>
#include <optional>

namespace kivo {

class VideoConnection : public DravoModel {
    KIVO_MODEL(VideoConnection, DravoModel)

public:
    KIVO_PROPERTY(QString, state, setState)
    KIVO_PROPERTY(std::optional<qint64>, duplex, setDuplex)
    KIVO_PROPERTY(std::shared_ptr<Profile>, profile, setProfile)

    ObjectMapping responseMapping() const override;
};

} // namespace kivo
