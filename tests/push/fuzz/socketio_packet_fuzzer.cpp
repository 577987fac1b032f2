// libFuzzer target: random text frames into the Socket.IO packet parser, as the socket hands it
// every text message of the relay. A frame either does not match (type -1, no fields) or gives
// its five fields; a message id is digits only, and the acknowledgement made from it reads back
// as an acknowledgement carrying that id.

#include "push/SocketIO/SocketIOPacket.h"

#include <QString>

#include <cstdlib>

namespace {

volatile qsizetype sink;

void require(bool condition)
{
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString frame = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const kivo::SocketIOPacket packet(frame);
    require(packet.frame() == frame);
    if (packet.packet().isEmpty()) {
        require(packet.type() == kivo::SocketIOPacket::UnmatchedType);
        require(!packet.hasMessageId() && !packet.hasAck());
        require(packet.data().isEmpty() && packet.endpoint().isEmpty());
        return 0;
    }
    require(packet.packet().size() == 5);
    require(!packet.packet().at(0).isEmpty());
    for (const QChar c : packet.messageId())
        require(c >= u'0' && c <= u'9');
    require(!packet.endpoint().contains(u':'));
    if (packet.hasMessageId()) {
        const std::shared_ptr<kivo::SocketIOPacket> ack = packet.ackPacket();
        const kivo::SocketIOPacket reread(ack->frame());
        require(reread.type() == kivo::SocketIOPacket::AckType);
        require(reread.data() == packet.messageId());
        require(!reread.hasMessageId());
    }
    sink = packet.description().size() + packet.type();
    return 0;
}
