/*
 * Wraps the WebRTC echo canceller for a capture stream. Render frames go into farend_line; for a
 * capture frame, a far-end frame is read back from it and handed to the library, which then
 * cancels the echo in the near-end bands in place. create fills just the operation table, so init
 * must succeed before parameters or frames are accepted, and set_enabled must follow because init
 * leaves processing off. nlp_mode and farend_delay keep the last accepted settings, which reset
 * applies again after reinitialising the library.
 */
#include "media/audio_client/vqe/vqe_echo_canceller.h"

#include "media/audio_client/vqe/vqe_delay_line.h"
#include "media/audio_client/vqe/vqe_echo_farend.h"
#include "media/audio_client/vqe/vqe_split_buffer.h"
#include "media/audio_client/vqe/vqe_stream_dump.h"
#include "media/audio_client/vqe/webrtc_legacy.h"

#include <cstdlib>

// AecConfig goes to the library by value and AecMetrics is filled by it, so the build stops if the
// local declarations change size.
static_assert(sizeof(AecConfig) == 12 && sizeof(AecMetrics) == 64);

namespace {

constexpr int cancellerFrameLength = VQE_ECHO_FRAME;
constexpr const char* cancellerTag = "vqe_webrtc_echo_canceller";
constexpr int strongestNlpMode = WebRtcAec_NlpAggressive;

int cancellerSetParam(vqe_echo_canceller* self, int param, vqe_param_value value);

// Writes the kept configuration with the given NLP mode to the library.
int writeConfig(vqe_echo_canceller* self, int16_t nlpMode)
{
    // The library takes the configuration as a whole, so the other kept fields go along with the
    // mode. The mode is a parameter so that set_param can store it after the library has accepted
    // it.
    AecConfig config{};
    config.nlpMode = nlpMode;
    config.skewMode = self->skew_mode;
    config.metricsMode = self->metrics_mode;
    config.delay_logging = self->delay_logging;
    if (WebRtcAec_set_config(self->aec, config) != 0) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_echo_canceller]  set_param couldn't set webrtc config err: %d",
                      WebRtcAec_get_error_code(self->aec));
        return 1;
    }
    return 0;
}

int cancellerInit(vqe_owner* owner, vqe_echo_canceller* self)
{
    if (!self)
        return 1;
    self->owner = owner;
    const int rate = vqe_owner_sample_rate(owner);
    if (vqe_echo_farend_open(owner, cancellerTag, &self->farend_line))
        return 1;
    // A second init reuses the library instance. On a failure further down, what was opened or
    // created stays in self for destroy to free.
    if (!self->aec)
        self->aec = WebRtcAec_Create();
    if (!self->aec) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe_webrtc_echo_canceller] Failed creating WebRTC ec. err:%d", 0);
        return 1;
    }
    if (WebRtcAec_Init(self->aec, rate, rate) != 0) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe_webrtc_echo_canceller] Failed initializing WebRTC ec. err:%d", 0);
        return 1;
    }
    // The reported latency is used, not the library's own search for the delay.
    WebRtcAec_enable_delay_agnostic(WebRtcAec_aec_core(self->aec), 0);
    self->nlp_mode = WebRtcAec_NlpAggressive;
    self->skew_mode = 0;
    self->metrics_mode = 1;
    self->delay_logging = 0;
    if (writeConfig(self, self->nlp_mode))
        return 1;
    self->system_latency_ms = 0;
    self->farend_delay = 0;
    if (cancellerSetParam(self, VQE_ECHO_CANCELLER_PARAM_NLP_MODE, WebRtcAec_NlpAggressive)
        || cancellerSetParam(self, VQE_ECHO_CANCELLER_PARAM_SYSTEM_LATENCY_MS, 0)
        || cancellerSetParam(self, VQE_ECHO_CANCELLER_PARAM_FAREND_DELAY, 0))
        return 1;
    self->enabled = 0;
    return 0;
}

int cancellerSetEnabled(vqe_echo_canceller* self, int on)
{
    // Values other than 0 and 1 are refused, and the setting stays.
    if (!self || (on != 0 && on != 1))
        return 1;
    self->enabled = on;
    return 0;
}

int cancellerGetEnabled(vqe_echo_canceller* self)
{
    return self ? self->enabled : 0;
}

int cancellerSetParam(vqe_echo_canceller* self, int param, vqe_param_value value)
{
    if (!self || !self->aec)
        return 1;
    switch (param) {
    case VQE_ECHO_CANCELLER_PARAM_NLP_MODE: {
        // -1 passes this check and is left to the library: if writeConfig fails, the kept mode
        // stays.
        if (value < -1 || value > 3) {
            VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_echo_canceller]  unsupported value %d",
                          static_cast<int>(value));
            return 1;
        }
        // The library's most aggressive mode stands for the 3 asked for; a mode it refuses is not
        // kept, so a later reset applies a mode that works.
        const auto mode = static_cast<int16_t>(value > strongestNlpMode ? strongestNlpMode : value);
        if (writeConfig(self, mode))
            return 1;
        self->nlp_mode = mode;
        return 0;
    }
    // Just stored: the library gets it as an argument with the next capture frame.
    case VQE_ECHO_CANCELLER_PARAM_SYSTEM_LATENCY_MS: self->system_latency_ms = static_cast<int32_t>(value); return 0;
    case VQE_ECHO_CANCELLER_PARAM_FAREND_DELAY:
        // A delay the line refuses (one second or more) keeps the delay there was.
        return vqe_echo_farend_set_delay(self->owner, "vqe_echo_canceller", self->farend_line, value,
                                         &self->farend_delay);
    case VQE_ECHO_CANCELLER_PARAM_EXTENDED_FILTER:
        // Passed straight to the library's core and not kept in self, so get_param has no answer
        // for it.
        WebRtcAec_enable_extended_filter(WebRtcAec_aec_core(self->aec), value != 0 ? 1 : 0);
        return 0;
    default: VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_echo_canceller] unsupported param %d", param); return 1;
    }
}

int cancellerGetParam(vqe_echo_canceller* self, int param, vqe_param_value* out)
{
    if (!out)
        return 1;
    // A missing canceller reads as -1 with status 0, so callers have to look at the value.
    if (!self) {
        *out = -1;
        return 0;
    }
    switch (param) {
    case VQE_ECHO_CANCELLER_PARAM_NLP_MODE: *out = self->nlp_mode; return 0;
    case VQE_ECHO_CANCELLER_PARAM_SYSTEM_LATENCY_MS: *out = self->system_latency_ms; return 0;
    case VQE_ECHO_CANCELLER_PARAM_FAREND_DELAY: *out = self->farend_delay; return 0;
    default: VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_echo_canceller]  Unknown param :%d", param); return 1;
    }
}

int cancellerProcessRender(vqe_echo_canceller* self, vqe_split_buffer* split)
{
    // While disabled, render writes nothing and capture reads nothing, so the line neither fills
    // nor drains; both report success.
    if (!self || !self->enabled)
        return 0;
    return vqe_echo_farend_render(self->owner, cancellerTag, self->farend_line, split);
}

int cancellerProcessCapture(vqe_echo_canceller* self, vqe_split_buffer* split)
{
    if (!self || !self->enabled)
        return 0;
    if (!split || !self->farend_line || !self->aec)
        return 1;
    int16_t farend[cancellerFrameLength];
    float farendFloat[cancellerFrameLength];
    // The read fails when less than a frame waits in the line; the capture frame is then left as
    // it was and 1 is returned.
    int err = self->farend_line->read(self->farend_line, farend, cancellerFrameLength);
    if (!err) {
        // The samples are converted without scaling: 1000 becomes 1000.0.
        for (int i = 0; i < cancellerFrameLength; ++i)
            farendFloat[i] = farend[i];
        // The far-end frame has to be buffered before WebRtcAec_Process runs, as the library takes
        // its echo reference from there.
        if (WebRtcAec_BufferFarend(self->aec, farendFloat, cancellerFrameLength) != 0)
            err = WebRtcAec_get_error_code(self->aec);
    }
    if (err) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR,
                      "[vqe_webrtc_echo_canceller] Failed process_capture buffer  farend. err:%d", err);
        return 1;
    }
    // Logged before WebRtcAec_Process, which writes its result over the bands.
    if (self->audio_log) {
        self->audio_log->write(self->audio_log, VQE_AUDIO_LOG_FAREND, farend, cancellerFrameLength);
        self->audio_log->write(self->audio_log, VQE_AUDIO_LOG_NEAREND, split->int16_band0(split), cancellerFrameLength);
    }
    float** bands = split->float_bands(split);
    const auto bandCount = static_cast<size_t>(split->band_count(split));
    // Input and output are the same band pointers, so cancelling is in place. The last argument is
    // the clock skew, 0 to match skew_mode 0.
    if (WebRtcAec_Process(self->aec, bands, bandCount, bands, cancellerFrameLength,
                          static_cast<int16_t>(self->system_latency_ms), 0)
        != 0) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_WARNING,
                      "[vqe_webrtc_echo_canceller] Failed cancelling echo. err:%d, system_latency_in_ms %d",
                      WebRtcAec_get_error_code(self->aec), self->system_latency_ms);
        return 1;
    }
    return 0;
}

int cancellerGetMetrics(vqe_echo_canceller* self, vqe_echo_metrics* out)
{
    if (!self || !self->aec || !out)
        return -1;
    // Zeroed first, since the levels are copied out even when the library reports an error; the
    // caller has to check the returned status.
    AecMetrics metrics{};
    const int status = WebRtcAec_GetMetrics(self->aec, &metrics);
    // Assigned by position, so it depends on the field order of vqe_echo_level.
    const auto copy = [](const AecLevel& from, vqe_echo_level& to) {
        to = {from.instant, from.average, from.max, from.min};
    };
    copy(metrics.rerl, out->rerl);
    copy(metrics.erl, out->erl);
    copy(metrics.erle, out->erle);
    copy(metrics.aNlp, out->a_nlp);
    return status;
}

int cancellerReset(vqe_echo_canceller* self)
{
    if (!self || !self->aec)
        return 1;
    const int16_t mode = self->nlp_mode;
    const int rate = vqe_owner_sample_rate(self->owner);
    if (WebRtcAec_Init(self->aec, rate, rate) != 0) {
        VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe_webrtc_echo_canceller] Failed initializing WebRTC ec. err:%d",
                      WebRtcAec_get_error_code(self->aec));
        return 1;
    }
    // WebRtcAec_Init puts the library's configuration back to its defaults, so the kept mode has
    // to be written again. The latency and the enabled flag live in self and survive.
    if (cancellerSetParam(self, VQE_ECHO_CANCELLER_PARAM_NLP_MODE, mode)
        || cancellerSetParam(self, VQE_ECHO_CANCELLER_PARAM_FAREND_DELAY, self->farend_delay))
        return 1;
    VQE_OWNER_LOG(self->owner, VQE_LOG_INFO, "[vqe_webrtc_echo_canceller] reset ok. aggressiveness: %d",
                  self->nlp_mode);
    return 0;
}

void cancellerSetAudioLog(vqe_echo_canceller* self, vqe_stream_dump* log)
{
    // The dump is borrowed: destroy does not free it, and passing none turns the dumping off.
    if (self)
        self->audio_log = log;
}

void cancellerDestroy(vqe_echo_canceller* self)
{
    if (!self)
        return;
    if (self->farend_line)
        self->farend_line->destroy(self->farend_line);
    if (self->aec)
        WebRtcAec_Free(self->aec);
    free(self);
}

} // namespace

int vqe_echo_canceller_create(vqe_echo_canceller** out)
{
    if (!out)
        return 1;
    auto* self = static_cast<vqe_echo_canceller*>(calloc(1, sizeof(vqe_echo_canceller)));
    *out = self;
    // *out is already written here, so it is null when memory runs out.
    if (!self)
        return 1;
    self->init = cancellerInit;
    self->set_enabled = cancellerSetEnabled;
    self->get_enabled = cancellerGetEnabled;
    self->set_param = cancellerSetParam;
    self->get_param = cancellerGetParam;
    self->process_capture = cancellerProcessCapture;
    self->process_render = cancellerProcessRender;
    self->get_metrics = cancellerGetMetrics;
    self->reset = cancellerReset;
    self->set_audio_log = cancellerSetAudioLog;
    self->destroy = cancellerDestroy;
    return 0;
}
