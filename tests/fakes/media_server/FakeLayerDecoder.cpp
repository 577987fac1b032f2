/*
 * Decodes one stream of VP8 frames and measures the decoded pictures against the test pattern.
 * decode() gates frames on m_needKey, hands them to libvpx and passes each picture to look(),
 * which tells flat from patterned, reads the code and computes the PSNR. Results gather in
 * m_stats; only the reference planes of PatternCache are shared between decoders. The cache takes
 * no lock, so decoders that share one must be called in turn.
 */
#include "tests/fakes/media_server/FakeLayerDecoder.h"

#include <vpx/vp8dx.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "media/rtc_kit/test_pattern.h"

namespace fakes {

const std::vector<uint8_t>& FakeLayerDecoder::PatternCache::plane(int64_t number, int width, int height)
{
    auto found = m_planes.find(number);
    if (found != m_planes.end() && found->second.size() == size_t(width) * size_t(height))
        return found->second;
    // The map is ordered by frame number, so its first entry has the lowest number. A returned
    // reference lasts only until a later call evicts or redraws that plane.
    if (m_planes.size() >= 16)
        m_planes.erase(m_planes.begin()); // the oldest frame
    auto& plane = m_planes[number];
    plane.resize(size_t(width) * size_t(height));
    cricket::DrawTestPatternLuma(plane.data(), width, uint32_t(number), width, height);
    return plane;
}

FakeLayerDecoder::FakeLayerDecoder(int sourceWidth, int sourceHeight, int framerate,
                                   std::shared_ptr<PatternCache> cache)
    : m_sourceWidth(sourceWidth), m_sourceHeight(sourceHeight), m_framerate(framerate),
      m_cache(cache ? std::move(cache) : std::make_shared<PatternCache>())
{
    m_open = vpx_codec_dec_init(&m_codec, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK;
}

FakeLayerDecoder::~FakeLayerDecoder()
{
    if (m_open)
        vpx_codec_destroy(&m_codec);
}

bool FakeLayerDecoder::decode(const std::vector<uint8_t>& frame, uint32_t timestamp, bool complete,
                              std::chrono::steady_clock::time_point arrived)
{
    // A VP8 key frame: bit 0 of the first byte clear, then the start code 9d 01 2a.
    const bool key = frame.size() >= 10 && !(frame[0] & 1) && frame[3] == 0x9d && frame[4] == 0x01 && frame[5] == 0x2a;
    // Counted before the gate, so a key frame that arrives incomplete is included.
    m_stats.keyFrames += key;
    // Delta frames build on the picture before them, so after a loss only a complete key frame may
    // reach libvpx again.
    if (!m_open || !complete || (m_needKey && !key)) {
        m_stats.skipped++;
        m_needKey = true;
        return true;
    }
    if (vpx_codec_decode(&m_codec, frame.data(), static_cast<unsigned>(frame.size()), nullptr, 0) != VPX_CODEC_OK) {
        m_stats.failures++;
        m_needKey = true;
        return true;
    }
    m_needKey = false;
    vpx_codec_iter_t iterator = nullptr;
    while (vpx_image_t* picture = vpx_codec_get_frame(&m_codec, &iterator)) {
        m_stats.frames++;
        bool flat = false;
        int64_t code = -1;
        // At 30 frames a second a frame lasts 3000 ticks, so timestamp 9000 gives frame 3. A rate
        // of 0 gives -1, which look() never compares.
        const int64_t number = m_framerate > 0 ? int64_t(timestamp / uint32_t(90000 / m_framerate)) : -1;
        const double psnr =
            look(picture->planes[0], picture->stride[0], int(picture->d_w), int(picture->d_h), number, &flat, &code);
        m_stats.pictures.push_back({arrived, int(picture->d_w), int(picture->d_h), flat, psnr, number, code});
    }
    return false;
}

double FakeLayerDecoder::look(const uint8_t* y, int stride, int width, int height, int64_t number, bool* isFlat,
                              int64_t* read)
{
    m_stats.sizes.insert({width, height});
    bool flat = true;
    for (int row = 0; row < height && flat; ++row)
        for (int x = 0; x < width; ++x)
            if (std::abs(int(y[row * stride + x]) - int(y[0])) > 2) {
                flat = false;
                break;
            }
    *isFlat = flat;
    if (flat) {
        m_stats.flatFrames++;
        return -1;
    }
    const int64_t code = cricket::ReadTestPatternNumber(y, stride, width, height);
    *read = code;
    if (code < 0)
        m_stats.unreadableCodes++;
    else if (code != number)
        m_stats.codeMismatches++;
    // Only whole-number downscales are compared: a 1280x720 source and a 320x180 picture give
    // factor 4, while a 500 wide picture gives 2 and fails, as 1000 is not 1280.
    const int factor = width > 0 ? m_sourceWidth / width : 0;
    if (number < 0 || factor < 1 || width * factor != m_sourceWidth || height * factor != m_sourceHeight
        || number < m_compareFrom || number >= m_compareTo)
        return -1;
    if (number <= m_stats.lastNumber)
        m_stats.numbersBack++;
    m_stats.lastNumber = number;
    const std::vector<uint8_t>& reference = m_cache->plane(number, m_sourceWidth, m_sourceHeight);
    const int skip = cricket::TestPatternCodeHeight(width);
    const int area = factor * factor;
    double sum = 0;
    uint64_t count = 0;
    for (int row = skip; row < height; row += 2)
        for (int x = 0; x < width; x += 2) {
            int total = 0;
            for (int j = 0; j < factor; ++j) {
                const uint8_t* line = reference.data() + size_t(row * factor + j) * size_t(m_sourceWidth);
                for (int i = 0; i < factor; ++i)
                    total += line[x * factor + i];
            }
            // Half the area is added to round the box average to the nearest value: with factor 2,
            // a total of 403 gives 405 / 4 = 101.
            const double d = double(y[row * stride + x]) - double((total + area / 2) / area);
            sum += d * d;
            ++count;
        }
    // A picture equal to its reference has no error to divide by, so it scores 99.
    const double psnr = sum == 0 || count == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(count) / sum);
    m_stats.compared++;
    m_stats.psnrSum += psnr;
    m_stats.lowestPsnr = std::min(m_stats.lowestPsnr, psnr);
    return psnr;
}

} // namespace fakes
