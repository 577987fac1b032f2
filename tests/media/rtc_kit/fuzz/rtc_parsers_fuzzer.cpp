// The kit's readers of what a peer sends: the first byte picks the session-description parser
// (with the candidate reader), or the RTP header and compound RTCP readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/rtc_kit/rtcp_packet.h"
#include "media/rtc_kit/webrtc_sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t* body = data + 1;
    const size_t length = size - 1;
    if (data[0] & 1) {
        const std::string text(reinterpret_cast<const char*>(body), length);
        cricket::SessionDescription description;
        webrtc::SdpParseError error;
        if (webrtc::SdpDeserialize(text, &description, &error)) {
            // What was read writes out and reads back.
            cricket::SessionDescription again;
            if (!webrtc::SdpDeserialize(webrtc::SdpSerialize(description), &again, &error))
                __builtin_trap();
        }
        cricket::Candidate candidate;
        webrtc::SdpDeserializeCandidate(text, &candidate, &error);
    } else {
        cricket::RtpHeader header;
        if (cricket::ParseRtpHeader(body, length, &header) && header.header_length + header.payload_length > length)
            __builtin_trap();
        cricket::RtcpContents contents;
        cricket::ParseRtcp(body, length, &contents);
    }
    return 0;
}
