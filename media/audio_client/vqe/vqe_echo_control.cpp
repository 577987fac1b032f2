/*
 * Cancels loudspeaker echo in band 0 with the WebRTC mobile echo canceller, behind a table of
 * function pointers that create fills in and init makes usable. The render step puts far-end
 * frames into the delay line; the capture step takes one out, gives it to the library and only
 * then has the microphone frame processed. Echo mode and comfort noise live in the library's own
 * configuration, while the system delay and the far-end delay live in the record. While switched
 * off, both steps return 0 and touch neither the line nor the samples.
 */
#include "media/audio_client/vqe/vqe_echo_control.h"

#include "media/audio_client/vqe/vqe_delay_line.h"
#include "media/audio_client/vqe/vqe_echo_farend.h"
#include "media/audio_client/vqe/vqe_split_buffer.h"
#include "media/audio_client/vqe/vqe_stream_dump.h"
#include "media/audio_client/vqe/webrtc_legacy.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int controlFrameLength = VQE_ECHO_FRAME;
constexpr const char* controlTag = "vqe_webrtc_echo_control";

// Declared ahead because init sets its defaults through the same checks that later callers pass.
int controlSetParam(vqe_echo_control* self, int param, vqe_param_value value);

// The library's configuration: 0, or 1 logged.
int readConfig(vqe_echo_control* self, AecmConfig* config)
{
    if (WebRtcAecm_get_config(self->aecm, config) != 0) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_echo_control]  set_param couldn't get webrtc config err: %d",
                      WebRtcAecm_get_error_code(self->aecm));
        return 1;
    }
    return 0;
}

// Can run again on the same record: the line and the library instance are made only when absent,
// and the instance is then initialised anew. After a failure, whatever was made stays in the
// record for destroy to release.
int controlInit(vqe_owner* owner, vqe_echo_control* self)
{
    if (!self)
        return 1;
    self->owner = owner;
    const int rate = vqe_owner_sample_rate(owner);
    if (vqe_echo_farend_open(owner, controlTag, &self->farend_line))
        return 1;
    if (!self->aecm)
        self->aecm = WebRtcAecm_Create();
    if (!self->aecm) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe_webrtc_echo_control] Failed creating WebRTC ec. err:%d", 0);
        return 1;
    }
    // Has to come before the parameter calls below: each of them first reads the library's
    // configuration, which the library refuses on an instance that was not initialised.
    if (WebRtcAecm_Init(self->aecm, rate) != 0) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe_webrtc_echo_control] Failed initializing WebRTC ec. err:%d", 0);
        return 1;
    }
    self->system_delay_ms = 0;
    self->farend_delay = 0;
    if (controlSetParam(self, VQE_ECHO_CONTROL_PARAM_ECHO_MODE, 2)
        || controlSetParam(self, VQE_ECHO_CONTROL_PARAM_COMFORT_NOISE, 1)
        || controlSetParam(self, VQE_ECHO_CONTROL_PARAM_SYSTEM_DELAY_MS, 0)
        || controlSetParam(self, VQE_ECHO_CONTROL_PARAM_FAREND_DELAY, 0))
        return 1;
    self->enabled = 0;
    return 0;
}

int controlSetEnabled(vqe_echo_control* self, int on)
{
    if (!self || (on != 0 && on != 1))
        return 1;
    self->enabled = on;
    VQE_OWNER_LOG(self->owner, VQE_LOG_INFO, "[vqe_echo_control] set enabled: %d", on);
    return 0;
}

int controlGetEnabled(vqe_echo_control* self)
{
    return self ? self->enabled : 0;
}

// Any parameter, even a delay, first needs a library instance whose configuration can be read;
// otherwise the answer is 1. The two library settings are changed by reading the whole
// configuration, replacing one field and writing it back, so a new echo mode leaves comfort noise
// as it was.
int controlSetParam(vqe_echo_control* self, int param, vqe_param_value value)
{
    if (!self || !self->aecm)
        return 1;
    AecmConfig config{};
    if (readConfig(self, &config))
        return 1;
    // Seen as unsigned, a negative value becomes huge, so one upper bound refuses both ends: for
    // the echo mode 4 passes, while 5 and -1 are refused.
    const auto unsignedValue = static_cast<uintptr_t>(value);
    const int printed = static_cast<int>(value);
    switch (param) {
    case VQE_ECHO_CONTROL_PARAM_COMFORT_NOISE:
    case VQE_ECHO_CONTROL_PARAM_ECHO_MODE:
        if (param == VQE_ECHO_CONTROL_PARAM_COMFORT_NOISE) {
            if (unsignedValue > 1) {
                VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_echo_control]  unsupported value %d ", printed);
                return 1;
            }
            config.cngMode = static_cast<int16_t>(value);
        } else {
            if (unsignedValue > 4) {
                VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_echo_control]  unsupported value %d", printed);
                return 1;
            }
            config.echoMode = static_cast<int16_t>(value);
        }
        if (WebRtcAecm_set_config(self->aecm, config) != 0) {
            VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR,
                          "[vqe_echo_control]  set_param couldn't set webrtc config err: %d",
                          WebRtcAecm_get_error_code(self->aecm));
            return 1;
        }
        return 0;
    case VQE_ECHO_CONTROL_PARAM_SYSTEM_DELAY_MS:
        self->system_delay_ms = static_cast<int32_t>(value);
        VQE_OWNER_LOG(self->owner, VQE_LOG_INFO, "[vqe_echo_control] set sys delay: %d", self->system_delay_ms);
        return 0;
    case VQE_ECHO_CONTROL_PARAM_FAREND_DELAY:
        // An unchanged delay returns before the line is asked. With 160 stored, another 160 ends
        // here without a log line, while 320 goes on to the line.
        if (static_cast<int32_t>(value) == self->farend_delay)
            return 0;
        // A delay the line refuses (one second or more) keeps the delay there was.
        if (vqe_echo_farend_set_delay(self->owner, "vqe_echo_control", self->farend_line, value, &self->farend_delay))
            return 1;
        VQE_OWNER_LOG(self->owner, VQE_LOG_INFO, "[vqe_echo_control] set farend delay ok. delay: %d",
                      self->farend_delay);
        return 0;
    default: VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_echo_control] unsupported param %d", param); return 1;
    }
}

// The library settings are read from the library at each call, not from a copy in the record. When
// the answer is 1, *out has not been written.
int controlGetParam(vqe_echo_control* self, int param, vqe_param_value* out)
{
    if (!out)
        return 1;
    if (!self) {
        *out = -1;
        return 0;
    }
    if (!self->aecm)
        return 1;
    AecmConfig config{};
    if (readConfig(self, &config))
        return 1;
    switch (param) {
    case VQE_ECHO_CONTROL_PARAM_COMFORT_NOISE: *out = config.cngMode; return 0;
    case VQE_ECHO_CONTROL_PARAM_ECHO_MODE: *out = config.echoMode; return 0;
    case VQE_ECHO_CONTROL_PARAM_SYSTEM_DELAY_MS: *out = self->system_delay_ms; return 0;
    case VQE_ECHO_CONTROL_PARAM_FAREND_DELAY: *out = self->farend_delay; return 0;
    default:
        // The module's tag in this line is the canceller's; kept as the lines are read.
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_echo_canceller]  Unknown param :%d", param);
        return 1;
    }
}

int controlProcessRender(vqe_echo_control* self, vqe_split_buffer* split)
{
    // Far-end frames that arrive while switched off are dropped, so they do not pile up in the
    // line for a capture step that is not reading either.
    if (!self || !self->enabled)
        return 0;
    return vqe_echo_farend_render(self->owner, controlTag, self->farend_line, split);
}

// Takes one far-end frame for each near-end frame, so render and capture have to keep the same
// pace for the two signals to stay aligned.
int controlProcessCapture(vqe_echo_control* self, vqe_split_buffer* split)
{
    if (!self || !self->enabled)
        return 0;
    if (!split || !self->farend_line || !self->aecm)
        return 1;
    int16_t farend[controlFrameLength];
    // A failed read skips the library call, so err holds either the line's code or the library's
    // and one message serves both. The far end must be buffered before the Process call, which
    // looks for the echo of what was buffered.
    int err = self->farend_line->read(self->farend_line, farend, controlFrameLength);
    if (!err && WebRtcAecm_BufferFarend(self->aecm, farend, controlFrameLength) != 0)
        err = WebRtcAecm_get_error_code(self->aecm);
    if (err) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR,
                      "[vqe_webrtc_echo_control] Failed process_capture buffer  farend. err:%d", err);
        return 1;
    }
    int16_t* band0 = split->int16_band0(split);
    // With a saved copy the library gets both signals: the copy as the noisy one and band 0 as the
    // noise-suppressed one. Without a copy band 0 is the noisy input, and the null clean pointer
    // tells the library that there is no second signal.
    const int16_t* saved = split->saved_copy(split);
    const int16_t* noisy = saved ? saved : band0;
    const int16_t* clean = saved ? band0 : nullptr;
    // Written before the cancelling, so both streams hold what the library was given, also for a
    // frame that then fails.
    if (self->audio_log) {
        self->audio_log->write(self->audio_log, VQE_AUDIO_LOG_FAREND, farend, controlFrameLength);
        self->audio_log->write(self->audio_log, VQE_AUDIO_LOG_NEAREND, noisy, controlFrameLength);
    }
    // The result goes to a local buffer and reaches band 0 only after success. Writing straight
    // into band 0, which is also an input, could leave a half-processed frame behind on failure.
    int16_t output[controlFrameLength];
    if (WebRtcAecm_Process(self->aecm, noisy, clean, output, controlFrameLength,
                           static_cast<int16_t>(self->system_delay_ms))
        != 0) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_WARNING, "[vqe_webrtc_echo_control] Failed cancelling echo. err:%d",
                      WebRtcAecm_get_error_code(self->aecm));
        return 1;
    }
    memcpy(band0, output, sizeof(output));
    return 0;
}

int controlReset(vqe_echo_control* self)
{
    if (!self || !self->aecm)
        return 1;
    // Init puts the library's configuration back to its defaults, so the echo mode is fetched
    // before it and written back after it. Fetched later, it would be the default and the caller's
    // choice would be lost.
    vqe_param_value mode = 0;
    if (controlGetParam(self, VQE_ECHO_CONTROL_PARAM_ECHO_MODE, &mode) != 0) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR,
                      "[vqe_webrtc_echo_control] Failed getting aggressiveness value. err:%d", 1);
        return 1;
    }
    if (WebRtcAecm_Init(self->aecm, vqe_owner_sample_rate(self->owner)) != 0) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_webrtc_echo_control] Failed initializing WebRTC ec. err:%d",
                      WebRtcAecm_get_error_code(self->aecm));
        return 1;
    }
    if (controlSetParam(self, VQE_ECHO_CONTROL_PARAM_ECHO_MODE, mode) != 0)
        return 1;
    VQE_OWNER_LOG(self->owner, VQE_LOG_INFO, "[vqe_webrtc_echo_control] reset. aggressiveness: %d",
                  static_cast<int>(mode));
    return controlSetParam(self, VQE_ECHO_CONTROL_PARAM_FAREND_DELAY, self->farend_delay);
}

void controlSetAudioLog(vqe_echo_control* self, vqe_stream_dump* log)
{
    if (self)
        self->audio_log = log;
}

// Each handle is checked because a record whose init failed or never ran can hold null ones. The
// record goes last, since the handles are read from it.
void controlDestroy(vqe_echo_control* self)
{
    if (!self)
        return;
    if (self->farend_line)
        self->farend_line->destroy(self->farend_line);
    if (self->aecm)
        WebRtcAecm_Free(self->aecm);
    free(self);
}

} // namespace

int vqe_echo_control_create(vqe_echo_control** out)
{
    if (!out)
        return 1;
    // The zero fill matters: init takes a null line or instance as not yet made, and destroy skips
    // it. Until init has made the instance, set_param and reset answer 1.
    auto* self = static_cast<vqe_echo_control*>(calloc(1, sizeof(vqe_echo_control)));
    *out = self;
    if (!self)
        return 1;
    self->init = controlInit;
    self->set_enabled = controlSetEnabled;
    self->get_enabled = controlGetEnabled;
    self->set_param = controlSetParam;
    self->get_param = controlGetParam;
    self->process_capture = controlProcessCapture;
    self->process_render = controlProcessRender;
    self->reset = controlReset;
    self->set_audio_log = controlSetAudioLog;
    self->destroy = controlDestroy;
    return 0;
}
