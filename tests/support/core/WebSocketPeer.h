/*
 * Answers a WebSocket handshake and converts between frames and bytes, with the socket reads and
 * writes left to the loopback helpers. A test calls accept() once on a new connection, which reads
 * the request, derives the accept value from its key and sends the 101 answer. After that it
 * writes the strings frame() builds and takes the client's frames one at a time with readFrame().
 * No state is kept between calls, so fragmented messages are for the caller to join.
 */
#pragma once

// The server side of a WebSocket connection for the tests, written straight on a blocking
// socket: the upgrade answer, server frames (unmasked unless asked), and the reading of the
// client's frames.

#include "tests/support/core/LoopbackServer.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <strings.h>

#include <cstdint>
#include <string>

namespace wspeer {

// The handshake proof of RFC 6455: the key as sent, still in Base64, joined with the protocol's
// fixed GUID, hashed with SHA-1 and encoded in Base64. The 20-byte digest becomes 28 characters;
// EVP_EncodeBlock also writes a terminating NUL, which n does not count.
inline std::string acceptFor(const std::string& key)
{
    std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    unsigned char text[64];
    int n = EVP_EncodeBlock(text, digest, sizeof digest);
    return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

// The value of a request header (first of that name, any letter case), or empty.
inline std::string headerValue(const std::string& request, const std::string& name)
{
    // Starting at the first line break skips the request line, which is not a header.
    size_t line = request.find("\r\n");
    while (line != std::string::npos) {
        size_t start = line + 2;
        size_t end = request.find("\r\n", start);
        if (end == std::string::npos)
            break;
        size_t colon = request.find(':', start);
        // The search for the colon can run past this line, so one found beyond its end does not
        // count. Comparing lengths first keeps a name from matching a longer one that starts the
        // same way.
        if (colon != std::string::npos && colon < end && colon - start == name.size()
            && strncasecmp(request.c_str() + start, name.c_str(), name.size()) == 0) {
            size_t value = colon + 1;
            while (value < end && request[value] == ' ')
                ++value;
            return request.substr(value, end - value);
        }
        line = end;
    }
    return {};
}

inline std::string switchingProtocols(const std::string& accept)
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: "
        + accept + "\r\nSec-WebSocket-Protocol: kivo\r\n\r\n";
}

// Reads the upgrade request; returns it (empty on failure).
inline std::string readRequest(int fd)
{
    return loopback::readUntil(fd, "\r\n\r\n");
}

// Reads the upgrade request and accepts it, with extra bytes in the same write.
inline std::string accept(int fd, const std::string& after = {})
{
    // The extra bytes share one write with the answer, so a client may receive its first frames
    // together with the end of the handshake.
    std::string request = readRequest(fd);
    if (!request.empty())
        loopback::writeAll(fd, switchingProtocols(acceptFor(headerValue(request, "Sec-WebSocket-Key"))) + after);
    return request;
}

// Builds one frame as bytes without sending it. The opcode is not cut to its four bits, so a value
// above 15 spills into the reserved bits or the FIN bit.
inline std::string frame(int opcode, const std::string& payload, bool fin = true, bool masked = false)
{
    std::string out;
    out += static_cast<char>((fin ? 0x80 : 0) | opcode);
    uint8_t maskBit = masked ? 0x80 : 0;
    size_t length = payload.size();
    if (length < 126) {
        out += static_cast<char>(maskBit | length);
    } else if (length <= 0xFFFF) {
        // Lengths from 126 to 65,535 follow in two bytes, high byte first: 300 is sent as 126,
        // 0x01, 0x2C.
        out += static_cast<char>(maskBit | 126);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xFF);
    } else {
        out += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((static_cast<uint64_t>(length) >> shift) & 0xFF);
    }
    if (!masked)
        return out + payload;
    // A fixed masking key makes the same arguments give the same bytes on each run.
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    out.append(mask, 4);
    for (size_t i = 0; i < length; ++i)
        out += static_cast<char>(payload[i] ^ mask[i % 4]);
    return out;
}

// The default opcode of -1 cannot come from the wire, where readFrame finds 0 to 15.
struct ClientFrame {
    bool fin = false;
    int opcode = -1;
    bool masked = false;
    // The 7-bit length field: the payload length, or 126 / 127 for the longer forms.
    int lengthField = 0;
    std::string payload;
};

// Reads exactly one frame and leaves the following bytes in the socket. The time-out is handed to
// each of up to four reads, not to the frame as a whole. On false, out may already hold the header
// fields of the unfinished frame.
inline bool readFrame(int fd, ClientFrame& out, int timeoutMs = loopback::kTimeoutMs)
{
    uint8_t head[2];
    if (!loopback::readExactly(fd, head, 2, timeoutMs))
        return false;
    out.fin = (head[0] & 0x80) != 0;
    out.opcode = head[0] & 0x0F;
    out.masked = (head[1] & 0x80) != 0;
    out.lengthField = head[1] & 0x7F;
    uint64_t length = static_cast<uint64_t>(out.lengthField);
    if (out.lengthField == 126 || out.lengthField == 127) {
        uint8_t extended[8];
        size_t size = out.lengthField == 126 ? 2 : 8;
        if (!loopback::readExactly(fd, extended, size, timeoutMs))
            return false;
        length = 0;
        for (size_t i = 0; i < size; ++i)
            length = (length << 8) | extended[i];
    }
    // For an unmasked frame the key stays zero, so the XOR below leaves the payload unchanged.
    uint8_t mask[4] = {};
    if (out.masked && !loopback::readExactly(fd, mask, 4, timeoutMs))
        return false;
    out.payload.assign(length, '\0');
    if (length && !loopback::readExactly(fd, out.payload.data(), length, timeoutMs))
        return false;
    for (size_t i = 0; i < length; ++i)
        out.payload[i] = static_cast<char>(out.payload[i] ^ mask[i % 4]);
    return true;
}

} // namespace wspeer
