#pragma once

// VP8 in RTP (RFC 7741): a frame split into payloads of at most kMaxRtpPayload bytes, each with
// a payload descriptor carrying a 15-bit picture id (S set on the frame's first payload), and
// IVF files: the reader the file engine sends from and the writer it appends sent frames to.
// Plain code, any thread; the files report failures by answering false.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cricket {
inline namespace kivo_kit {

constexpr size_t kMaxRtpPayload = 1200;

// The payloads of one frame, descriptor included.
std::vector<std::vector<uint8_t>> PacketizeVp8(const uint8_t* frame, size_t length, uint16_t picture_id);
// A VP8 key frame has the inverse key-frame bit of its first byte clear.
bool IsVp8KeyFrame(const uint8_t* frame, size_t length);

struct IvfFile {
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t rate = 30; // frames per `scale` seconds
    uint32_t scale = 1;
    std::vector<std::vector<uint8_t>> frames;
};

// A whole VP8 IVF file ("DKIF", codec "VP80"); false for anything else, a frame running past the
// end, no frames, or more than `max_bytes` of frames.
bool ReadIvfFile(const std::string& path, IvfFile* file, size_t max_bytes = 64 * 1024 * 1024);

class IvfWriter {
public:
    IvfWriter() = default;
    ~IvfWriter();
    IvfWriter(const IvfWriter&) = delete;
    IvfWriter& operator=(const IvfWriter&) = delete;

    bool Open(const std::string& path, uint16_t width, uint16_t height, uint32_t rate, uint32_t scale);
    bool Append(const uint8_t* frame, size_t length, uint64_t pts);
    void Close(); // writes the frame count into the header

private:
    FILE* m_file = nullptr;
    uint32_t m_frames = 0;
};

} // namespace kivo_kit
} // namespace cricket
