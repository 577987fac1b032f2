// libFuzzer target: random bytes as a received screen packet and, behind a control header, as a
// control message; every event the receiver hands on must be a known kind with a bounded error
// text.

#include "media/screen_client/source/screen_client_control_message.h"
#include "media/screen_client/source/screen_client_packet.h"

#include <google/protobuf/stubs/logging.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int check(uint8_t, const screen_client_remote_control_event* event, void*)
{
    if (event->event_type < 1 || event->event_type > 18)
        abort();
    if (event->errstr && strlen(event->errstr) > SCREEN_CLIENT_CONTROL_ERRSTR_MAX)
        abort();
    return 0;
}

void receive(const uint8_t* bytes, size_t length)
{
    screen_client_packet packet;
    if (screen_client_packet_parse(&packet, bytes, length) != 0)
        return;
    screen_client_packet_is_key_frame(&packet);
    if (screen_client_packet_get_type(&packet) != SCREEN_CLIENT_PACKET_CONTROL)
        return;
    screen_client_control_receiver receiver;
    screen_client_control_receiver_init(&receiver, &packet, check, nullptr);
    screen_client_control_receiver_run(&receiver);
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
    receive(data, size);
    std::vector<uint8_t> control = {SCREEN_CLIENT_PACKET_CONTROL, 1, 3, 0};
    control.insert(control.end(), data, data + size);
    receive(control.data(), control.size());
    return 0;
}
