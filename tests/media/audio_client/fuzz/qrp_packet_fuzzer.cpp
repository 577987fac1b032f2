// libFuzzer target: random bytes into the packet header and the authentication and realtime
// packet parsers, as received and behind a valid header of each type; whatever parses is
// rendered again and, for an initialised packet, its audio buffer filled to capacity.

#include "media/audio_client/wire/auth_packet.h"
#include "media/audio_client/wire/qrp_header.h"
#include "media/audio_client/wire/rt_packet.h"

#include <google/protobuf/stubs/logging.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <typename Packet>
void renderAndFree(Packet* packet)
{
    uint8_t* out = nullptr;
    size_t length = 0;
    if (packet->render(packet, &out, &length) == 0) {
        if (qrp_header_parse(out, length, nullptr, nullptr, nullptr) != 0)
            abort(); // a rendered packet must always read back
        free(out);
    }
}

void parseAuth(const uint8_t* bytes, size_t length)
{
    auth_packet* packet = nullptr;
    if (auth_packet_create(&packet) != 0)
        return;
    if (packet->parse(packet, bytes, length) == 0) {
        renderAndFree(packet);
    }
    packet->destroy(packet);
}

void parseRt(const uint8_t* bytes, size_t length, bool initialised)
{
    rt_packet* packet = nullptr;
    if (rt_packet_create(&packet) != 0)
        return;
    if (initialised && packet->init(packet, 160, 320) != 0) {
        packet->destroy(packet);
        return;
    }
    if (packet->parse(packet, bytes, length) == 0) {
        rt_packet_audio* audio = packet->get_audio(packet);
        uint32_t capacity = audio->get_max_audio_bytes(audio);
        if (capacity > 0) {
            // What an encoder does next: fill the whole buffer.
            memset(audio->get_audio(audio), 0x55, capacity);
            audio->set_audio_length(audio, capacity);
        }
        renderAndFree(packet);
    }
    packet->destroy(packet);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Text fields that are not UTF-8 are accepted; keep the library from logging each one.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qrp_header_parse(data, size, nullptr, nullptr, nullptr);
    parseAuth(data, size);
    parseRt(data, size, false);

    if (size + QRP_HEADER_SIZE > QRP_PACKET_MAX_LENGTH)
        return 0;
    std::vector<uint8_t> packet(size + QRP_HEADER_SIZE);
    if (size > 0)
        memcpy(packet.data() + QRP_HEADER_SIZE, data, size);
    const auto length = static_cast<uint16_t>(packet.size());
    qrp_header_write(packet.data(), QRP_PACKET_TYPE_AUTH, length);
    parseAuth(packet.data(), packet.size());
    qrp_header_write(packet.data(), QRP_PACKET_TYPE_RT, length);
    parseRt(packet.data(), packet.size(), false);
    parseRt(packet.data(), packet.size(), true);
    return 0;
}
