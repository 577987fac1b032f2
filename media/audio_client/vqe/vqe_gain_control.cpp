/*
 * Runs captured frames through WebRTC's legacy AGC and carries the microphone level it recommends
 * into the next frame. Creation fills in the function table, and init must then succeed before the
 * module can work, since it makes the AGC instance the other calls rely on. For a captured frame,
 * analyze_capture shows the bands to the AGC and process_capture then applies the gain to them;
 * process_render feeds the far end to the same instance. Configuration is held by the library,
 * while the level, the saturation flag and the callback are held in the record.
 */
#include "media/audio_client/vqe/vqe_gain_control.h"

#include "media/audio_client/vqe/vqe_split_buffer.h"
#include "media/audio_client/vqe/webrtc_legacy.h"

#include <cstdlib>

// The configuration struct is passed to the library by value, so its size here has to agree with
// the library's layout.
static_assert(sizeof(WebRtcAgcConfig) == 6);

namespace {

constexpr int32_t initialLevel = 100;

// Gives 0 when there is no owner or the owner has no rate getter; the result goes straight into
// the AGC's init.
int ownerRate(vqe_owner* owner)
{
    return owner && owner->get_sample_rate ? owner->get_sample_rate(owner) : 0;
}

int gainInit(vqe_owner* owner, vqe_gain_control* self)
{
    if (!self)
        return 1;
    self->owner = owner;
    self->mic_level = initialLevel;
    // A repeated init reuses the existing instance and initialises it again, so none is leaked. An
    // instance whose setup fails below also stays in the record, for the next init or for destroy.
    if (!self->agc)
        self->agc = WebRtcAgc_Create();
    if (!self->agc) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe_gain_control] Failed creating WebRTC agc. err:%d", 0);
        return 1;
    }
    int err = WebRtcAgc_Init(self->agc, 0, 100, WebRtcAgc_ModeAdaptiveAnalog, static_cast<uint32_t>(ownerRate(owner)));
    if (err) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe_gain_control] Failed initializing WebRTC agc. err:%d", err);
        return 1;
    }
    WebRtcAgcConfig config{};
    config.targetLevelDbfs = 3;
    config.compressionGaindB = 9;
    config.limiterEnable = 0;
    err = WebRtcAgc_set_config(self->agc, config);
    if (err) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe_gain_control] Failed configuring WebRTC agc. err:%d", err);
        return 1;
    }
    // Reached only after every library step has succeeded, so a failed init leaves the switch as
    // it was.
    self->enabled = 0;
    return 0;
}

int gainSetEnabled(vqe_gain_control* self, int on)
{
    if (!self || (on != 0 && on != 1))
        return 1;
    self->enabled = on;
    return 0;
}

int gainGetEnabled(vqe_gain_control* self)
{
    return self ? self->enabled : 0;
}

int gainSetParam(vqe_gain_control* self, int param, vqe_param_value value)
{
    if (!self)
        return 0;
    if (!self->agc)
        return 1;
    // The current configuration is read first so that changing one field keeps the other two, as
    // set_config takes the whole struct.
    WebRtcAgcConfig config{};
    int err = WebRtcAgc_get_config(self->agc, &config);
    if (err) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_gain_control] Failed getting config err:%d", err);
        return 1;
    }
    // Leaves before set_config runs, so a refused value changes nothing in the library or the
    // record.
    const auto refuse = [&] {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_gain_control] unsupported value %d", static_cast<int>(value));
        return 1;
    };
    switch (param) {
    case VQE_GAIN_CONTROL_PARAM_TARGET_LEVEL:
        if (value >= 32)
            return refuse();
        config.targetLevelDbfs = static_cast<int16_t>(value);
        break;
    case VQE_GAIN_CONTROL_PARAM_COMPRESSION_GAIN:
        if (value >= 91)
            return refuse();
        config.compressionGaindB = static_cast<int16_t>(value);
        break;
    case VQE_GAIN_CONTROL_PARAM_LIMITER:
        // The unsigned cast lets one comparison refuse negative values too: -1 becomes the largest
        // uintptr_t, well above 1.
        if (static_cast<uintptr_t>(value) > 1)
            return refuse();
        config.limiterEnable = static_cast<uint8_t>(value);
        break;
    // The level and the callback are not part of the library's configuration. These cases only let
    // the parameter through; the value is stored further down, once set_config has succeeded.
    case VQE_GAIN_CONTROL_PARAM_MIC_LEVEL: break;
    case VQE_GAIN_CONTROL_PARAM_CALLBACK: break;
    default: VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_gain_control] unsupported param %d", param); return 1;
    }
    err = WebRtcAgc_set_config(self->agc, config);
    if (err) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_gain_control] Failed setting config err:%d", err);
        return 1;
    }
    if (param == VQE_GAIN_CONTROL_PARAM_MIC_LEVEL) {
        self->mic_level = static_cast<int32_t>(value);
    } else if (param == VQE_GAIN_CONTROL_PARAM_CALLBACK) {
        const auto* callback = reinterpret_cast<const vqe_gain_control_callback*>(value);
        // The struct is copied, so the caller's needs to live only for this call; what user_data
        // points to must last as long as the callback is registered. A null value stores an empty
        // callback, which process_capture tests for.
        self->callback = callback ? *callback : vqe_gain_control_callback{};
    }
    return 0;
}

// When the answer is 1, *out is left unwritten, so callers must check the result before using the
// value. Before a successful creation of the AGC in init, that is the answer for each parameter.
int gainGetParam(vqe_gain_control* self, int param, vqe_param_value* out)
{
    if (!out)
        return 1;
    if (!self) {
        *out = -1;
        return 0;
    }
    if (!self->agc)
        return 1;
    WebRtcAgcConfig config{};
    const int err = WebRtcAgc_get_config(self->agc, &config);
    if (err) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_gain_control] Failed getting config err:%d", err);
        return 1;
    }
    switch (param) {
    case VQE_GAIN_CONTROL_PARAM_TARGET_LEVEL: *out = config.targetLevelDbfs; return 0;
    case VQE_GAIN_CONTROL_PARAM_COMPRESSION_GAIN: *out = config.compressionGaindB; return 0;
    case VQE_GAIN_CONTROL_PARAM_LIMITER: *out = config.limiterEnable; return 0;
    default: VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_gain_control] Unknown param: %d", param); return 1;
    }
}

int gainAnalyzeCapture(vqe_gain_control* self, vqe_split_buffer* split)
{
    // Being switched off counts as success: the frame passes unchanged and 0 is returned, even
    // without a split buffer.
    if (!self || !self->enabled)
        return 0;
    if (!split || !self->agc)
        return 1;
    const int err =
        WebRtcAgc_AddMic(self->agc, split->int16_bands(split), static_cast<size_t>(split->band_count(split)),
                         static_cast<size_t>(split->band_length));
    if (err) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_WARNING,
                      "[vqe_gain_control] Failed WebRtcAgc_VirtualMic in analyze_capture. err:%d", err);
        return 1;
    }
    return 0;
}

int gainProcessCapture(vqe_gain_control* self, vqe_split_buffer* split)
{
    if (!self || !self->enabled)
        return 0;
    if (!split || !self->agc)
        return 1;
    int16_t** bands = split->int16_bands(split);
    // The library answers into locals, so a failed call leaves the level and the saturation flag
    // of the last good frame in the record.
    int32_t level = self->mic_level;
    uint8_t saturated = 0;
    // The same band pointers serve as input and output, so the gain is applied in place.
    const int err =
        WebRtcAgc_Process(self->agc, bands, static_cast<size_t>(split->band_count(split)),
                          static_cast<size_t>(split->band_length), bands, self->mic_level, &level, 0, &saturated);
    if (err) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_WARNING,
                      "[vqe_gain_control] Failed applying gain control in capture. err:%d", err);
        return 1;
    }
    // Only a change is reported: with 100 kept and 87 answered the callback gets 87, and a further
    // 87 on the next frame stays silent.
    if (self->callback.callback && level != self->mic_level) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_INFO, "[vqe_gain_control] set new input gain to %d", level);
        self->callback.callback(level, self->callback.user_data);
    }
    // Stored after the callback has returned, so a microphone level that the callback sets through
    // set_param is overwritten here by the library's answer.
    self->mic_level = level;
    self->saturated = saturated;
    if (saturated)
        VQE_OWNER_LOG(self->owner, VQE_LOG_WARNING, "[vqe_gain_control] signal is saturated");
    return 0;
}

int gainProcessRender(vqe_gain_control* self, vqe_split_buffer* split)
{
    if (!self || !self->enabled)
        return 0;
    if (!split || !self->agc)
        return 1;
    // Uses the instance that the capture calls use, so the far end heard here bears on how later
    // captured frames are handled.
    const int err = WebRtcAgc_AddFarend(self->agc, split->int16_band0(split), static_cast<size_t>(split->band_length));
    if (err) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_WARNING, "Failed adding far end in agc process render. err:%d", err);
        return 1;
    }
    return 0;
}

// Switching the module off does not clear the flag; it keeps its value until process_capture next
// succeeds.
int gainGetSaturation(vqe_gain_control* self)
{
    return self ? self->saturated : 0;
}

void gainDestroy(vqe_gain_control* self)
{
    if (!self)
        return;
    // The instance belongs to the record and has to go first, while its pointer can still be read.
    // It is null if init never made one.
    if (self->agc)
        WebRtcAgc_Free(self->agc);
    free(self);
}

} // namespace

int vqe_gain_control_create(vqe_gain_control** out)
{
    if (!out)
        return 1;
    // Zeroed memory matters: a null agc tells init to create one, and enabled at 0 makes the
    // processing calls do nothing until the module is switched on.
    auto* self = static_cast<vqe_gain_control*>(calloc(1, sizeof(vqe_gain_control)));
    *out = self;
    if (!self)
        return 1;
    self->init = gainInit;
    self->set_enabled = gainSetEnabled;
    self->get_enabled = gainGetEnabled;
    self->set_param = gainSetParam;
    self->get_param = gainGetParam;
    self->analyze_capture = gainAnalyzeCapture;
    self->process_capture = gainProcessCapture;
    self->process_render = gainProcessRender;
    self->get_saturation = gainGetSaturation;
    self->destroy = gainDestroy;
    return 0;
}
