#pragma once

// The server side of WebSocket connections on libevent, for the fake media servers: accepting a
// plain or TLS stream, reading the upgrade request, the 101 answer, and reading the client's
// frames and writing the server's. Written straight on libevent and OpenSSL, not on the client's
// own transport code. Users link libevent with its OpenSSL streams.

#include "tests/support/core/WebSocketPeer.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <openssl/ssl.h>

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace wsserver {

// A stream for an accepted socket: TLS with the context when one is given. None (the socket
// closed) when it cannot be made.
inline bufferevent* acceptStream(event_base* base, evutil_socket_t fd, SSL_CTX* tls)
{
    bufferevent* stream = nullptr;
    if (tls) {
        SSL* ssl = SSL_new(tls);
        if (ssl)
            stream = bufferevent_openssl_socket_new(base, fd, ssl, BUFFEREVENT_SSL_ACCEPTING, BEV_OPT_CLOSE_ON_FREE);
        if (stream)
            bufferevent_openssl_set_allow_dirty_shutdown(stream, 1);
        else
            SSL_free(ssl);
    } else {
        stream = bufferevent_socket_new(base, fd, BEV_OPT_CLOSE_ON_FREE);
    }
    if (!stream)
        close(fd);
    return stream;
}

// Watches the stream for the connection: its onRead() when bytes came, its onEnd() when the
// stream ended (end of stream, error, time-out); reading and writing enabled.
template <typename Connection>
void watch(bufferevent* stream, Connection* connection)
{
    bufferevent_setcb(
        stream, [](bufferevent*, void* argument) { static_cast<Connection*>(argument)->onRead(); }, nullptr,
        [](bufferevent*, short what, void* argument) {
            if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT))
                static_cast<Connection*>(argument)->onEnd();
        },
        connection);
    bufferevent_enable(stream, EV_READ | EV_WRITE);
}

inline std::string trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

struct UpgradeHead {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers; // in the order sent

    // The first value of the header (any letter case), empty when absent.
    std::string header(const std::string& name) const
    {
        for (const auto& [key, value] : headers)
            if (key.size() == name.size() && strncasecmp(key.c_str(), name.c_str(), name.size()) == 0)
                return value;
        return {};
    }
};

enum class HeadRead { Incomplete, Complete, TooLong };

// Takes the request head (through the blank line) from the input when it is all there.
inline HeadRead readUpgradeHead(evbuffer* input, size_t maxLength, UpgradeHead* out)
{
    evbuffer_ptr end = evbuffer_search(input, "\r\n\r\n", 4, nullptr);
    if (end.pos < 0)
        return evbuffer_get_length(input) > maxLength ? HeadRead::TooLong : HeadRead::Incomplete;
    std::string head(static_cast<size_t>(end.pos) + 4, '\0');
    evbuffer_remove(input, head.data(), head.size());
    const size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t first = requestLine.find(' ');
    const size_t second = requestLine.find(' ', first == std::string::npos ? 0 : first + 1);
    out->method = requestLine.substr(0, first);
    if (first != std::string::npos && second != std::string::npos)
        out->path = requestLine.substr(first + 1, second - first - 1);
    for (size_t at = lineEnd + 2; at + 2 < head.size();) {
        const size_t next = head.find("\r\n", at);
        const std::string line = head.substr(at, next - at);
        at = next + 2;
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            out->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return HeadRead::Complete;
}

// The 101 answer to the request, naming the first sub-protocol it offered, with the extra header
// lines (each ending in CR LF).
inline std::string switchingProtocols(const UpgradeHead& request, const std::string& extraHeaders = {})
{
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: "
        + wspeer::acceptFor(request.header("Sec-WebSocket-Key")) + "\r\n";
    const std::string protocol = request.header("Sec-WebSocket-Protocol");
    if (!protocol.empty())
        answer += "Sec-WebSocket-Protocol: " + trim(protocol.substr(0, protocol.find(','))) + "\r\n";
    return answer + extraHeaders + "\r\n";
}

struct Frame {
    bool fin = false;
    uint8_t opcode = 0;
    std::vector<uint8_t> payload; // unmasked
};

enum class FrameRead { Incomplete, Complete, Refused };

// Takes one client frame from the input when it is all there. An unmasked frame or one longer
// than the bound is refused (the connection should end).
inline FrameRead readClientFrame(evbuffer* input, uint64_t maxLength, Frame* out)
{
    const size_t available = evbuffer_get_length(input);
    uint8_t head[14];
    if (available < 2)
        return FrameRead::Incomplete;
    evbuffer_copyout(input, head, std::min(available, sizeof head));
    uint64_t length = head[1] & 0x7f;
    const size_t headLength = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0);
    if (available < headLength)
        return FrameRead::Incomplete;
    if (length >= 126) {
        length = 0;
        for (size_t i = 2; i < headLength; ++i)
            length = (length << 8) | head[i];
    }
    if (!(head[1] & 0x80) || length > maxLength)
        return FrameRead::Refused;
    if (available < headLength + 4 + length)
        return FrameRead::Incomplete;
    uint8_t mask[4];
    memcpy(mask, head + headLength, 4);
    evbuffer_drain(input, headLength + 4);
    out->fin = head[0] & 0x80;
    out->opcode = head[0] & 0x0f;
    out->payload.resize(static_cast<size_t>(length));
    evbuffer_remove(input, out->payload.data(), out->payload.size());
    for (size_t i = 0; i < out->payload.size(); ++i)
        out->payload[i] ^= mask[i % 4];
    return FrameRead::Complete;
}

// Writes one unmasked FIN frame.
inline void writeServerFrame(bufferevent* stream, uint8_t opcode, const uint8_t* bytes, size_t length)
{
    uint8_t head[10];
    size_t headLength = 2;
    head[0] = 0x80 | opcode;
    if (length < 126) {
        head[1] = static_cast<uint8_t>(length);
    } else if (length <= 0xffff) {
        head[1] = 126;
        head[2] = static_cast<uint8_t>(length >> 8);
        head[3] = static_cast<uint8_t>(length);
        headLength = 4;
    } else {
        head[1] = 127;
        for (int i = 0; i < 8; ++i)
            head[2 + i] = static_cast<uint8_t>(uint64_t(length) >> (56 - 8 * i));
        headLength = 10;
    }
    bufferevent_write(stream, head, headLength);
    if (length > 0)
        bufferevent_write(stream, bytes, length);
}

} // namespace wsserver
