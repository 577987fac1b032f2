#pragma once

// The relay and media addresses the service expects a client to reach, for the network
// diagnostics. Read-only; fetched with a find of a new record (GET "/reachability_config").

#include "common/Models/Base/DravoModel.h"

namespace kivo {

class ReachabilityConfig : public DravoModel {
    KIVO_MODEL(ReachabilityConfig, DravoModel)
public:
    // Audio servers: each a map with "hostinfo" ("host:port") and "mode" (transport mode number).
    KIVO_PROPERTY(QVariantList, audio, setAudio)
    KIVO_PROPERTY(QString, audioWebsocketUrl, setAudioWebsocketUrl)
    // Push relay addresses.
    KIVO_PROPERTY(QVariantList, push, setPush)
    // Screen-sharing relay addresses.
    KIVO_PROPERTY(QVariantList, screen, setScreen)

    QString resourcePath() const override { return QStringLiteral("/reachability_config"); }
    ObjectMapping responseMapping() const override;
};

} // namespace kivo
