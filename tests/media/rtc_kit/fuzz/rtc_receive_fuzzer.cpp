// The kit's receive path on what a peer sends: the input is a run of RTP packets, each a 16-bit
// length and its bytes; their payloads (VP8, or RED around it) go through the depacketizer into a
// frame buffer, and every frame that comes out goes to the VP8 decoder.
#include <cstddef>
#include <cstdint>

#include "media/rtc_kit/frame_buffer.h"
#include "media/rtc_kit/rtcp_packet.h"
#include "media/rtc_kit/session_description.h"
#include "media/rtc_kit/vp8_decoder.h"
#include "media/rtc_kit/vp8_depacketizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cricket::FrameBuffer buffer;
    webrtc::VP8Decoder decoder;
    webrtc::I420VideoFrame picture;
    int64_t now = 0;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t length = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (length > size - at)
            break;
        const uint8_t* packet = data + at;
        at += length;
        cricket::RtpHeader header;
        if (!cricket::ParseRtpHeader(packet, length, &header))
            continue;
        const uint8_t* payload = packet + header.header_length;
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
    return 0;
}
