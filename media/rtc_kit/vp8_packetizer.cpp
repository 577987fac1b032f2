/*
 * Cuts VP8 frames into RTP payloads and stores or loads such frames as IVF files. PacketizeVp8
 * puts a four-byte descriptor before each piece, in a form ParseVp8Payload reads. ReadIvfFile
 * loads a whole file and fills its result on success alone. IvfWriter expects Open, then Append
 * for each frame, then Close, which writes the final frame count into the header.
 */
#include "media/rtc_kit/vp8_packetizer.h"

#include <cstring>
#include <memory>

namespace cricket {
inline namespace kivo_kit {

namespace {

constexpr size_t kDescriptorLength = 4; // X, I with M: 15-bit picture id

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe(uint8_t* p, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Lets unique_ptr close the file on each early return of ReadIvfFile.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

} // namespace

std::vector<std::vector<uint8_t>> PacketizeVp8(const uint8_t* frame, size_t length, uint16_t picture_id)
{
    std::vector<std::vector<uint8_t>> payloads;
    const size_t room = kMaxRtpPayload - kDescriptorLength;
    // Rounds up. If the room were 1000 bytes, a frame of 2002 would need 3 payloads of 668, 668
    // and 666 bytes. An empty frame gives no payloads.
    const size_t count = length == 0 ? 0 : (length + room - 1) / room;
    // Payloads of even size: the last is not a sliver.
    const size_t each = count == 0 ? 0 : (length + count - 1) / count;
    for (size_t i = 0, at = 0; i < count; ++i) {
        const size_t size = std::min(each, length - at);
        std::vector<uint8_t> payload(kDescriptorLength + size);
        payload[0] = 0x80 | (i == 0 ? 0x10 : 0); // X, S; partition 0
        payload[1] = 0x80;                       // I
        // The top bit announces the 15-bit form, so the id's own top bit is lost: 0x8123 is sent
        // as 0x81 0x23.
        payload[2] = static_cast<uint8_t>(0x80 | ((picture_id >> 8) & 0x7f));
        payload[3] = static_cast<uint8_t>(picture_id);
        std::memcpy(payload.data() + kDescriptorLength, frame + at, size);
        at += size;
        payloads.push_back(std::move(payload));
    }
    return payloads;
}

bool IsVp8KeyFrame(const uint8_t* frame, size_t length)
{
    return length > 0 && (frame[0] & 0x01) == 0;
}

bool ReadIvfFile(const std::string& path, IvfFile* out, size_t max_bytes)
{
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    uint8_t header[32];
    if (fread(header, 1, 32, file.get()) != 32 || std::memcmp(header, "DKIF", 4) != 0
        || std::memcmp(header + 8, "VP80", 4) != 0)
        return false;
    // The file states its own header length, so a header longer than 32 bytes is skipped
    // correctly.
    const size_t headerLength = header[6] | header[7] << 8;
    if (headerLength < 32 || fseek(file.get(), static_cast<long>(headerLength), SEEK_SET) != 0)
        return false;
    IvfFile ivf;
    ivf.width = static_cast<uint16_t>(header[12] | header[13] << 8);
    ivf.height = static_cast<uint16_t>(header[14] | header[15] << 8);
    ivf.rate = le32(header + 16);
    ivf.scale = le32(header + 20);
    if (ivf.rate == 0 || ivf.scale == 0)
        return false;
    size_t total = 0;
    uint8_t frameHeader[12];
    while (true) {
        // Nothing read means the file ended between frames; 1 to 11 bytes mean a cut frame header,
        // which is refused below.
        const size_t got = fread(frameHeader, 1, 12, file.get());
        if (got == 0)
            break;
        const uint32_t size = le32(frameHeader);
        // Checked before the allocation, so a damaged size cannot claim up to 4 GB. The
        // subtraction cannot wrap, because total never exceeds max_bytes.
        if (got != 12 || size == 0 || size > max_bytes - total)
            return false;
        std::vector<uint8_t> frame(size);
        if (fread(frame.data(), 1, size, file.get()) != size)
            return false;
        total += size;
        ivf.frames.push_back(std::move(frame));
    }
    if (ivf.frames.empty())
        return false;
    *out = std::move(ivf);
    return true;
}

IvfWriter::~IvfWriter()
{
    Close();
}

bool IvfWriter::Open(const std::string& path, uint16_t width, uint16_t height, uint32_t rate, uint32_t scale)
{
    Close();
    m_file = fopen(path.c_str(), "wb");
    if (!m_file)
        return false;
    // Byte 6 holds the header length, 32. The frame count at byte 24 stays 0 until Close.
    uint8_t header[32] = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '8', '0'};
    putLe(header + 12, width, 2);
    putLe(header + 14, height, 2);
    putLe(header + 16, rate, 4);
    putLe(header + 20, scale, 4);
    m_frames = 0;
    return fwrite(header, 1, 32, m_file) == 32;
}

bool IvfWriter::Append(const uint8_t* frame, size_t length, uint64_t pts)
{
    if (!m_file)
        return false;
    uint8_t header[12];
    putLe(header, length, 4);
    putLe(header + 4, pts, 8);
    ++m_frames;
    // Flushing per frame means that a process ending without Close leaves the frames in the file,
    // with just the count still 0.
    return fwrite(header, 1, 12, m_file) == 12 && fwrite(frame, 1, length, m_file) == length && fflush(m_file) == 0;
}

void IvfWriter::Close()
{
    if (!m_file)
        return;
    uint8_t count[4];
    putLe(count, m_frames, 4);
    // Goes back to the header's count field, as the number of frames is not known before this
    // point.
    if (fseek(m_file, 24, SEEK_SET) == 0)
        fwrite(count, 1, 4, m_file);
    fclose(m_file);
    // Turns a second Close, such as the destructor's, into a no-op.
    m_file = nullptr;
}

} // namespace kivo_kit
} // namespace cricket
