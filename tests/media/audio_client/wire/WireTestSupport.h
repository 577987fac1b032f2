#pragma once

// Helpers of the wire message tests: packets as byte vectors and an independent decoder (the
// protobuf compiler run on the committed schema).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The packet's render as bytes (none when it fails, which the test then reports).
template <typename Packet>
Bytes renderPacket(Packet* packet)
{
    uint8_t* out = nullptr;
    size_t length = 0;
    EXPECT_EQ(packet->render(packet, &out, &length), 0);
    Bytes bytes(out, out + (out ? length : 0));
    free(out);
    return bytes;
}

// The message behind the 4-byte header of a packet, read by the protobuf library itself.
template <typename Message>
Message payloadMessage(const Bytes& packet)
{
    Message message;
    EXPECT_GE(packet.size(), 4u);
    if (packet.size() >= 4) {
        EXPECT_TRUE(message.ParseFromArray(packet.data() + 4, static_cast<int>(packet.size() - 4)));
    }
    return message;
}

// The message behind a header of that type.
template <typename Message>
Bytes framed(uint8_t type, const Message& message)
{
    std::string payload = message.SerializeAsString();
    size_t length = payload.size() + 4;
    Bytes bytes = {0x00, type, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// protoc --decode=<type> of the payload, with the schema in `proto` (a path under the library's
// folder); the text it prints, or the error it reports.
inline std::string protocDecode(const std::string& type, const std::string& proto, const Bytes& payload)
{
    char path[] = "/tmp/kivo-wire-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "cannot create a temporary file";
    bool written = write(fd, payload.data(), payload.size()) == static_cast<ssize_t>(payload.size());
    close(fd);
    std::string text = written ? "" : "cannot write the temporary file";
    if (written) {
        std::string command = std::string("'") + KIVO_PROTOC + "' --decode=" + type + " -I '" + KIVO_AUDIO_PROTO_ROOT
            + "' " + proto + " < " + path + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            text = "cannot run protoc";
        } else {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                text.append(buffer, n);
            int status = pclose(pipe);
            if (status != 0)
                text += "\n(protoc exit status " + std::to_string(status) + ")";
        }
    }
    unlink(path);
    return text;
}
