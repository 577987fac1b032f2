#pragma once

// A screen shared in a call, as the service records it: where it is relayed, its state, when it
// ended and who shared it. No flow of the client loads or sends it.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/People/Profile.h"

#include <QDateTime>

#include <memory>

namespace kivo {

class SharedScreen : public DravoModel {
    KIVO_MODEL(SharedScreen, DravoModel)

public:
    KIVO_PROPERTY(QString, internalUrl, setInternalUrl)
    KIVO_PROPERTY(QString, publicUrl, setPublicUrl)
    KIVO_PROPERTY(QString, state, setState)
    KIVO_PROPERTY(QDateTime, endedAt, setEndedAt)
    KIVO_PROPERTY(std::shared_ptr<Profile>, profile, setProfile)
    // The call it belongs to; not mapped.
    KIVO_PROPERTY(std::shared_ptr<Call>, call, setCall)

    QString resourcePath() const override { return QStringLiteral("/calls/:call.modelId/shared_screens"); }
    ObjectMapping responseMapping() const override;
    // The base request keys and "call_id" from the call's id.
    ObjectMapping requestMapping() const override;
};

} // namespace kivo
