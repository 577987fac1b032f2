/*
 * Runs WebRTC's voice detector on the lowest band of each split frame and logs when it hears
 * speech. Creation yields a zeroed record with its function table; init then makes and configures
 * the detector and leaves the module disabled, so enabling has to follow init. While disabled,
 * processing answers 0 without looking at the frame.
 */
#include "media/audio_client/vqe/vqe_vad.h"

#include "media/audio_client/vqe/vqe_split_buffer.h"
#include "media/audio_client/vqe/webrtc_legacy.h"

#include <cstdlib>

namespace {

constexpr int mostAggressive = 3;

int vadInit(vqe_owner* owner, vqe_vad* self)
{
    if (!self)
        return 1;
    self->owner = owner;
    // A repeated init reuses the detector and only resets it. If a later step fails, the detector
    // stays in the record until vadDestroy frees it.
    if (!self->vad)
        self->vad = WebRtcVad_Create();
    if (!self->vad) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe_vad_control] Failed creating WebRTC vad. err:%d", 0);
        return 1;
    }
    int err = WebRtcVad_Init(self->vad);
    if (err) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe_vad_control] Failed initializing WebRTC vad. err:%d", err);
        return 1;
    }
    err = WebRtcVad_set_mode(self->vad, mostAggressive);
    if (err) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe_vad_control] Failed configuring WebRTC vad. err:%d", err);
        return 1;
    }
    // Reached only on success, and it switches off a module that was enabled before a repeated
    // init.
    self->enabled = 0;
    return 0;
}

int vadSetEnabled(vqe_vad* self, int on)
{
    // Only 0 and 1 are accepted; another value answers 1 and keeps the current setting.
    if (!self || (on != 0 && on != 1))
        return 1;
    self->enabled = on;
    return 0;
}

int vadGetEnabled(vqe_vad* self)
{
    return self ? self->enabled : 0;
}

int vadProcess(vqe_vad* self, vqe_split_buffer* split)
{
    if (!self || !self->enabled)
        return 0;
    if (!split || !self->vad)
        return 1;
    // Band 0 at its own rate: the owner's rate over the number of bands.
    const int bands = split->band_count(split);
    // A 32000 Hz owner with two bands gives 16000. Without an owner, its rate function or bands
    // the rate is 0, which the detector does not support, so the call ends in the error case
    // below. The bands test also guards the division.
    const int rate = self->owner && self->owner->get_sample_rate && bands > 0
        ? self->owner->get_sample_rate(self->owner) / bands
        : 0;
    switch (WebRtcVad_Process(self->vad, rate, split->int16_band0(split), static_cast<size_t>(split->band_length))) {
    case 1: VQE_OWNER_LOG(self->owner, VQE_LOG_INFO, "[vqe_vad_control] VOICE ++++"); return 0;
    case 0: return 0;
    default: VQE_OWNER_LOG(self->owner, VQE_LOG_INFO, "[vqe_vad_control] UNSPECIFIED ERROR"); return 1;
    }
}

void vadDestroy(vqe_vad* self)
{
    if (!self)
        return;
    if (self->vad)
        WebRtcVad_Free(self->vad);
    free(self);
}

} // namespace

int vqe_vad_create(vqe_vad** out)
{
    if (!out)
        return 1;
    auto* self = static_cast<vqe_vad*>(calloc(1, sizeof(vqe_vad)));
    *out = self;
    if (!self)
        return 1;
    self->init = vadInit;
    self->set_enabled = vadSetEnabled;
    self->get_enabled = vadGetEnabled;
    self->process = vadProcess;
    self->destroy = vadDestroy;
    return 0;
}
