/*
 * Checks how frames of the form type:id:endpoint:data are read and written. Received text is split
 * into its fields, with type -1 for text that does not match, while packets made for sending build
 * their frame from their type and data. The message packet puts a JSON value in the data field,
 * and one test reads such a frame back through the parser to show that both directions agree.
 */
#include "push/SocketIO/SocketIOPacket.h"
#include "push/SocketIO/SocketIOPacketMessage.h"

#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <vector>

namespace socket_io_packet_test {

using kivo::SocketIOPacket;
using kivo::SocketIOPacketMessage;

TEST(SocketIOPacketTest, ReceivedFramesAreReadByTheGrammar)
{
    struct Case {
        QString frame;
        int type;
        QString messageId;
        bool hasAck;
        QString endpoint;
        QString data;
    };
    // The id field may end in a plus sign, which asks for an acknowledgement: "5+" gives the id
    // "5" and sets hasAck, while "5" leaves it unset. Without a leading integer the type is 0, as
    // for "x::", and this differs from the -1 of a frame that does not match at all.
    const std::vector<Case> cases{
        {"1::", 1, "", false, "", ""},
        {"2::", 2, "", false, "", ""},
        {"3:::{\"channel\":\"c\"}", 3, "", false, "", "{\"channel\":\"c\"}"},
        {"3:5::{\"a\":1}", 3, "5", false, "", "{\"a\":1}"},
        {"3:5+::{\"a\":1}", 3, "5", true, "", "{\"a\":1}"},
        {"3::/chat:hello: there", 3, "", false, "/chat", "hello: there"}, // data keeps its colons
        {"6:::12", 6, "", false, "", "12"},
        {"7:::", 7, "", false, "", ""},
        {"5:::{\"name\":\"e\"}", 5, "", false, "", "{\"name\":\"e\"}"},
        {"12x::", 12, "", false, "", ""}, // the type is the field's leading integer
        {"x::", 0, "", false, "", ""},
        {"nocolon", -1, "", false, "", ""},
        {"3:::{\"a\":\n1}", -1, "", false, "", ""}, // a line break inside the data does not match
        {"", -1, "", false, "", ""},
    };
    for (const Case& c : cases) {
        const SocketIOPacket packet(c.frame);
        EXPECT_EQ(packet.type(), c.type) << c.frame.toStdString();
        EXPECT_EQ(packet.messageId(), c.messageId) << c.frame.toStdString();
        EXPECT_EQ(packet.hasMessageId(), !c.messageId.isEmpty()) << c.frame.toStdString();
        EXPECT_EQ(packet.hasAck(), c.hasAck) << c.frame.toStdString();
        EXPECT_EQ(packet.endpoint(), c.endpoint) << c.frame.toStdString();
        EXPECT_EQ(packet.data(), c.data) << c.frame.toStdString();
        // A match yields the five parts of the grammar, even where some are empty; no match yields
        // none.
        EXPECT_EQ(packet.packet().size(), c.type == -1 ? 0 : 5) << c.frame.toStdString();
        EXPECT_EQ(packet.frame(), c.frame); // a received frame is kept as it came
    }
}

TEST(SocketIOPacketTest, SentFramesAndAcknowledgements)
{
    EXPECT_EQ(SocketIOPacket(SocketIOPacket::HeartbeatType).frame(), "2::");
    EXPECT_EQ(SocketIOPacket(SocketIOPacket::DisconnectType).frame(), "0::");
    EXPECT_EQ(SocketIOPacket(SocketIOPacket::DisconnectType).type(), 0);
    EXPECT_EQ(SocketIOPacket().type(), SocketIOPacket::NoopType);
    // The parts come from parsing, so a packet built from a type has none.
    EXPECT_TRUE(SocketIOPacket(SocketIOPacket::HeartbeatType).packet().isEmpty());

    SocketIOPacket withFrame(SocketIOPacket::MessageType);
    withFrame.setFrame("3:::raw");
    // A frame set by hand is returned as it is and is not rebuilt from the type.
    EXPECT_EQ(withFrame.frame(), "3:::raw");

    // The acknowledgement carries the received id as its data: 12 with its plus sign becomes
    // "6:::12".
    const auto ack = SocketIOPacket("3:12+::{}").ackPacket();
    EXPECT_EQ(ack->frame(), "6:::12");
    EXPECT_EQ(ack->type(), 6);
    EXPECT_EQ(ack->data(), "12");
}

TEST(SocketIOPacketTest, MessagesCarryTheirObjectAsJson)
{
    const QJsonObject subscribe{{"type", "subscribe"}, {"channel", "c1"}};
    const SocketIOPacketMessage message(subscribe);
    EXPECT_EQ(message.type(), 3);
    const QString frame = message.frame();
    ASSERT_TRUE(frame.startsWith("3:::"));
    // What the relay reads back is the object itself.
    const SocketIOPacket received(frame);
    EXPECT_EQ(received.type(), 3);
    EXPECT_EQ(QJsonDocument::fromJson(received.data().toUtf8()).object(), subscribe);

    EXPECT_EQ(SocketIOPacketMessage(QJsonArray{"a", 1}).frame(), "3:::[\"a\",1]");
    EXPECT_EQ(SocketIOPacketMessage(QJsonValue("text")).frame(), "3:::\"text\"");
    EXPECT_EQ(SocketIOPacketMessage(QJsonValue(42)).frame(), "3:::42");
    // Without a value the frame ends after two colons, whereas a frame with data has a third one
    // before it.
    EXPECT_EQ(SocketIOPacketMessage().frame(), "3::");
}

TEST(SocketIOPacketTest, DescriptionNamesTypeIdAndData)
{
    const SocketIOPacket packet("3:7::hello");
    const QString description = packet.description();
    EXPECT_TRUE(description.startsWith("<SocketIOPacket 0x")) << description.toStdString();
    // The object's address in the first line varies from run to run, so just the beginning and the
    // end are compared.
    EXPECT_TRUE(description.endsWith(">{\n type = 3\n message_id = 7\n data = hello\n}")) << description.toStdString();
    EXPECT_TRUE(SocketIOPacketMessage().description().startsWith("<SocketIOPacketMessage 0x"));
}

} // namespace socket_io_packet_test
