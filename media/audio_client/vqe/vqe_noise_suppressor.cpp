/*
 * Wraps one WebRTC noise-suppressor instance in an operation table and feeds it either the float
 * bands of a split buffer or raw int16 frames. Creation yields a record without a library
 * instance; init makes one and sets its rate and policy, and until then the raw operations answer
 * 1. Analysis hands a frame to the library to learn from, and processing then filters that frame
 * in place. Both paths share the same library instance, so one record should serve a single
 * stream.
 */
#include "media/audio_client/vqe/vqe_noise_suppressor.h"

#include "media/audio_client/vqe/vqe_split_buffer.h"
#include "media/audio_client/vqe/webrtc_legacy.h"

#include <cstdlib>

namespace {

constexpr int rawFrame = VQE_NOISE_SUPPRESSOR_RAW_FRAME;

int noiseSuppressorInit(vqe_owner* owner, vqe_noise_suppressor* self)
{
    if (!self)
        return 1;
    self->owner = owner;
    // The instance is made once and kept: a repeated init sets up the same one again, and after a
    // failure below it stays with the record until a later init or destroy.
    if (!self->ns)
        self->ns = WebRtcNs_Create();
    if (!self->ns) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe noise suppressor] Failed creating WebRTC nsx. err:%d", 0);
        return 1;
    }
    // Without an owner the rate is 0, and the library's init decides whether to accept it.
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
    // Reached only after the library calls have succeeded; an earlier return leaves the policy and
    // the on/off state as they were.
    self->policy = 2;
    self->enabled = 0;
    return 0;
}

int noiseSuppressorSetEnabled(vqe_noise_suppressor* self, int on)
{
    if (!self || (on != 0 && on != 1))
        return 1;
    // The library instance is not reset, so switching on again continues from the noise estimate
    // it already holds.
    self->enabled = on;
    return 0;
}

int noiseSuppressorGetEnabled(vqe_noise_suppressor* self)
{
    return self ? self->enabled : 0;
}

int noiseSuppressorSetParam(vqe_noise_suppressor* self, int param, vqe_param_value value)
{
    if (!self)
        return 0;
    if (param != VQE_NOISE_SUPPRESSOR_PARAM_POLICY) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe noise suppressor] unsupported param %d", param);
        return 1;
    }
    if (!self->ns)
        return 1;
    // The value is a plain integer here, not the bits of a float as in the noise gate.
    const int err = WebRtcNs_set_policy(self->ns, static_cast<int>(value));
    if (err) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe noise suppressor] Failed setting config err:%d", err);
        return 1;
    }
    // Recorded only once the library has accepted it, so get_param reports the policy in force.
    self->policy = static_cast<int32_t>(value);
    return 0;
}

// Writes to out only when it returns 0; a refused parameter leaves the caller's value untouched.
int noiseSuppressorGetParam(vqe_noise_suppressor* self, int param, vqe_param_value* out)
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

int noiseSuppressorAnalyze(vqe_noise_suppressor* self, vqe_split_buffer* split)
{
    if (!self || !self->enabled)
        return 0;
    if (!split || !self->ns)
        return 1;
    // The split buffer must have been initialised, since it has no band to give before that.
    WebRtcNs_Analyze(self->ns, split->float_band0(split));
    return 0;
}

int noiseSuppressorProcess(vqe_noise_suppressor* self, vqe_split_buffer* split)
{
    if (!self || !self->enabled)
        return 0;
    if (!split || !self->ns)
        return 1;
    // If another module wrote the int16 view since the analysis, this fetch converts it again, so
    // its changes are included in what gets filtered.
    float** bands = split->float_bands(split);
    WebRtcNs_Process(self->ns, bands, static_cast<size_t>(split->band_count(split)), bands);
    return 0;
}

int noiseSuppressorAnalyzeRaw(vqe_noise_suppressor* self, const int16_t* samples)
{
    if (!self || !self->ns || !samples)
        return 1;
    // The caller must supply 160 samples. They keep their int16 scale and are not normalised to
    // -1..1, matching the split buffer's floats.
    float frame[rawFrame];
    for (int i = 0; i < rawFrame; ++i)
        frame[i] = samples[i];
    WebRtcNs_Analyze(self->ns, frame);
    return 0;
}

int noiseSuppressorProcessRaw(vqe_noise_suppressor* self, int16_t* samples)
{
    if (!self || !self->ns || !samples)
        return 1;
    float frame[rawFrame];
    for (int i = 0; i < rawFrame; ++i)
        frame[i] = samples[i];
    float* bands[1] = {frame};
    WebRtcNs_Process(self->ns, bands, 1, bands);
    // Filtered values may lie outside the int16 range or between integers: 40000.0 is stored as
    // 32767 and -12.7 as -12.
    for (int i = 0; i < rawFrame; ++i)
        samples[i] = vqe_float_to_int16(frame[i]);
    return 0;
}

void noiseSuppressorDestroy(vqe_noise_suppressor* self)
{
    if (!self)
        return;
    // A record destroyed before init has no library instance to free.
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
    self->init = noiseSuppressorInit;
    self->set_enabled = noiseSuppressorSetEnabled;
    self->get_enabled = noiseSuppressorGetEnabled;
    self->set_param = noiseSuppressorSetParam;
    self->get_param = noiseSuppressorGetParam;
    self->analyze = noiseSuppressorAnalyze;
    self->process = noiseSuppressorProcess;
    self->analyze_raw = noiseSuppressorAnalyzeRaw;
    self->process_raw = noiseSuppressorProcessRaw;
    self->destroy = noiseSuppressorDestroy;
    return 0;
}
