// libFuzzer target: random bytes into the WebSocket client's readers. The first byte chooses
// the reader: even, the upgrade-response reader takes the bytes as the server's answer; odd,
// the frame reader takes them after a valid answer. The second byte tells where the bytes are
// split into two reads. Every payload handed to the owner is read in full.

#include "media/audio_client/net/async_websocket.h"

#include <event2/buffer.h>

#include <cstdlib>
#include <string>

namespace {

volatile uint8_t sink;

void callback(async_websocket*, int event, const uint8_t* bytes, size_t length, void*)
{
    if ((event == ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR || event == ASYNC_WEBSOCKET_EVENT_HANDSHAKE_CLIENT_ERROR)
        && bytes && length != 2)
        abort(); // a refusal carries its status or nothing
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    sink = sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = (async_websocket_initialize(), true);
    (void)initialized;
    if (size < 2)
        return 0;
    bool frames = data[0] & 1;
    size_t split = data[1];
    data += 2;
    size -= 2;
    if (split > size)
        split = size;

    async_websocket* ws = nullptr;
    if (async_websocket_create(&ws, "ws://127.0.0.1:9/fuzz", nullptr, nullptr, callback, nullptr, 0, 0, 0) != 0)
        abort();
    if (frames) {
        std::string answer = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n")
            + "Connection: Upgrade\r\nSec-WebSocket-Accept: " + ws->expected_accept + "\r\n\r\n";
        evbuffer_add(ws->input, answer.data(), answer.size());
        if (!ws->upgraded)
            abort(); // the valid answer must be taken
    }
    evbuffer_add(ws->input, data, split);
    evbuffer_add(ws->input, data + split, size - split);
    ws->destroy(ws);
    return 0;
}
