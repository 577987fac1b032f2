#include "media/audio_client/vqe/vqe_noise_suppressor.h"

#include "media/audio_client/vqe/vqe_split_buffer.h"
#include "media/audio_client/vqe/webrtc_legacy.h"

#include <cstdlib>

namespace {

constexpr int rawFrame = VQE_NOISE_SUPPRESSOR_RAW_FRAME;

int suppressorInit(vqe_owner* owner, vqe_noise_suppressor* self)
{
    if (!self)
        return 1;
    self->owner = owner;
    if (!self->ns)
        self->ns = WebRtcNs_Create();
    if (!self->ns) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe noise suppressor] Failed creating WebRTC nsx. err:%d", 0);
        return 1;
    }
    const int rate = owner && owner->get_sample_rate ? owner->get_sample_rate(owner) : 0;
    int err = WebRtcNs_Init(self->ns, static_cast<uint32_t>(rate));
    if (err) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe noise suppressor] Failed initializing WebRTC nsx. err:%d", err);
        return 1;
    }
    err = WebRtcNs_set_policy(self->ns, 2);
    if (err) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe noise suppressor] Failed configuring WebRTC nsx. err:%d", err);
        return 1;
    }
    self->policy = 2;
    self->enabled = 0;
    return 0;
}

int suppressorSetEnabled(vqe_noise_suppressor* self, int on)
{
    if (!self || (on != 0 && on != 1))
        return 1;
    self->enabled = on;
    return 0;
}

int suppressorGetEnabled(vqe_noise_suppressor* self)
{
    return self ? self->enabled : 0;
}

int suppressorSetParam(vqe_noise_suppressor* self, int param, vqe_param_value value)
{
    if (!self)
        return 0;
    if (param != VQE_NOISE_SUPPRESSOR_PARAM_POLICY) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe noise suppressor] unsupported param %d", param);
        return 1;
    }
    if (!self->ns)
        return 1;
    const int err = WebRtcNs_set_policy(self->ns, static_cast<int>(value));
    if (err) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe noise suppressor] Failed setting config err:%d", err);
        return 1;
    }
    self->policy = static_cast<int32_t>(value);
    return 0;
}

int suppressorGetParam(vqe_noise_suppressor* self, int param, vqe_param_value* out)
{
    if (!out)
        return 1;
    if (!self) {
        *out = -1;
        return 0;
    }
    if (param != VQE_NOISE_SUPPRESSOR_PARAM_POLICY) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe noise suppressor] Unknown param :%d", param);
        return 1;
    }
    *out = self->policy;
    return 0;
}

int suppressorAnalyze(vqe_noise_suppressor* self, vqe_split_buffer* split)
{
    if (!self || !self->enabled)
        return 0;
    if (!split || !self->ns)
        return 1;
    WebRtcNs_Analyze(self->ns, split->float_band0(split));
    return 0;
}

int suppressorProcess(vqe_noise_suppressor* self, vqe_split_buffer* split)
{
    if (!self || !self->enabled)
        return 0;
    if (!split || !self->ns)
        return 1;
    float** bands = split->float_bands(split);
    WebRtcNs_Process(self->ns, bands, static_cast<size_t>(split->band_count(split)), bands);
    return 0;
}

int suppressorAnalyzeRaw(vqe_noise_suppressor* self, const int16_t* samples)
{
    if (!self || !self->ns || !samples)
        return 1;
    float frame[rawFrame];
    for (int i = 0; i < rawFrame; ++i)
        frame[i] = samples[i];
    WebRtcNs_Analyze(self->ns, frame);
    return 0;
}

int suppressorProcessRaw(vqe_noise_suppressor* self, int16_t* samples)
{
    if (!self || !self->ns || !samples)
        return 1;
    float frame[rawFrame];
    for (int i = 0; i < rawFrame; ++i)
        frame[i] = samples[i];
    float* bands[1] = {frame};
    WebRtcNs_Process(self->ns, bands, 1, bands);
    for (int i = 0; i < rawFrame; ++i)
        samples[i] = vqe_float_to_int16(frame[i]);
    return 0;
}

void suppressorDestroy(vqe_noise_suppressor* self)
{
    if (!self)
        return;
    if (self->ns)
        WebRtcNs_Free(self->ns);
    free(self);
}

} // namespace

int vqe_noise_suppressor_create(vqe_noise_suppressor** out)
{
    if (!out)
        return 1;
    auto* self = static_cast<vqe_noise_suppressor*>(calloc(1, sizeof(vqe_noise_suppressor)));
    *out = self;
    if (!self)
        return 1;
    self->init = suppressorInit;
    self->set_enabled = suppressorSetEnabled;
    self->get_enabled = suppressorGetEnabled;
    self->set_param = suppressorSetParam;
    self->get_param = suppressorGetParam;
    self->analyze = suppressorAnalyze;
    self->process = suppressorProcess;
    self->analyze_raw = suppressorAnalyzeRaw;
    self->process_raw = suppressorProcessRaw;
    self->destroy = suppressorDestroy;
    return 0;
}
