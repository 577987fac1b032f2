// The buffered resampler: exact output counts per call, carried-over input, and the same samples
// as one speexdsp resampler fed the whole input stream.

#include "media/audio_client/vqe/buffered_resampler.h"
#include "tests/media/audio_client/vqe/VqeTestSupport.h"

#include <speex/speex_resampler.h>

#include <gtest/gtest.h>

#include <memory>

namespace buffered_resampler_test {

using namespace vqe_test;

// A source that hands out a 1 kHz tone at 16 kHz and counts what it was asked for.
struct ToneSource {
    std::vector<int16_t> stream = toneInt16(1000, 16000, 16000 * 4, 10000);
    size_t position = 0;
    uint32_t calls = 0;
    uint32_t lastAsked = 0;
    // Delivers at most this many per call (shortage test).
    uint32_t limit = UINT32_MAX;

    static void pull(int16_t* buffer, uint32_t* count, void* user)
    {
        auto* self = static_cast<ToneSource*>(user);
        ++self->calls;
        self->lastAsked = *count;
        uint32_t n = std::min(*count, self->limit);
        n = static_cast<uint32_t>(std::min<size_t>(n, self->stream.size() - self->position));
        std::copy_n(self->stream.begin() + static_cast<long>(self->position), n, buffer);
        self->position += n;
        *count = n;
    }
};

using ResamplerPtr = Ptr<buffered_resampler>;

ResamplerPtr make(ToneSource& source, uint32_t frames, uint32_t outRate = 48000)
{
    buffered_resampler* raw = nullptr;
    EXPECT_EQ(buffered_resampler_create(&raw, 16000, outRate, frames, 3, ToneSource::pull, &source), 0);
    return ResamplerPtr(raw);
}

// What one speexdsp resampler gives for the first `outputs` samples of the same input stream.
std::vector<int16_t> direct(const std::vector<int16_t>& input, size_t inputs, size_t outputs, uint32_t outRate)
{
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(1, 16000, outRate, 3, &err);
    EXPECT_EQ(err, 0);
    std::vector<int16_t> out(outputs);
    spx_uint32_t inLength = static_cast<spx_uint32_t>(inputs);
    spx_uint32_t outLength = static_cast<spx_uint32_t>(outputs);
    speex_resampler_process_int(st, 0, input.data(), &inLength, out.data(), &outLength);
    speex_resampler_destroy(st);
    out.resize(outLength);
    return out;
}

TEST(BufferedResamplerTest, EveryCallGivesExactlyTheTargetAndKeepsTheRest)
{
    ToneSource source;
    auto resampler = make(source, 512);
    // ceil(512 * 16000 / 48000) + 1
    EXPECT_EQ(resampler->input_per_call, 172u);
    std::vector<int16_t> output;
    size_t asked = 0;
    for (int call = 0; call < 100; ++call) {
        std::vector<int16_t> block(512, 0x5555);
        // The source is asked only for what the buffer lacks.
        const uint32_t carried = resampler->fill;
        ASSERT_EQ(resampler->process(resampler.get(), block.data()), 0) << call;
        ASSERT_EQ(source.lastAsked + carried, 172u) << call;
        asked += source.lastAsked;
        output.insert(output.end(), block.begin(), block.end());
    }
    EXPECT_EQ(source.calls, 100u);
    // Every input sample is either consumed or carried: consumed = asked - fill.
    EXPECT_EQ(asked, source.position);
    EXPECT_LE(resampler->fill, 172u);
    EXPECT_NEAR(static_cast<double>(asked - resampler->fill), 100 * 512 / 3.0, 60);

    // The samples are those of one resampler fed the whole stream, and the tone stays at 1 kHz.
    EXPECT_EQ(output, direct(source.stream, asked, output.size(), 48000));
    EXPECT_NEAR(amplitudeAt(output, 1000, 48000, 4800, 48000), 10000, 150);
    EXPECT_LT(amplitudeAt(output, 1500, 48000, 4800, 48000), 100);
}

TEST(BufferedResamplerTest, OddAndChangingBlockSizesKeepTheStream)
{
    for (uint32_t outRate : {48000u, 44100u, 8000u}) {
        ToneSource source;
        auto resampler = make(source, 512, outRate);
        std::vector<int16_t> output;
        for (uint32_t frames : {441u, 1u, 97u, 1024u, 1u, 333u, 512u, 7u, 2000u, 160u, 0u, 441u}) {
            std::vector<int16_t> block(frames + 1, 0x5555);
            ASSERT_EQ(resampler->process_buf(resampler.get(), block.data(), frames), 0) << outRate << " " << frames;
            EXPECT_EQ(block[frames], 0x5555); // nothing past the request
            if (frames == 0)
                continue;
            EXPECT_EQ(resampler->target, frames);
            const uint64_t perCall = (uint64_t{frames} * 16000 + outRate - 1) / outRate + 1;
            EXPECT_EQ(resampler->input_per_call, perCall);
            EXPECT_GE(resampler->input_capacity, perCall);
            output.insert(output.end(), block.begin(), block.begin() + frames);
        }
        EXPECT_EQ(output, direct(source.stream, source.position, output.size(), outRate)) << outRate;
    }

    // 512 then 1024 frames at 48 kHz: 343 input samples per call, the buffer grows.
    ToneSource source;
    auto resampler = make(source, 512);
    std::vector<int16_t> block(1024);
    ASSERT_EQ(resampler->process_buf(resampler.get(), block.data(), 512), 0);
    ASSERT_EQ(resampler->process_buf(resampler.get(), block.data(), 1024), 0);
    EXPECT_EQ(resampler->input_per_call, 343u);
    EXPECT_GE(resampler->input_capacity, 343u);
}

TEST(BufferedResamplerTest, ShortSourceZeroFramesLatencyAndRefusedSetUps)
{
    ToneSource source;
    source.limit = 100;
    auto resampler = make(source, 512);
    std::vector<int16_t> block(512, 0x5555);
    testing::internal::CaptureStderr();
    EXPECT_EQ(resampler->process(resampler.get(), block.data()), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "buffered resampler err: not enough input. asked for 172 and got 100\n");
    EXPECT_EQ(block, std::vector<int16_t>(512, 0x5555));

    const uint32_t calls = source.calls;
    EXPECT_EQ(resampler->process_buf(resampler.get(), block.data(), 0), 0);
    EXPECT_EQ(source.calls, calls);

    // Speex quality 3 has a 48-tap filter: (24 * 48000 + 8000) / 16000 output samples.
    EXPECT_EQ(resampler->latency(resampler.get()), 72);
    EXPECT_FLOAT_EQ(resampler->latency_ms(resampler.get()), 1.5f);

    buffered_resampler* none = nullptr;
    EXPECT_EQ(buffered_resampler_create(&none, 0, 48000, 512, 3, ToneSource::pull, &source), -1);
    EXPECT_EQ(buffered_resampler_create(&none, 16000, 48000, 512, 11, ToneSource::pull, &source), -1);
    EXPECT_EQ(buffered_resampler_create(&none, 16000, 48000, 512, 3, nullptr, &source), -1);
    EXPECT_EQ(none, nullptr);
}

} // namespace buffered_resampler_test
