/*
 * Turns the near end down while the far end is loud, with a gain that moves sample by sample. The
 * far-end step removes noise from a frame, follows its level and keeps the resulting envelope in
 * the record; the near-end step walks the same positions and lowers, holds or raises the gain. The
 * far-end step therefore has to run before the near-end step of the same frame. Two thresholds 5
 * dB apart keep the gain and the activity flag from flickering around a single level.
 */
#include "media/audio_client/vqe/vqe_echo_suppressor.h"

#include "media/audio_client/vqe/vqe_envelope_follower.h"
#include "media/audio_client/vqe/webrtc_legacy.h"

#include <cstdlib>

namespace {

constexpr int echoSuppressorFrameLength = VQE_ECHO_SUPPRESSOR_FRAME;
constexpr float lowThreshold = 0.017782794f;  // -35 dBFS
constexpr float highThreshold = 0.031622775f; // -30 dBFS
// Applied once per sample. From 1.0, 107 steps of -0.75 dB bring the gain just below -80 dB, where
// it counts as silent; at 16 kHz that takes under 7 ms.
constexpr float attackFactor = 0.9172759f;    // -0.75 dB
constexpr float releaseFactor = 1.0901846f;   // +0.75 dB
// Release starts from at least this value, because a gain of 0 would stay 0 under multiplication.
// From 0.001 (-60 dB) about 80 steps of 0.75 dB lead back to 1.0.
constexpr float recoveryFloor = 0.001f;
constexpr float silentGain = 0.0001f;

int echoSuppressorSetParam(vqe_echo_suppressor* self, int param, vqe_param_value value);

int echoSuppressorInit(vqe_owner* owner, vqe_echo_suppressor* self)
{
    if (!self)
        return 1;
    self->owner = owner;
    if (!self->follower && vqe_envelope_follower_create(&self->follower, 5.0f, 800.0f) != 0)
        return 1;
    if (!self->ns)
        self->ns = WebRtcNs_Create();
    if (!self->ns) {
        VQE_OWNER_LOG(owner, VQE_LOG_INFO, "[vqe_echo_suppressor] failed creating WebRTC ns. err:%d", 0);
        return 1;
    }
    int err = WebRtcNs_Init(self->ns, 16000);
    if (err) {
        VQE_OWNER_LOG(owner, VQE_LOG_INFO, "[vqe_echo_suppressor] failed initializing WebRTC ns. err:%d", err);
        return 1;
    }
    err = WebRtcNs_set_policy(self->ns, 2);
    if (err) {
        VQE_OWNER_LOG(owner, VQE_LOG_INFO, "[vqe_echo_suppressor] failed setting WebRTC ns policy. err:%d", err);
        return 1;
    }
    // Full gain and an envelope of zeros, which lies below the low threshold, let the near end
    // through unchanged until a far-end frame has been analysed.
    self->gain = 1.0f;
    self->low_threshold = lowThreshold;
    self->high_threshold = highThreshold;
    self->attack_factor = attackFactor;
    self->release_factor = releaseFactor;
    self->farend_active = 0;
    for (float& e : self->envelope)
        e = 0.0f;
    echoSuppressorSetParam(self, VQE_ECHO_SUPPRESSOR_PARAM_FAREND_DELAY, 0);
    self->enabled = 0;
    return 0;
}

int echoSuppressorSetEnabled(vqe_echo_suppressor* self, int on)
{
    if (!self || (on != 0 && on != 1))
        return 1;
    self->enabled = on;
    return 0;
}

int echoSuppressorGetEnabled(vqe_echo_suppressor* self)
{
    return self ? self->enabled : 0;
}

int echoSuppressorSetParam(vqe_echo_suppressor* self, int param, vqe_param_value value)
{
    if (!self)
        return 1;
    if (param == VQE_ECHO_SUPPRESSOR_PARAM_FAREND_DELAY) {
        self->farend_delay = static_cast<int32_t>(value);
        VQE_OWNER_LOG(self->owner, VQE_LOG_INFO, "[vqe_echo_suppressor] farend_delay_in_samples %d",
                      self->farend_delay);
    }
    return 0;
}

int echoSuppressorGetParam(vqe_echo_suppressor* self, int param, vqe_param_value* out)
{
    if (!self || !out)
        return 1;
    if (param == VQE_ECHO_SUPPRESSOR_PARAM_FAREND_DELAY) {
        *out = self->farend_delay;
        return 0;
    }
    VQE_OWNER_LOG(self->owner, VQE_LOG_INFO, "[vqe_echo_suppressor] unknown param :%d", param);
    return 1;
}

int echoSuppressorAnalyzeFarEnd(vqe_echo_suppressor* self, const int16_t* far, uint8_t* flag_out)
{
    if (!self || !self->enabled)
        return 0;
    if (!far || !self->ns || !self->follower)
        return 1;
    float frame[echoSuppressorFrameLength];
    for (int i = 0; i < echoSuppressorFrameLength; ++i)
        frame[i] = far[i];
    // The far end without its noise, at full scale 1.0.
    WebRtcNs_Analyze(self->ns, frame);
    // The same array serves as input and output, so the single band is cleaned in place. Process
    // relies on the noise estimate that Analyze has just made from this frame.
    float* bands[1] = {frame};
    WebRtcNs_Process(self->ns, bands, 1, bands);
    // The library works on floats of int16 scale, so scaling waits until it is done. The
    // thresholds then correspond to envelope levels of about 1036 and 583 in int16 units.
    for (float& s : frame)
        s *= 1.0f / 32768.0f;
    self->follower->process_float(self->follower, frame, self->envelope, echoSuppressorFrameLength);
    // Between the thresholds the flag keeps its value, also from one frame to the next. What the
    // caller receives is the state after the frame's last sample.
    for (float e : self->envelope) {
        if (e > self->high_threshold)
            self->farend_active = 1;
        else if (e < self->low_threshold)
            self->farend_active = 0;
    }
    if (flag_out)
        *flag_out = self->farend_active;
    return 0;
}

int echoSuppressorSuppress(vqe_echo_suppressor* self, int16_t* near)
{
    if (!self || !self->enabled)
        return 0;
    if (!near)
        return 1;
    // Continues from the gain of the previous frame, so a ramp runs on across the frame border
    // without a step.
    float g = self->gain;
    for (int i = 0; i < echoSuppressorFrameLength; ++i) {
        const float e = self->envelope[i];
        // An envelope between the thresholds, such as 0.02, matches neither branch and holds the
        // gain.
        if (e > self->high_threshold)
            g *= self->attack_factor;
        else if (e < self->low_threshold)
            g = (g > recoveryFloor ? g : recoveryFloor) * self->release_factor;
        if (g > 1.0f)
            g = 1.0f;
        if (g < silentGain)
            g = 0.0f;
        // The gain is at most 1.0 here, so the product stays within int16; the cast drops the
        // fraction towards zero.
        near[i] = static_cast<int16_t>(static_cast<float>(near[i]) * g);
    }
    self->gain = g;
    return 0;
}

int echoSuppressorReapplyDelay(vqe_echo_suppressor* self)
{
    return self ? echoSuppressorSetParam(self, VQE_ECHO_SUPPRESSOR_PARAM_FAREND_DELAY, self->farend_delay) : 1;
}

void echoSuppressorNoop(vqe_echo_suppressor*) { }

// Also takes a record whose init stopped halfway, since parts that were not made are null from the
// zero fill in create.
void echoSuppressorDestroy(vqe_echo_suppressor* self)
{
    if (!self)
        return;
    if (self->follower)
        self->follower->destroy(self->follower);
    if (self->ns)
        WebRtcNs_Free(self->ns);
    free(self);
}

} // namespace

int vqe_echo_suppressor_create(vqe_echo_suppressor** out)
{
    if (!out)
        return 1;
    auto* self = static_cast<vqe_echo_suppressor*>(calloc(1, sizeof(vqe_echo_suppressor)));
    *out = self;
    if (!self)
        return 1;
    self->init = echoSuppressorInit;
    self->set_enabled = echoSuppressorSetEnabled;
    self->get_enabled = echoSuppressorGetEnabled;
    self->set_param = echoSuppressorSetParam;
    self->get_param = echoSuppressorGetParam;
    self->suppress = echoSuppressorSuppress;
    self->analyze_far_end = echoSuppressorAnalyzeFarEnd;
    self->reapply_delay = echoSuppressorReapplyDelay;
    self->noop = echoSuppressorNoop;
    self->destroy = echoSuppressorDestroy;
    return 0;
}
