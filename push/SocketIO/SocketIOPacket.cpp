/*
 * Splits a received frame into five strings with one regular expression and answers the accessors
 * from them; a packet made with a type answers type() from its stored number and has no fields.
 * The frame constructor parses at once, while setFrame() swaps the text alone, so the fields keep
 * their old values until parseFrame() runs again.
 */
#include "push/SocketIO/SocketIOPacket.h"

#include "platform/IntegerValue.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>

namespace kivo {

namespace {

// "type:id[+]:endpoint:data". "." stops at line breaks, so data holding one does not match.
const QRegularExpression& frameGrammar()
{
    // In "5:1+::x" the groups are "5", "1", "+", "" and "x": the endpoint cannot hold a colon, so
    // the optional one after it is taken as the separator.
    static const QRegularExpression grammar(QStringLiteral("^([^:]+):([0-9]+)?(\\+)?:([^:]+)?:?(.*)?$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return grammar;
}

} // namespace

SocketIOPacket::SocketIOPacket() = default;

SocketIOPacket::SocketIOPacket(int type) : m_type(type) { }

SocketIOPacket::SocketIOPacket(const QString& frame) : m_fromFrame(true), m_frame(frame)
{
    parseFrame();
}

void SocketIOPacket::parseFrame()
{
    m_packet.clear();
    const QRegularExpressionMatch match = frameGrammar().match(m_frame);
    if (match.hasMatch()) {
        for (int group = 1; group <= 5; ++group)
            m_packet.append(match.captured(group)); // a group that took no part gives ""
    }
}

int SocketIOPacket::type() const
{
    if (!m_fromFrame)
        return m_type;
    if (m_packet.isEmpty())
        return UnmatchedType;
    // Clamped before the cast, so a value of 3000000000 becomes INT_MAX instead of wrapping.
    return static_cast<int>(std::clamp<long long>(integerValue(m_packet.at(0)), INT_MIN, INT_MAX));
}

QString SocketIOPacket::field(int index) const
{
    return index < m_packet.size() ? m_packet.at(index) : QString();
}

QString SocketIOPacket::messageId() const
{
    return field(1);
}

bool SocketIOPacket::hasMessageId() const
{
    return !messageId().isEmpty();
}

bool SocketIOPacket::hasAck() const
{
    return !field(2).isEmpty();
}

QString SocketIOPacket::endpoint() const
{
    return field(3);
}

QString SocketIOPacket::data() const
{
    return field(4);
}

std::shared_ptr<SocketIOPacket> SocketIOPacket::ackPacket() const
{
    return std::make_shared<SocketIOPacket>(QStringLiteral("%1:::%2").arg(int(AckType)).arg(messageId()));
}

QString SocketIOPacket::frame() const
{
    // Null, not empty, is tested: a frame given as non-null empty text is returned as it is, and a
    // default packet gives "8::".
    if (!m_frame.isNull())
        return m_frame;
    return QStringLiteral("%1::").arg(type());
}

void SocketIOPacket::setFrame(const QString& frame)
{
    m_frame = frame;
}

QString SocketIOPacket::className() const
{
    return QStringLiteral("SocketIOPacket");
}

QString SocketIOPacket::description() const
{
    return QStringLiteral("<%1 %2>{\n type = %3\n message_id = %4\n data = %5\n}")
        .arg(className())
        .arg(QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(this), 0, 16))
        .arg(type())
        .arg(messageId(), data());
}

} // namespace kivo
