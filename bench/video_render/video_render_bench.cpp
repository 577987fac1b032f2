// Video renderer benchmark. Frames through the renderer to a frame function that only takes them:
// the preview path (conversion and mirror) and the remote path (conversion, and the crop of a
// portrait frame) at 640x480 and 1280x720, beside the bare libyuv calls on the same frames; then
// 16 remote renderers of 320x240 tiles, each at 15 frames a second for a second of frames, as a
// share of one core. Times are thread CPU time.
//
//   video_render_bench [frames]   (300 by default)

#include "media/media_client/video_client/video_renderer.h"
#include "media/media_client/video_client/video_stats.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Renderer work is counted only as far as it runs on the calling thread.
double cpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// CPU seconds per call, best of three runs.
double perCall(const std::function<void()>& work, int times)
{
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const double start = cpuSeconds();
        for (int i = 0; i < times; ++i)
            work();
        best = std::min(best, (cpuSeconds() - start) / times);
    }
    return best;
}

// An I420 picture with tightly packed planes. The chroma planes have half the width and height,
// rounded down, so the sizes used here are even. `u` must stay declared before `v`, whose size is
// taken from it.
struct Picture {
    int width;
    int height;
    std::vector<uint8_t> y, u, v;
    Picture(int w, int h) : width(w), height(h), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size())
    {
        // The values wrap at 256, giving each plane a repeating ramp instead of one flat colour.
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = static_cast<uint8_t>(i * 7);
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = static_cast<uint8_t>(i * 3);
            v[i] = static_cast<uint8_t>(i * 5);
        }
    }
    // The frame only points into this picture's vectors, so the picture must outlive it and keep
    // its buffers.
    KitVideoFrame frame() const { return {width, height, y.data(), u.data(), v.data(), width, width / 2, width / 2}; }
};

class Client : public CVideoRendererClient {
public:
    bool LockRenderer() override { return true; }
    void UnlockRenderer() override { }
    const video_client_renderer_s* ApplicationRenderer() override { return &app; }
    bool IsHdMode() override { return false; }
    void ReportHdMode(bool) override { }
    void ReportTileSize(uint32_t, uint32_t, uint32_t) override { }
    void ReportPortrait(bool) override { }
    bool IsLocalVideoPaused() override { return false; }
    CVideoStats& Stats() override { return stats; }
    uint64_t NowUsec() override { return 0; }

    // Reads one byte from the middle of the pixels and adds up the lengths, so taking a frame
    // costs almost nothing beside the rendering. It is static to serve as a plain function pointer
    // and finds its object through `ctx`.
    static void render(void* ctx, const video_client_frame_info_s*, const uint8_t* pixels, size_t length, int*, int*,
                       int*)
    {
        auto* self = static_cast<Client*>(ctx);
        self->bytes += length;
        self->sink ^= pixels ? pixels[length / 2] : 0;
    }
    // Holds a pointer to this very object, so a copied client would still report to the original.
    video_client_renderer_s app = {&Client::render, nullptr, this};
    CVideoStats stats;
    size_t bytes = 0;
    uint8_t sink = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // At least 10 frames are used. An argument that is not a number reads as 0 and so also gives
    // 10.
    const int frames = argc > 1 ? std::max(10, atoi(argv[1])) : 300;
    Client client;
    printf("%-34s %10s %10s %8s\n", "frame", "renderer", "libyuv", "ratio");
    const int sizes[][2] = {{640, 480}, {1280, 720}, {480, 640}};
    for (const auto& size : sizes) {
        const Picture picture(size[0], size[1]);
        const KitVideoFrame frame = picture.frame();
        std::vector<uint8_t> image(size_t(size[0]) * size[1] * 4);
        std::vector<uint8_t> mirrored(image.size());
        const int stride = size[0] * 4;
        for (bool preview : {true, false}) {
            // The portrait size is measured on the remote path only, so the three sizes give five
            // rows.
            if (preview && size[0] < size[1])
                continue;
            CVideoRenderer renderer(nullptr, &client, preview ? 0 : 1, preview);
            renderer.SetSize(size[0], size[1]);
            const double ours = perCall([&] { renderer.RenderFrame(&frame); }, frames);
            const double bare = perCall(
                [&] {
                    // Both buffers take four bytes a pixel, so a 640x480 row has a stride of 2560
                    // and the image 1,228,800 bytes.
                    libyuv::I420ToABGR(picture.y.data(), size[0], picture.u.data(), size[0] / 2, picture.v.data(),
                                       size[0] / 2, image.data(), stride, size[0], size[1]);
                    // The mirror step runs only for the preview, to match the renderer's work
                    // there. For the portrait frame the bare side converts the whole picture and
                    // does no crop.
                    if (preview)
                        libyuv::ARGBMirror(image.data(), stride, mirrored.data(), stride, size[0], size[1]);
                    // Using one byte of the result keeps the bare conversion from being work with
                    // no visible effect.
                    client.sink ^= (preview ? mirrored : image)[image.size() / 2];
                },
                frames);
            char label[64];
            snprintf(label, sizeof label, "%s %dx%d", preview ? "preview" : "remote", size[0], size[1]);
            printf("%-34s %8.3f ms %8.3f ms %7.2f x\n", label, ours * 1e3, bare * 1e3, ours / bare);
        }
    }

    // 16 tiles, 15 frames each: one second of video.
    const Picture tile(320, 240);
    const KitVideoFrame tileFrame = tile.frame();
    std::vector<std::unique_ptr<CVideoRenderer>> tiles;
    for (int i = 0; i < 16; ++i) {
        // The tiles take ids 1 to 16 and share one client, which works without real locking
        // because they are rendered in turn on this thread.
        tiles.push_back(std::make_unique<CVideoRenderer>(nullptr, &client, i + 1, false));
        tiles.back()->SetSize(320, 240);
    }
    // One call renders 15 x 16 = 240 frames, a second of video for all tiles, so its CPU seconds
    // are directly the share of a core: 0.03 means 3 %. The default of 300 frames gives 5 calls a
    // run, and the lower bound of 1 keeps the divisor above zero.
    const double second = perCall(
        [&] {
            for (int f = 0; f < 15; ++f)
                for (auto& renderer : tiles)
                    renderer->RenderFrame(&tileFrame);
        },
        std::max(1, frames / 60));
    printf("16 remote 320x240 tiles at 15 fps: %.2f %% of a core (target <= 3 %%)\n", second * 100);
    printf("(targets: renderer <= 1.2 x libyuv; a 640x480 preview frame <= 0.5 ms)\n");
    // Fails if the frame function never received any bytes, since the times would then not include
    // delivered pictures.
    return client.bytes > 0 ? 0 : 1;
}
