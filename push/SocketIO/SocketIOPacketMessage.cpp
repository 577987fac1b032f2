#include "push/SocketIO/SocketIOPacketMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kivo {

namespace {

// Compact JSON text of any JSON value, also of a bare string or number.
QString jsonText(const QJsonValue& value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // A scalar is written as the only element of an array, without the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

} // namespace

SocketIOPacketMessage::SocketIOPacketMessage() : SocketIOPacket(MessageType) { }

SocketIOPacketMessage::SocketIOPacketMessage(const QJsonValue& object) : SocketIOPacket(MessageType), m_object(object)
{
}

QString SocketIOPacketMessage::frame() const
{
    if (m_object.isUndefined())
        return SocketIOPacket::frame();
    return QStringLiteral("%1:::").arg(type()) + jsonText(m_object);
}

QString SocketIOPacketMessage::className() const
{
    return QStringLiteral("SocketIOPacketMessage");
}

} // namespace kivo
