#pragma once

// A Socket.IO message packet (type 3) carrying a JSON value: its frame is "3:::<JSON text>".

#include "push/SocketIO/SocketIOPacket.h"

#include <QJsonValue>

namespace kivo {

class SocketIOPacketMessage : public SocketIOPacket {
public:
    // A message without an object; it is sent as "3::".
    SocketIOPacketMessage();
    // A message carrying `object`: an object, array, string, number or boolean.
    explicit SocketIOPacketMessage(const QJsonValue& object);

    const QJsonValue& object() const { return m_object; }
    void setObject(const QJsonValue& object) { m_object = object; }

    QString frame() const override;

protected:
    QString className() const override;

private:
    QJsonValue m_object{QJsonValue::Undefined};
};

} // namespace kivo
