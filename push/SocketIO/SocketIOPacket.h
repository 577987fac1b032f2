#pragma once

// One Socket.IO (revision 1) packet: either made with a type to be sent, or read from a received
// text frame "type:id[+]:endpoint:data".

#include <QString>
#include <QStringList>

#include <memory>

namespace kivo {

class SocketIOPacket {
public:
    enum Type : int {
        DisconnectType = 0,
        ConnectType = 1,
        HeartbeatType = 2,
        MessageType = 3,
        JsonMessageType = 4,
        EventType = 5,
        AckType = 6,
        ErrorType = 7,
        NoopType = 8,
        UnmatchedType = -1, // a received frame that does not match the grammar
    };

    // A no-op packet.
    SocketIOPacket();
    // A packet of `type` to be sent; its frame is "<type>::".
    explicit SocketIOPacket(int type);
    // A packet read from the received text `frame`, parsed at once.
    explicit SocketIOPacket(const QString& frame);
    virtual ~SocketIOPacket() = default;

    // Reads the frame's fields into packet(); a frame that does not match leaves it empty.
    void parseFrame();

    int type() const;
    // The five fields of a received frame (type, message id, "+" flag, endpoint, data); empty
    // when the frame did not match or the packet was made with a type.
    const QStringList& packet() const { return m_packet; }
    QString messageId() const;
    bool hasMessageId() const;
    bool hasAck() const;
    QString endpoint() const;
    QString data() const;

    // The acknowledgement of this packet's message id: "6:::<id>".
    std::shared_ptr<SocketIOPacket> ackPacket() const;

    // The text sent for this packet: the frame it was given, or one made from its type.
    virtual QString frame() const;
    void setFrame(const QString& frame);

    QString description() const;

protected:
    virtual QString className() const;

private:
    QString field(int index) const;

    int m_type = NoopType;
    bool m_fromFrame = false;
    QString m_frame;
    QStringList m_packet;
};

} // namespace kivo
