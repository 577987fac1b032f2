/*
 * Runs the WebRTC audio processing module over 10 ms mono frames, once as a set of callbacks on
 * 16-bit frames and once as a class that converts to float at 48 kHz. Both build their module
 * through the same configuration step and keep it, its frame buffers and a fixed delay from one
 * frame to the next, so frames must arrive in stream order. Per frame the far end goes in first,
 * then the delay is set, then the near end is processed in place and copied out. A refused call on
 * this path ends the program.
 */
#include "bench/snd_chain/apm_chain.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace snd_chain {

namespace {

struct Apm {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    webrtc::AudioFrame far;
    webrtc::AudioFrame near;
    int delayMs = 0;
};

// Setting up the library's chain must not fail quietly: a figure of a chain that is not running
// is worse than none.
void check(int result, const char* what)
{
    if (result != webrtc::AudioProcessing::kNoError) {
        fprintf(stderr, "snd_chain: the library's chain refused %s: %d\n", what, result);
        abort();
    }
}

// The library's complete chain as both anchors set it up.
std::unique_ptr<webrtc::AudioProcessing> makeConfigured()
{
    webrtc::Config config;
    // The config takes ownership of the options passed with new, so nothing here deletes them.
    // They have to be in place before Create, which reads them.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    check(apm->echo_cancellation()->Enable(true), "echo cancellation");
    check(apm->echo_cancellation()->enable_delay_logging(true), "delay logging");
    check(apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh), "the noise suppression level");
    check(apm->noise_suppression()->Enable(true), "noise suppression");
    check(apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital), "the gain control mode");
    check(apm->gain_control()->Enable(true), "gain control");
    check(apm->high_pass_filter()->Enable(true), "the high-pass filter");
    check(apm->voice_detection()->Enable(true), "voice detection");
    return apm;
}

void fill(webrtc::AudioFrame& frame, const int16_t* samples)
{
    frame.UpdateFrame(0, 0, samples, kFrame, kRate, webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadUnknown,
                      1);
}

} // namespace

Chain makeApmChain(int trueDelayMs)
{
    // Both callbacks hold this one state, so the delay figure comes from the canceller that
    // processed the frames. It lives as long as either callback, and copies of the chain share it.
    auto state = std::make_shared<Apm>();
    state->apm = makeConfigured();
    state->delayMs = trueDelayMs;

    Chain chain;
    chain.process = [state](const int16_t* far, const int16_t* near, int16_t* out) {
        fill(state->far, far);
        check(state->apm->ProcessReverseStream(&state->far), "a reverse frame");
        fill(state->near, near);
        // With echo cancellation on, the module wants the delay set anew before each capture
        // frame; without it ProcessStream returns an error and check aborts.
        check(state->apm->set_stream_delay_ms(state->delayMs), "the stream delay");
        check(state->apm->ProcessStream(&state->near), "a capture frame");
        memcpy(out, state->near.data_, kFrame * sizeof(int16_t));
    };
    chain.delayErrorMs = [state](int) -> std::optional<double> {
        int median = 0;
        int deviation = 0;
        float poor = 0;
        if (state->apm->echo_cancellation()->GetDelayMetrics(&median, &deviation, &poor)
            != webrtc::AudioProcessing::kNoError)
            return std::nullopt;
        // The sign is dropped: a median of -18 ms is reported as 18.
        return std::abs(median);
    };
    return chain;
}

struct Apm48k::State {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    float far[kFrame48] = {};
    float near[kFrame48] = {};
    int delayMs = 0;
};

Apm48k::Apm48k(int trueDelayMs) : m_state(std::make_unique<State>())
{
    m_state->apm = makeConfigured();
    m_state->delayMs = trueDelayMs;
}

// Defined here because unique_ptr needs the complete State to delete it.
Apm48k::~Apm48k() = default;

void Apm48k::process(const int16_t* far, const int16_t* near, int16_t* out)
{
    State& s = *m_state;
    const webrtc::StreamConfig config(48000, 1);
    for (size_t i = 0; i < kFrame48; ++i) {
        // Scales to the float range of the module: 16384 becomes 0.5 and -32768 becomes -1.0.
        s.far[i] = static_cast<float>(far[i]) / 32768.0f;
        s.near[i] = static_cast<float>(near[i]) / 32768.0f;
    }
    float* farChannels[] = {s.far};
    float* nearChannels[] = {s.near};
    check(s.apm->ProcessReverseStream(farChannels, config, config, farChannels), "a reverse frame");
    check(s.apm->set_stream_delay_ms(s.delayMs), "the stream delay");
    check(s.apm->ProcessStream(nearChannels, config, config, nearChannels), "a capture frame");
    for (size_t i = 0; i < kFrame48; ++i)
        out[i] = static_cast<int16_t>(std::clamp(s.near[i] * 32768.0f, -32768.0f, 32767.0f));
}

} // namespace snd_chain
