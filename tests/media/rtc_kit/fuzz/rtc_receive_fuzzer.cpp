// The kit's receive path on what a peer sends. The input is a run of packets, each a 16-bit length
// and its bytes (the length's top bit set: sent as it is, without SRTP). Each packet goes two ways:
//  1. an RTP packet's payload (VP8, or RED around it) through the depacketizer into a frame
//     buffer, and every frame that comes out to the VP8 decoder, all on this thread;
//  2. the packet whole, protected with the session's SRTP key, into a video channel as the network
//     thread hands it: the channel receives the SSRC of the input's first packet (its receive
//     stream depacketizes, buffers and decodes on its own thread), drops RTP of any other SSRC
//     before unprotecting it, and reads RTCP (reports, feedback) from any sender SSRC.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "media/rtc_kit/frame_buffer.h"
#include "media/rtc_kit/media_stream.h"
#include "media/rtc_kit/rtcp_packet.h"
#include "media/rtc_kit/session_description.h"
#include "media/rtc_kit/srtp_session.h"
#include "media/rtc_kit/thread.h"
#include "media/rtc_kit/video_channel.h"
#include "media/rtc_kit/video_receive_stream.h"
#include "media/rtc_kit/vp8_decoder.h"
#include "media/rtc_kit/vp8_depacketizer.h"

namespace {

constexpr uint32_t kOurSsrc = 0x2000;

struct Packet {
    const uint8_t* data;
    size_t length;
    bool plain; // sent without SRTP
};

std::vector<Packet> split(const uint8_t* data, size_t size)
{
    std::vector<Packet> packets;
    for (size_t at = 0; at + 2 <= size;) {
        const bool plain = data[at] & 0x80;
        const size_t length = size_t(data[at] & 0x7f) << 8 | data[at + 1];
        at += 2;
        if (length > size - at)
            break;
        packets.push_back({data + at, length, plain});
        at += length;
    }
    return packets;
}

uint32_t ssrcAt(const uint8_t* data, size_t at)
{
    return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
}

void depacketizeAndDecode(const std::vector<Packet>& packets)
{
    cricket::FrameBuffer buffer;
    webrtc::VP8Decoder decoder;
    webrtc::I420VideoFrame picture;
    int64_t now = 0;
    for (const Packet& packet : packets) {
        cricket::RtpHeader header;
        if (!cricket::ParseRtpHeader(packet.data, packet.length, &header))
            continue;
        const uint8_t* payload = packet.data + header.header_length;
        size_t payloadLength = header.payload_length;
        int type = header.payload_type;
        if (type == cricket::kRedPayloadType) {
            size_t offset = 0;
            if (!cricket::ParseRedPrimary(payload, payloadLength, &type, &offset, &payloadLength))
                continue;
            if (offset + payloadLength > header.payload_length)
                __builtin_trap();
            payload += offset;
        }
        cricket::ReceivedPacket received;
        received.sequence = header.sequence;
        received.timestamp = header.timestamp;
        received.marker = header.marker;
        received.arrival_ms = now++;
        cricket::Vp8PayloadInfo info;
        if (type == cricket::kVp8PayloadType && cricket::ParseVp8Payload(payload, payloadLength, &info)) {
            if (info.data_offset >= payloadLength)
                __builtin_trap();
            received.start_of_frame = info.start_of_frame;
            received.key_frame = info.key_frame;
            received.data.assign(payload + info.data_offset, payload + payloadLength);
        } else {
            received.padding = true;
        }
        buffer.InsertPacket(std::move(received));
        if (buffer.packets() > cricket::FrameBuffer::kMaxPackets)
            __builtin_trap();
        buffer.Missing();
        while (auto frame = buffer.PopDecodable())
            if (decoder.Decode(frame->data.data(), frame->data.size(), &picture)
                && (picture.width() <= 0 || picture.height() <= 0))
                __builtin_trap();
    }
}

void throughTheChannel(const std::vector<Packet>& packets)
{
    // Never started: nothing is scheduled on the worker, and the channel sends no feedback.
    static const auto worker = std::make_shared<rtc::Thread>("fuzz worker");
    const uint8_t key[30] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                             16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
    cricket::SrtpSession peer, recv, send;
    if (!peer.SetSend(key, sizeof key) || !recv.SetRecv(key, sizeof key) || !send.SetSend(key, sizeof key))
        __builtin_trap();
    cricket::VideoChannel channel(
        worker, [](const cricket::IcePacket*, size_t count) { return count; }, &send, &recv, kOurSsrc, "fuzz");
    channel.SetSendSsrcs({kOurSsrc});
    const uint32_t received = packets.empty() || packets[0].length < 12 ? 0 : ssrcAt(packets[0].data, 8);
    auto stream = std::make_shared<cricket::VideoReceiveStream>(received, std::make_shared<webrtc::VideoTrack>("fuzz"),
                                                                false, cricket::VideoReceiveStream::Feedback());
    channel.SetReceiveStreams({{received, stream}});
    std::vector<uint8_t> buffer;
    for (const Packet& packet : packets) {
        buffer.assign(packet.data, packet.data + packet.length);
        int length = static_cast<int>(packet.length);
        if (!packet.plain && packet.length >= 12) {
            buffer.resize(packet.length + cricket::kSrtpMaxTrailer + 4);
            const bool rtcp = cricket::IsRtcpPacket(buffer.data(), packet.length);
            const int room = static_cast<int>(buffer.size());
            int out = 0;
            if (rtcp ? peer.ProtectRtcp(buffer.data(), length, room, &out)
                     : peer.ProtectRtp(buffer.data(), length, room, &out))
                length = out;
        }
        channel.OnPacket(buffer.data(), static_cast<size_t>(length));
        if (recv.inbound_streams() > cricket::kSrtpMaxLooseInbound + 1)
            __builtin_trap();
    }
    // RTP of an SSRC the channel does not receive never reached SRTP: it left no state there (an
    // RTCP sender's may, for the same SSRC).
    std::set<uint32_t> rtpOnly, rtcpSenders;
    for (const Packet& packet : packets) {
        if (packet.length < 12)
            continue;
        if (cricket::IsRtcpPacket(packet.data, packet.length))
            rtcpSenders.insert(ssrcAt(packet.data, 4));
        else
            rtpOnly.insert(ssrcAt(packet.data, 8));
    }
    for (uint32_t ssrc : rtpOnly)
        if (ssrc != received && !rtcpSenders.count(ssrc) && recv.HasStream(ssrc))
            __builtin_trap();
    channel.Stop(false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<Packet> packets = split(data, size);
    depacketizeAndDecode(packets);
    throughTheChannel(packets);
    return 0;
}
