#pragma once

// One extra header field of a WebSocket upgrade request.

#include <QString>

namespace kivo {

struct SocketIOWebsocketHeader {
    QString name;
    QString value;

    bool operator==(const SocketIOWebsocketHeader&) const = default;
};

} // namespace kivo
