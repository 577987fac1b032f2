#pragma once

// The fake media server's own look at one SSRC's VP8 frames: libvpx decodes them in order, and
// each picture's size is kept, whether it is flat (every luma value within 2 of the first, as a
// disabled layer's frames are), the frame number its top row's code reads, and its PSNR-Y below
// the code against the camera's pattern of the frame its RTP timestamp names (the camera stamps
// frame n with n x 90000 / its rate; the pattern at the source size, box-averaged down to the
// picture's size, as the sender scales), over every second row and column (a quarter of the
// pixels, evenly spread, so that decoding keeps up in instrumented builds). The pattern of a frame
// is drawn once for all decoders that share a cache. The code and the timestamp are kept apart: a
// picture whose code does not read (a block of it left from an earlier frame fails its check) is
// counted apart from one whose code names another frame. A frame that came
// incomplete, or any frame after one until a key frame, is skipped; decode() then answers that
// a key frame is wanted. One thread at a time.

#include <vpx/vpx_decoder.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace fakes {

class FakeLayerDecoder {
public:
    // The pattern's luma planes at the source size of the last frames asked for, by frame number.
    class PatternCache {
    public:
        const std::vector<uint8_t>& plane(int64_t number, int width, int height);

    private:
        std::map<int64_t, std::vector<uint8_t>> m_planes;
    };

    struct Stats {
        uint64_t frames = 0;    // pictures decoded
        uint64_t keyFrames = 0; // key frames among the frames given
        uint64_t skipped = 0;   // incomplete, or waiting for a key frame
        uint64_t failures = 0;  // frames libvpx refused
        std::set<std::pair<int, int>> sizes;
        uint64_t flatFrames = 0;
        uint64_t compared = 0;        // pictures compared with the pattern
        uint64_t codeMismatches = 0;  // pictures whose code reads another frame than their timestamp's
        uint64_t unreadableCodes = 0; // pictures whose code could not be read
        double lowestPsnr = 99;
        double psnrSum = 0;
        uint64_t numbersBack = 0; // a frame number not above the one before
        int64_t lastNumber = -1;
        // Each picture: the arrival of its frame, whether it was flat, its PSNR-Y (-1: not compared).
        struct Picture {
            std::chrono::steady_clock::time_point arrived;
            int width;
            int height;
            bool flat;
            double psnr;
            int64_t number; // of the frame its timestamp names
            int64_t code;   // the frame number its code reads, -1 when unreadable
        };
        std::vector<Picture> pictures;
    };

    FakeLayerDecoder(int sourceWidth, int sourceHeight, int framerate, std::shared_ptr<PatternCache> cache);
    ~FakeLayerDecoder();
    FakeLayerDecoder(const FakeLayerDecoder&) = delete;
    FakeLayerDecoder& operator=(const FakeLayerDecoder&) = delete;

    // Only pictures of frames numbered in [from, to) are compared with the pattern (all by default).
    void compareOnly(int64_t from, int64_t to)
    {
        m_compareFrom = from;
        m_compareTo = to;
    }
    // True when a key frame is wanted.
    bool decode(const std::vector<uint8_t>& frame, uint32_t timestamp, bool complete,
                std::chrono::steady_clock::time_point arrived);
    const Stats& stats() const { return m_stats; }

private:
    // The PSNR-Y against the pattern, -1 when the picture is not compared.
    double look(const uint8_t* y, int stride, int width, int height, int64_t number, bool* flat, int64_t* code);

    const int m_sourceWidth;
    const int m_sourceHeight;
    const int m_framerate;
    vpx_codec_ctx_t m_codec{};
    bool m_open = false;
    bool m_needKey = true;
    std::shared_ptr<PatternCache> m_cache;
    int64_t m_compareFrom = INT64_MIN;
    int64_t m_compareTo = INT64_MAX;
    Stats m_stats;
};

} // namespace fakes
