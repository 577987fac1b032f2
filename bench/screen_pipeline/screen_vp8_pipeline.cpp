// The VP8 column of the screen pipeline, per frame on scripted content (a static page with about
// 1 % of its blocks changing, scrolling text, every pixel changing): conversion beside libyuv's
// ARGBToI420 alone, change detection beside a memcmp reading two equal frames, scaling 2880 × 1800 →
// 1728 × 1080, the encoder at levels 2, 3 and 4 (4 at 2560 × 1440) with 2 threads and 1 beside
// vpx_codec_encode alone on the same frames, configuration and active map, the bitrate of 10
// seconds at 5 frames a second against the level's target, and the viewer's decode + conversion.
// Frames are painted before each timed step; the capture column (X11) is screen_pipeline's.

#include "media/screen_client/source/vp8/screen_client_change_detector.h"
#include "media/screen_client/source/vp8/screen_client_converter.h"
#include "media/screen_client/source/vp8/screen_client_input_decoder.h"
#include "media/screen_client/source/vp8/screen_client_output_encoder.h"

#include "tests/media/screen_client/vp8/SyntheticCapturer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <libyuv.h>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Content = SyntheticCapturer::Content;

// Frame rate given to the encoder and used to size a run. With 5 frames a second, a run is 50
// frames; the bitrate figure in encodeRun divides by a fixed 10 seconds, so the factor 10 in
// kFrames and that divisor have to change together.
constexpr int kFps = 5;
constexpr int kFrames = 10 * kFps; // 10 seconds

// Uses the steady clock, so a change of the system time during a run can't distort a sample.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Samples of one stage in milliseconds, kept individually because p95 needs the whole
// distribution. Both figures are 0 when nothing was added.
struct Figures {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double mean() const { return ms.empty() ? 0 : std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size(); }
    double p95() const
    {
        if (ms.empty())
            return 0;
        // Sorts a copy, so the samples stay in frame order.
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        // Picks a sample by rank without interpolating: 30 samples give index 30 * 95 / 100 = 28,
        // the second largest, and 50 samples give index 47, the third largest.
        return sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
    }
};

// A capturer that hands out a picture painted beforehand, so capture costs only the copy.
class Replay : public Capturer {
public:
    // Repainted by encodeRun before each frame, outside the timed parts; both the separate capture
    // step and the encoder's own capture then read the same picture.
    CaptureImage picture;
    // Ignores the requested rectangle, so the picture has to be painted at the size the source
    // describes. The const_cast is there because lend takes a writable pointer; the pixels still
    // belong to the picture.
    int captureRect(const CaptureRect&, CaptureImage& out) override
    {
        out.lend(const_cast<uint8_t*>(picture.data()), picture.width, picture.height, picture.stride);
        return 0;
    }
};

// Paints frame number n of the scripted content pixel by pixel, 4 bytes each. At 1920 × 1080 that
// is 2,073,600 calls of scripted, a cost that must stay out of every timed section.
void paint(Content content, uint64_t n, int32_t w, int32_t h, CaptureImage& image)
{
    image.resize(w, h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = image.row(y);
        for (int32_t x = 0; x < w; ++x)
            SyntheticCapturer::scripted(content, n, x, y, row + 4 * x);
    }
}

const char* name(Content c)
{
    return c == Content::StaticPage ? "static page" : c == Content::ScrollingText ? "scrolling text" : "full change";
}

// Times each stage in isolation over 30 frames and prints it beside a plain reference doing
// comparable work on the same data, so the ratios say more than the absolute times, which depend
// on the machine.
void stages()
{
    const int32_t w = 1920;
    const int32_t h = 1080;
    Figures ours, yuv, detect, compare, scale;
    CaptureImage a, b;
    screen_client_frame_s fa, fb, raw, scaled;
    // libyuv writes straight into the planes it is given, so its target needs memory before the
    // loop; having its own frame keeps it from overwriting fb, which change detection reads next.
    screen_client_frame_alloc(raw, w, h);
    screen_client_active_map_s map;
    // Two bytes per luma sample leave room for a whole I420 frame, which needs about one and a
    // half.
    std::vector<uint8_t> same(static_cast<size_t>(raw.stride_y) * h * 2);
    for (int n = 1; n <= 30; ++n) {
        // Frames n - 1 and n are neighbours in the script, so the detector meets the small
        // difference of a static page and not two unrelated pictures.
        paint(Content::StaticPage, n - 1, w, h, a);
        paint(Content::StaticPage, n, w, h, b);
        // The earlier frame is converted outside the timer; only the conversion of b counts.
        screen_client_converter_argb_to_i420(a, fa);
        auto t = Clock::now();
        screen_client_converter_argb_to_i420(b, fb);
        ours.add(msSince(t));
        t = Clock::now();
        libyuv::ARGBToI420(b.data(), b.stride, raw.y, raw.stride_y, raw.u, raw.stride_uv, raw.v, raw.stride_uv, w, h);
        yuv.add(msSince(t));
        t = Clock::now();
        screen_client_change_detect(fa, fb, map);
        detect.add(msSince(t));
        // The luma plane plus two chroma planes, whose row count rounds up for an odd height. The
        // copy and the comparison run from fa.y over this whole length, so they depend on the
        // three planes lying one after the other in a single block.
        const size_t bytes =
            static_cast<size_t>(fa.stride_y) * h + 2 * static_cast<size_t>(fa.stride_uv) * ((h + 1) / 2);
        // Two equal frames, so that memcmp reads them whole.
        std::memcpy(same.data(), fa.y, bytes);
        t = Clock::now();
        // The volatile result keeps the compiler from dropping a comparison whose outcome nobody
        // uses.
        volatile int equal = std::memcmp(fa.y, same.data(), bytes);
        (void)equal;
        compare.add(msSince(t));
    }
    CaptureImage big;
    paint(Content::ScrollingText, 0, 2880, 1800, big);
    screen_client_frame_s bigFrame;
    screen_client_converter_argb_to_i420(big, bigFrame);
    for (int n = 0; n < 30; ++n) {
        const auto t = Clock::now();
        // A factor of 0.6 turns 2880 × 1800 into 1728 × 1080. The source frame is converted once
        // before the loop, so the samples hold scaling alone.
        screen_client_converter_scale(bigFrame, 0.6, scaled);
        scale.add(msSince(t));
    }
    printf("%-44s %8s %8s\n", "stage at 1920 x 1080 (ms per frame)", "mean", "p95");
    printf("%-44s %8.3f %8.3f\n", "conversion BGRX -> I420", ours.mean(), ours.p95());
    printf("%-44s %8.3f %8.3f\n", "  libyuv ARGBToI420 alone", yuv.mean(), yuv.p95());
    printf("%-44s %8.3f %8.3f\n", "change detection (static page)", detect.mean(), detect.p95());
    printf("%-44s %8.3f %8.3f\n", "  memcmp of two equal frames", compare.mean(), compare.p95());
    printf("%-44s %8.3f %8.3f\n", "scaling 2880 x 1800 -> 1728 x 1080", scale.mean(), scale.p95());
    printf("conversion / ARGBToI420 alone: %.2f x (target <= 1.1)\n", ours.mean() / yuv.mean());
    printf("change detection / memcmp: %.2f x (target <= 2)\n\n", detect.mean() / compare.mean());
}

// The encoded frames of one run, in encoding order. decodeRun has to feed them in that order,
// since a VP8 inter frame is decoded against earlier ones.
struct RunResult {
    std::vector<std::vector<uint8_t>> payloads;
};

// Our encoder beside a bare libvpx encoder given the same frames, configuration and active map.
RunResult encodeRun(Content content, int level, int threads, int32_t w, int32_t h)
{
    Replay replay;
    screen_client_output_encoder_s* e = nullptr;
    screen_client_output_encoder_init(&e, kFps, &replay, nullptr);
    e->threads = threads;
    e->set_quality_level(e, level);
    // Looked up here only for the target bitrate in the printed row; the encoder gets its level
    // through set_quality_level.
    screen_client_quality_s quality{};
    screen_client_quality_for_level(level, quality);
    const screen_client_source_s source{0, 0, 0, h, w, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 1.0f};
    // A second capture step outside the encoder, so that capture and change detection can be timed
    // alone and later subtracted from the encoder's total.
    screen_client_screen_capturer_s captureStep{&replay, nullptr, {}, 0, 0};
    // Two slots used in turn: frame 5 goes into slot 1 while slot 0 still holds frame 4, which the
    // detector compares it with.
    screen_client_frame_s captured[2];
    screen_client_active_map_s map;
    vpx_codec_ctx_t bare{};
    bool bareMade = false;
    Figures total, capture, detect, alone;
    RunResult result;
    size_t bytes = 0;
    for (int n = 0; n < kFrames; ++n) {
        paint(content, static_cast<uint64_t>(n), w, h, replay.picture);
        auto t = Clock::now();
        screen_client_frame_s& frame = captured[n & 1];
        screen_client_screen_capturer_capture(captureStep, source, frame);
        capture.add(msSince(t));
        // The first frame has no predecessor, so detection gets 49 samples for 50 frames.
        if (n > 0) {
            t = Clock::now();
            screen_client_change_detect(captured[(n & 1) ^ 1], frame, map);
            detect.add(msSince(t));
        }
        t = Clock::now();
        // Covers the encoder's whole path for the frame, including its own capture from replay, so
        // the work timed separately above is done again in here.
        e->encode(e, &source, 1, 0, nullptr, nullptr);
        total.add(msSince(t));
        const vpx_codec_cx_pkt_t* packet = nullptr;
        while (e->next_packet(e, &packet) == 1)
            if (packet->kind == VPX_CODEC_CX_FRAME_PKT) {
                bytes += packet->data.frame.sz;
                const auto* p = static_cast<const uint8_t*>(packet->data.frame.buf);
                // Copied out, because libvpx keeps packet data valid only until the next call on
                // the encoder.
                result.payloads.emplace_back(p, p + packet->data.frame.sz);
            }
        // The bare encoder: same configuration and active map, only vpx_codec_encode timed.
        if (!bareMade) {
            // Created after our encoder's first encode, so that e->cfg already describes the
            // frames being encoded.
            vpx_codec_enc_init(&bare, vpx_codec_vp8_cx(), &e->cfg, 0);
            vpx_codec_control(&bare, VP8E_SET_NOISE_SENSITIVITY, 0);
            vpx_codec_control(&bare, VP8E_SET_CPUUSED, 16);
            vpx_codec_control(&bare, VP8E_SET_SCREEN_CONTENT_MODE, 1);
            vpx_codec_control(&bare, VP8E_SET_MAX_INTRA_BITRATE_PCT, 100u);
            vpx_codec_control(&bare, VP8E_SET_STATIC_THRESHOLD, 0u);
            vpx_codec_control(&bare, VP8E_SET_TOKEN_PARTITIONS, VP8_FOUR_TOKENPARTITION);
            bareMade = true;
        } else {
            // Configuration and active map are handed over again before every later frame, so the
            // bare encoder follows what ours used for that same frame.
            vpx_codec_enc_config_set(&bare, &e->cfg);
            vpx_active_map_t active{e->active_map.blocks.data(), e->active_map.rows, e->active_map.cols};
            vpx_codec_control(&bare, VP8E_SET_ACTIVEMAP, &active);
        }
        // By now the counter has moved on, so counter - 1 selects the slot of the frame just
        // encoded. The scaled picture is taken when there is one, because the bare encoder's
        // configuration has the encoded size, not the captured one.
        const screen_client_frame_s& encoded = e->scaled[(e->frame_counter - 1) & 1].valid
            ? e->scaled[(e->frame_counter - 1) & 1]
            : e->captured[(e->frame_counter - 1) & 1];
        vpx_image_t image;
        // Wraps the existing luma plane without copying. The chroma pointers and all strides are
        // then replaced, since vpx_img_wrap derives them from the size alone and the frame may
        // have padded rows.
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, static_cast<unsigned>(encoded.width),
                     static_cast<unsigned>(encoded.height), 1, encoded.y);
        image.planes[VPX_PLANE_U] = encoded.u;
        image.planes[VPX_PLANE_V] = encoded.v;
        image.stride[VPX_PLANE_Y] = encoded.stride_y;
        image.stride[VPX_PLANE_U] = image.stride[VPX_PLANE_V] = encoded.stride_uv;
        t = Clock::now();
        // The frame number is the timestamp, which libvpx requires to rise from frame to frame.
        vpx_codec_encode(&bare, &image, n, 1, 0, VPX_DL_REALTIME);
        alone.add(msSince(t));
        vpx_codec_iter_t iter = nullptr;
        // Drains the output, which is thrown away, so no packets are left over for the next
        // encode.
        while (vpx_codec_get_cx_data(&bare, &iter)) { }
    }
    // What remains of the total to hold against the bare encoder. With a total of 12 ms, capture 3
    // ms and detection 1 ms, own is 8 ms; beside 7.5 ms alone that prints 1.07 x.
    const double own = total.mean() - capture.mean() - detect.mean();
    printf("%-15s L%d %dx%-5d %dt %8.2f %8.2f %8.2f %8.2f %7.2f x %6.0f/%-5d %6.1f\n", name(content), level, w, h,
           threads, total.mean(), total.p95(), capture.mean(), alone.mean(), own / alone.mean(),
           static_cast<double>(bytes) * 8.0 / 10.0 / 1000.0, quality.target_kbps, 1000.0 / total.mean());
    vpx_codec_destroy(&bare);
    e->destroy(e);
    return result;
}

// Decodes one run's payloads with a fresh decoder, timing the decode call together with fetching
// its pictures.
void decodeRun(const std::vector<std::vector<uint8_t>>& payloads)
{
    screen_client_input_decoder_s* d = nullptr;
    screen_client_input_decoder_init(&d);
    // Kept outside the loop so that its memory can be reused from frame to frame.
    std::vector<uint8_t> pool;
    Figures decode;
    for (const auto& p : payloads) {
        const auto t = Clock::now();
        d->decode(d, p.data(), p.size());
        screen_client_decoded_frame_s frame;
        while (d->next_frame(d, &frame, &pool) == 0) { }
        decode.add(msSince(t));
    }
    d->destroy(d);
    printf("\nviewer decode + conversion at 1920 x 1080 (scrolling text): mean %.2f ms, p95 %.2f ms, %.0f fps "
           "(target >= 60)\n",
           decode.mean(), decode.p95(), 1000.0 / decode.mean());
}

} // namespace

int main(int argc, char** argv)
{
    stages();
    // --stages: the per-stage figures alone.
    if (argc > 1 && std::string(argv[1]) == "--stages")
        return 0;
    printf("encode per frame (ms): total = capture copy + conversion + change detection + encode; own = total less\n"
           "capture and change detection, against vpx_codec_encode alone; bitrate of 10 s in kbps / target\n");
    printf("%-15s %-2s %-10s %-2s %8s %8s %8s %8s %9s %12s %6s\n", "content", "lv", "size", "th", "mean", "p95",
           "capture", "alone", "own/alone", "kbps/target", "fps");
    // Filled by a single one of the 18 runs, scrolling text at level 2 with 2 threads, whose 1920
    // × 1080 size is the one decodeRun's heading names. Changing the levels or thread counts below
    // must keep that combination, or the decoder gets nothing to measure.
    std::vector<std::vector<uint8_t>> forDecode;
    for (Content content : {Content::StaticPage, Content::ScrollingText, Content::FullChange})
        for (int level : {2, 3, 4})
            for (int threads : {2, 1}) {
                const int32_t w = level == 4 ? 2560 : 1920;
                const int32_t h = level == 4 ? 1440 : 1080;
                RunResult r = encodeRun(content, level, threads, w, h);
                if (content == Content::ScrollingText && level == 2 && threads == 2)
                    forDecode = std::move(r.payloads);
            }
    decodeRun(forDecode);
    return 0;
}
