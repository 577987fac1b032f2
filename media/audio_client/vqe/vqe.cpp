/*
 * Runs 10 ms frames of a call through two fixed chains of audio modules, one for the near end and
 * one for the far end, each over its own split buffer. vqe_create only zeroes a record and fills
 * in its function pointers, so init must succeed before anything else does work. The modules reach
 * the processor through the owner record embedded in it, which is how their log lines find the
 * logger. After each stage the frame can be written to a stream of the audio log, once such
 * streams are open. The echo canceller sees the far-end frame in the render chain before it is
 * asked to clean the near end in the capture chain, and echo control works the same way.
 */
#include "media/audio_client/vqe/vqe.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/vqe/vqe_echo_control.h"
#include "media/audio_client/vqe/vqe_gain_control.h"
#include "media/audio_client/vqe/vqe_hi_pass.h"
#include "media/audio_client/vqe/vqe_noise_gate.h"
#include "media/audio_client/vqe/vqe_noise_suppressor.h"
#include "media/audio_client/vqe/vqe_split_buffer.h"
#include "media/audio_client/vqe/vqe_stream_dump.h"
#include "media/audio_client/vqe/vqe_vad.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

// Pairs the name used in error messages with the name given to the stream in the audio log.
struct LogStream {
    const char* enumerator;
    const char* name;
};

// Indexed by the LOG_ constants of the header, so the rows must stay in the order of that enum:
// LOG_AGC_PROCESS is 4 and finds the fifth row, "p_agc_capture". The array size catches a row too
// many, but not two rows swapped.
constexpr LogStream logStreams[VQE_LOG_STREAMS] = {
    {"LOG_NE", "nearend"},
    {"LOG_FE", "farend"},
    {"LOG_HI_PASS", "p_hi_pass"},
    {"LOG_AGC_ANALYZE", "p_agc_analyze"},
    {"LOG_AGC_PROCESS", "p_agc_capture"},
    {"LOG_FE_NOISE_SUPP", "p_fe_noise_supp"},
    {"LOG_NE_NOISE_SUPP", "p_ne_noise_supp"},
    {"LOG_EC", "p_ec"},
    {"LOG_ECAN", "p_ecan"},
    {"LOG_EC_RENDER", "p_ec_render"},
    {"LOG_ECAN_RENDER", "p_ecan_render"},
    {"LOG_VAD", "p_vad"},
    {"LOG_EC_FAR", "ec_fe_del"},
    {"LOG_EC_NE_NOI", "ec_ne_noi"},
};

// Goes from the owner record back to the processor that contains it by subtracting the member's
// offset. This holds only for the owner embedded in a vqe, so a separately built or copied
// vqe_owner must not be passed in.
vqe* fromOwner(vqe_owner* owner)
{
    return reinterpret_cast<vqe*>(reinterpret_cast<char*>(owner) - offsetof(vqe, owner));
}

// The 0 in the attribute says that the arguments come as a va_list: the compiler checks the format
// string itself but cannot check the arguments here.
void vlogTo(vqe* self, int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
void vlogTo(vqe* self, int level, const char* format, va_list args)
{
    // Without a logger, or with one that has no vlog, the message is dropped, which lets callers
    // log before init has stored a logger.
    if (self && self->logger && self->logger->vlog)
        self->logger->vlog(self->logger, level, format, args);
}

// Also installed as the processor's public log function, so its signature has to match that
// member.
__attribute__((format(printf, 3, 4))) void vqeLog(vqe* self, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlogTo(self, level, format, args);
    va_end(args);
}

// The form of vqeLog that modules call: they hold only the owner pointer, so the processor is
// worked out from it first.
__attribute__((format(printf, 3, 4))) void ownerLog(vqe_owner* owner, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlogTo(fromOwner(owner), level, format, args);
    va_end(args);
}

// After a complete init: every module and the log are there.
bool ready(const vqe* self)
{
    // The audio log is the last thing vqeInit makes, so its streams being there implies that every
    // earlier module was created and initialised. An init that stopped halfway leaves this false.
    return self && self->audio_log && self->audio_log->streams;
}

// A constant is enough because vqeInit refuses every other rate; it answers even before init.
int vqeGetSampleRate(vqe*)
{
    return VQE_SAMPLE_RATE;
}

int vqeGetFrameSize(vqe*)
{
    return VQE_FRAME_SIZE;
}

// Logs a failed processing step: true when err is not 0.
bool failed(vqe* self, int err, const char* format)
{
    if (err == 0)
        return false;
    // The format must take exactly one int, since err is the only argument passed.
    vqeLog(self, VQE_LOG_ERROR, format, err);
    return true;
}

// A frame of the split buffer's band 0 into a stream of the audio log. The int16 view is fetched
// only for a stream that is open, so the log costs nothing and converts nothing while closed.
void logBand(vqe* self, int stream, vqe_split_buffer* split)
{
    // Indexes the streams without a check of its own, so callers must have passed ready first.
    if (!self->audio_log->streams[stream].file)
        return;
    self->audio_log->write(self->audio_log, stream, split->int16_band0(split), VQE_FRAME_SIZE);
}

// Unlike logBand this does not look whether the stream is open: the frame is int16 already, so
// there is no conversion to save.
void logFrame(vqe* self, int stream, const int16_t* frame)
{
    self->audio_log->write(self->audio_log, stream, frame, VQE_FRAME_SIZE);
}

// Creates a module with its create function and initialises it on the processor, logging the
// failure messages given.
template <typename T>
bool vqeMakeModule(vqe* self, T** slot, int (*create)(T**), const char* allocFailed, const char* initFailed)
{
    // Both the status and the slot are checked, so a create function that answers 0 but leaves the
    // slot null still counts as a failure.
    if (create(slot) != 0 || !*slot) {
        vqeLog(self, VQE_LOG_ERROR, "%s", allocFailed);
        return false;
    }
    // The module gets the address of the embedded owner, so the processor must stay at this
    // address for as long as its modules live. A module whose init fails stays in its slot and is
    // released by vqeDestroy.
    const int err = (*slot)->init(&self->owner, *slot);
    if (err != 0) {
        // initFailed is used as a format with one int for the status, while allocFailed above is
        // printed as plain text.
        vqeLog(self, VQE_LOG_ERROR, initFailed, err);
        return false;
    }
    return true;
}

// Checks the arguments, fills the owner, then makes the split buffers, the modules and lastly the
// audio log. The first failure ends it with 1 and undoes nothing; the caller still has to call
// destroy.
int vqeInit(vqe* self, uint16_t sampleRate, int32_t frameSize, qlog_logger* logger)
{
    if (!self)
        return 1;
    // Stored before the other checks, because vqeLog finds the logger through self and their
    // messages would otherwise be lost.
    self->logger = logger;
    if (!logger) {
        fputs("[vqe] dravo voice processor log is NULL\n", stderr);
        return 1;
    }
    if (sampleRate != VQE_SAMPLE_RATE) {
        vqeLog(self, VQE_LOG_ERROR, "[vqe] Bad sample rate  %d. Currently only 16Khz supported \n", sampleRate);
        return 1;
    }
    if (frameSize != VQE_FRAME_SIZE) {
        vqeLog(self, VQE_LOG_ERROR, "[vqe] Bad buf size  %d. Currently only %d supported \n", frameSize,
               VQE_FRAME_SIZE);
        return 1;
    }
    self->sample_rate = sampleRate;
    self->frame_size = frameSize;
    // The owner's functions have to be in place before the first module init below, which is
    // handed this record. The two getters take a vqe_owner, so vqeGetSampleRate and
    // vqeGetFrameSize, which take a vqe, cannot be used here.
    self->owner.log = ownerLog;
    self->owner.get_sample_rate = [](vqe_owner*) { return static_cast<int>(VQE_SAMPLE_RATE); };
    self->owner.get_frame_size = [](vqe_owner*) { return static_cast<int>(VQE_FRAME_SIZE); };
    vqeLog(self, VQE_LOG_INFO, "[vqe] sample rate: %d, buf_size: %d", sampleRate, frameSize);

    if (vqe_split_buffer_create(&self->capture_split) != 0 || !self->capture_split
        || vqe_split_buffer_create(&self->render_split) != 0 || !self->render_split) {
        vqeLog(self, VQE_LOG_ERROR, "[vqe] Failed allocating capture split buffer");
        return 1;
    }
    // The status goes through failed, which logs it and turns any non-zero value into the early
    // return of 1.
    if (failed(self, self->capture_split->init(&self->owner, self->capture_split),
               "[vqe] Failed initializing capture split buffer. err:%d"))
        return 1;
    if (failed(self, self->render_split->init(&self->owner, self->render_split),
               "[vqe] Failed initializing render split buffer. err:%d"))
        return 1;
    // Shared by the near-end and the far-end suppressor, so only the allocation message tells the
    // two apart.
    const char* nsInitFailed = "[vqe] Failed initializing noise suppressor. err:%d";
    // The || chain stops at the first module that cannot be made. The slots after it stay null
    // from the calloc in vqe_create.
    if (!vqeMakeModule(self, &self->hi_pass, vqe_hi_pass_create, "[vqe] Failed creating hi pass.",
                       "[vqe] Failed initializing hi pass. err:%d")
        || !vqeMakeModule(self, &self->agc, vqe_gain_control_create, "[vqe] Failed allocating gain control.",
                          "[vqe] Failed initializing gain control. err:%d")
        || !vqeMakeModule(self, &self->ne_noise_supp, vqe_noise_suppressor_create,
                          "[vqe] Failed allocating nearend noise suppressor.", nsInitFailed)
        || !vqeMakeModule(self, &self->fe_noise_supp, vqe_noise_suppressor_create,
                          "[vqe] Failed allocating farend noise suppressor.", nsInitFailed)
        || !vqeMakeModule(self, &self->ec, vqe_echo_control_create, "[vqe] Failed allocating echo control.",
                          "[vqe] Failed initializing echo control. err:%d")
        || !vqeMakeModule(self, &self->ecan, vqe_echo_canceller_create, "[vqe] Failed allocating echo canceller.",
                          "[vqe] Failed initializing echo canceller. err:%d")
        || !vqeMakeModule(self, &self->vad, vqe_vad_create, "[vqe] Failed allocating vad control.",
                          "[vqe] Failed initializing vad control. err:%d")
        || !vqeMakeModule(self, &self->noise_gate, vqe_noise_gate_create, "[vqe] Failed allocating noise gate.",
                          "[vqe] Failed initializing noise gate. err:%d"))
        return 1;
    if (vqe_stream_dump_create(&self->audio_log) != 0 || !self->audio_log) {
        vqeLog(self, VQE_LOG_ERROR, "[vqe] Failed allocating audio diagnostics log.");
        return 1;
    }
    // This init takes the logger where the modules take the owner, so vqeMakeModule does not fit.
    // The size passed is 16000 * 180 = 2,880,000 samples, three minutes of sound.
    if (self->audio_log->init(logger, self->audio_log, self->sample_rate * VQE_LOG_SECONDS, VQE_LOG_STREAMS) != 0) {
        vqeLog(self, VQE_LOG_ERROR, "[vqe] Failed initializing audio diagnostics log.");
        return 1;
    }
    return 0;
}

// Splits the frame, lets each render stage work on the split view in turn, then merges the result
// back into the caller's frame. A stage that fails ends the call with 1 before the merge, and the
// later stages do not see that frame.
int vqeProcessRender(vqe* self, int16_t* frame)
{
    if (!ready(self) || !frame)
        return 1;
    vqe_split_buffer* split = self->render_split;
    logFrame(self, LOG_FE, frame);
    split->split(split, frame);
    if (failed(self, self->fe_noise_supp->analyze(self->fe_noise_supp, split),
               "[vqe] failed ns analyze_capture. err:%d"))
        return 1;
    if (failed(self, self->fe_noise_supp->process(self->fe_noise_supp, split),
               "[vqe] failed ns->process_capture. err:%d"))
        return 1;
    logBand(self, LOG_FE_NOISE_SUPP, split);
    // Both echo modules are called on each frame; vqeSetEnabled keeps at least one of them off.
    if (failed(self, self->ecan->process_render(self->ecan, split), "[vqe] failed ecan->process_render :%d"))
        return 1;
    logBand(self, LOG_ECAN_RENDER, split);
    if (failed(self, self->ec->process_render(self->ec, split), "[vqe] failed ec->process_render :%d"))
        return 1;
    logBand(self, LOG_EC_RENDER, split);
    if (failed(self, self->agc->process_render(self->agc, split), "[vqe] failed agc->process_render :%d"))
        return 1;
    // Brings the int16 view up to date with what the stages wrote, so this must come before the
    // merge.
    split->int16_bands(split);
    split->merge(split, frame);
    return 0;
}

// Works like vqeProcessRender with more stages, on a split buffer of its own, so the two
// directions do not overwrite each other's bands.
int vqeProcessCapture(vqe* self, int16_t* frame)
{
    if (!ready(self) || !frame)
        return 1;
    vqe_split_buffer* split = self->capture_split;
    logFrame(self, LOG_NE, frame);
    split->split(split, frame);
    if (failed(self, self->hi_pass->process(self->hi_pass, split), "[vqe] failed hi-pass capture. err:%d"))
        return 1;
    logBand(self, LOG_HI_PASS, split);
    // The gain control takes part twice: it looks at the signal here, ahead of suppression and
    // echo removal, and processes it near the end of the chain through process_capture.
    if (failed(self, self->agc->analyze_capture(self->agc, split), "[vqe] failed agc analyze_capture. err:%d"))
        return 1;
    logBand(self, LOG_AGC_ANALYZE, split);
    // The suppressor analyses the near end before the canceller changes it, and does its
    // processing only after the canceller has run.
    if (failed(self, self->ne_noise_supp->analyze(self->ne_noise_supp, split),
               "[vqe] failed ns analyze_capture. err:%d"))
        return 1;
    if (failed(self, self->ecan->process_capture(self->ecan, split), "[vqe] failed ecan process capture. err:%d"))
        return 1;
    logBand(self, LOG_ECAN, split);
    // Echo control wants the noisy near end beside the one the suppressor cleans.
    if (self->ec->get_enabled(self->ec) && self->ne_noise_supp->get_enabled(self->ne_noise_supp))
        split->save_copy(split);
    if (failed(self, self->ne_noise_supp->process(self->ne_noise_supp, split),
               "[vqe] failed ns process capture. err:%d"))
        return 1;
    logBand(self, LOG_NE_NOISE_SUPP, split);
    // Runs after the suppressor, so the noisy near end it wants beside the cleaned one must have
    // been saved above.
    if (failed(self, self->ec->process_capture(self->ec, split), "[vqe] failed ec process capture. err:%d"))
        return 1;
    logBand(self, LOG_EC, split);
    if (failed(self, self->vad->process(self->vad, split), "[vqe] failed vad process capture. err:%d"))
        return 1;
    logBand(self, LOG_VAD, split);
    if (failed(self, self->agc->process_capture(self->agc, split), "[vqe] failed agc process capture. err:%d"))
        return 1;
    logBand(self, LOG_AGC_PROCESS, split);
    if (failed(self, self->noise_gate->process(self->noise_gate, split),
               "[vqe] failed noise gate process capture. err:%d"))
        return 1;
    // The canceller and the suppressor write the float view: make the int16 one current.
    split->int16_bands(split);
    split->merge(split, frame);
    return 0;
}

// Passes the value on unchanged and answers with the module's own status, which need not be 0 or
// 1. The high-pass filter and the voice detector have no case here and are answered as unknown
// modules.
int vqeSetParam(vqe* self, int module, int param, vqe_param_value value)
{
    if (!ready(self))
        return 1;
    switch (module) {
    case VQE_NE_NOISE_SUPP: return self->ne_noise_supp->set_param(self->ne_noise_supp, param, value);
    case VQE_FE_NOISE_SUPP: return self->fe_noise_supp->set_param(self->fe_noise_supp, param, value);
    case VQE_EC: return self->ec->set_param(self->ec, param, value);
    case VQE_ECAN: return self->ecan->set_param(self->ecan, param, value);
    case VQE_AGC: return self->agc->set_param(self->agc, param, value);
    case VQE_NOISE_GATE: return self->noise_gate->set_param(self->noise_gate, param, value);
    default: vqeLog(self, VQE_LOG_ERROR, "[vqe set_param] Unknown module :%d", module); return 1;
    }
}

int vqeGetParam(vqe* self, int module, int param, int32_t* out)
{
    if (!ready(self) || !out)
        return 1;
    // Starts at 0, so a module that fails without writing a value gives 0 in *out. *out is written
    // whatever the module's status, but stays untouched for an unknown module.
    vqe_param_value value = 0;
    int status = 0;
    switch (module) {
    case VQE_NE_NOISE_SUPP: status = self->ne_noise_supp->get_param(self->ne_noise_supp, param, &value); break;
    case VQE_FE_NOISE_SUPP: status = self->fe_noise_supp->get_param(self->fe_noise_supp, param, &value); break;
    case VQE_EC: status = self->ec->get_param(self->ec, param, &value); break;
    case VQE_ECAN: status = self->ecan->get_param(self->ecan, param, &value); break;
    case VQE_AGC: status = self->agc->get_param(self->agc, param, &value); break;
    default: vqeLog(self, VQE_LOG_ERROR, "[vqe get_param] Unknown module :%d", module); return 1;
    }
    *out = static_cast<int32_t>(value);
    return status;
}

int vqeGetMetrics(vqe* self, int module, vqe_echo_metrics* out)
{
    if (!ready(self))
        return 1;
    // Asking another module for metrics is only a warning, while asking a canceller that is off is
    // logged as an error; both answer 1.
    if (module != VQE_ECAN) {
        vqeLog(self, VQE_LOG_WARNING, "[vqe get_metrics] No metrics available for module %d", module);
        return 1;
    }
    if (!self->ecan->get_enabled(self->ecan)) {
        vqeLog(self, VQE_LOG_ERROR, "[vqe get_metrics] Cannot get echo canceller metrics when ecan not enabled");
        return 1;
    }
    return self->ecan->get_metrics(self->ecan, out);
}

// The comparison with 0 turns any failure status of a module into 1.
int vqeSetEnabled(vqe* self, int module, int on)
{
    if (!ready(self))
        return 1;
    switch (module) {
    case VQE_HI_PASS: return self->hi_pass->set_enabled(self->hi_pass, on) != 0;
    case VQE_NE_NOISE_SUPP: return self->ne_noise_supp->set_enabled(self->ne_noise_supp, on) != 0;
    case VQE_FE_NOISE_SUPP: return self->fe_noise_supp->set_enabled(self->fe_noise_supp, on) != 0;
    case VQE_EC:
        // Only switching on is refused; switching off goes straight through. To change from the
        // canceller to echo control, a caller must first disable VQE_ECAN and then enable VQE_EC:
        // the other order answers 1 and leaves echo control off.
        if (on && self->ecan->get_enabled(self->ecan)) {
            vqeLog(self, VQE_LOG_ERROR, "[vqe set_enabled] Cannot enable echo control when echo canceller is enabled");
            return 1;
        }
        return self->ec->set_enabled(self->ec, on) != 0;
    case VQE_ECAN:
        // The same rule from the other side, so neither order of calls can bring both echo modules
        // on.
        if (on && self->ec->get_enabled(self->ec)) {
            vqeLog(self, VQE_LOG_ERROR, "[vqe set_enabled] Cannot enable echo canceller when echo control is enabled");
            return 1;
        }
        return self->ecan->set_enabled(self->ecan, on) != 0;
    case VQE_AGC: return self->agc->set_enabled(self->agc, on) != 0;
    case VQE_VAD: return self->vad->set_enabled(self->vad, on) != 0;
    case VQE_NOISE_GATE: return self->noise_gate->set_enabled(self->noise_gate, on) != 0;
    default: vqeLog(self, VQE_LOG_ERROR, "[vqe set_enabled] Unknown module :%d", module); return 1;
    }
}

// The answer 0 stands for a module that is off, for an unknown module and for a processor that is
// not ready, so it cannot tell these apart.
int vqeGetEnabled(vqe* self, int module)
{
    if (!ready(self))
        return 0;
    switch (module) {
    case VQE_HI_PASS: return self->hi_pass->get_enabled(self->hi_pass);
    case VQE_NE_NOISE_SUPP: return self->ne_noise_supp->get_enabled(self->ne_noise_supp);
    case VQE_FE_NOISE_SUPP: return self->fe_noise_supp->get_enabled(self->fe_noise_supp);
    case VQE_EC: return self->ec->get_enabled(self->ec);
    case VQE_ECAN: return self->ecan->get_enabled(self->ecan);
    case VQE_AGC: return self->agc->get_enabled(self->agc);
    case VQE_VAD: return self->vad->get_enabled(self->vad);
    case VQE_NOISE_GATE: return self->noise_gate->get_enabled(self->noise_gate);
    default: vqeLog(self, VQE_LOG_ERROR, "[vqe get_enabled] Unknown module :%d", module); return 0;
    }
}

qlog_logger* vqeGetLog(vqe* self)
{
    return self ? self->logger : nullptr;
}

// Picks the streams from what is enabled at the time of the call. A module switched on later has
// no open stream and logBand skips it, so enable the modules first. The noise gate has no stream.
int vqeOpenLogStreams(vqe* self, const char* directory)
{
    if (!ready(self) || !directory)
        return 1;
    vqe_stream_dump* log = self->audio_log;
    for (int i = 0; i < VQE_LOG_STREAMS; ++i)
        log->set_name(log, i, logStreams[i].name);

    // The streams of the modules that are on, in the order they are opened; echo control and the
    // canceller share the far-end and noisy near-end streams, written by whichever is on.
    int wanted[VQE_LOG_STREAMS];
    // The array cannot overflow: 2 raw streams, 3 for the filter and suppressors, 4 for the echo
    // modules, 2 shared, 2 for gain and 1 for the voice detector make 14, and the echo modules'
    // exclusion brings the real maximum down to 12.
    int count = 0;
    wanted[count++] = LOG_NE;
    wanted[count++] = LOG_FE;
    if (self->hi_pass->get_enabled(self->hi_pass))
        wanted[count++] = LOG_HI_PASS;
    if (self->ne_noise_supp->get_enabled(self->ne_noise_supp))
        wanted[count++] = LOG_NE_NOISE_SUPP;
    if (self->fe_noise_supp->get_enabled(self->fe_noise_supp))
        wanted[count++] = LOG_FE_NOISE_SUPP;
    const bool ec = self->ec->get_enabled(self->ec);
    const bool ecan = self->ecan->get_enabled(self->ecan);
    if (ec) {
        wanted[count++] = LOG_EC;
        wanted[count++] = LOG_EC_RENDER;
    }
    if (ecan) {
        wanted[count++] = LOG_ECAN;
        wanted[count++] = LOG_ECAN_RENDER;
    }
    if (ec || ecan) {
        wanted[count++] = LOG_EC_FAR;
        wanted[count++] = LOG_EC_NE_NOI;
    }
    if (self->agc->get_enabled(self->agc)) {
        wanted[count++] = LOG_AGC_ANALYZE;
        wanted[count++] = LOG_AGC_PROCESS;
    }
    if (self->vad->get_enabled(self->vad))
        wanted[count++] = LOG_VAD;

    // The first stream that cannot be opened ends the call with that status. Those opened before
    // it stay open until destroy, and the echo modules are then not given the log.
    for (int i = 0; i < count; ++i) {
        const int status = log->open(log, wanted[i], directory, 1);
        if (status != 0) {
            vqeLog(self, VQE_LOG_ERROR, "[vqe] failed audio_log->open_stream %s; err: %d",
                   logStreams[wanted[i]].enumerator, status);
            return status;
        }
    }
    // The two shared echo streams are not written by the chains in this file, so the active echo
    // module needs the log itself. It gets it only after the streams have opened.
    if (ec)
        self->ec->set_audio_log(self->ec, log);
    if (ecan)
        self->ecan->set_audio_log(self->ecan, log);
    return 0;
}

// A processor that is not ready answers 0 here, as if there were nothing to reset.
int vqeResetEcho(vqe* self)
{
    if (!ready(self))
        return 0;
    int status = 0;
    if (self->ec->get_enabled(self->ec))
        status = self->ec->reset(self->ec);
    // Overwriting the status loses nothing, because at most one of the two echo modules is on.
    if (self->ecan->get_enabled(self->ecan))
        status = self->ecan->reset(self->ecan);
    return status;
}

// After a failed init some slots are still null and are passed on as they are. The modules go
// before the audio log, because an echo module may hold a pointer to it from vqeOpenLogStreams.
void vqeDestroy(vqe* self)
{
    if (!self)
        return;
    vqe_destroy_module(self->capture_split);
    vqe_destroy_module(self->render_split);
    vqe_destroy_module(self->hi_pass);
    vqe_destroy_module(self->ne_noise_supp);
    vqe_destroy_module(self->fe_noise_supp);
    vqe_destroy_module(self->ec);
    vqe_destroy_module(self->ecan);
    vqe_destroy_module(self->vad);
    vqe_destroy_module(self->agc);
    vqe_destroy_module(self->noise_gate);
    // The streams are tested in the loop as well, since a log whose own init failed may have none.
    if (self->audio_log) {
        // Writes out what the open streams buffered; closing a stream that is not open does
        // nothing.
        for (uint32_t i = 0; self->audio_log->streams && i < VQE_LOG_STREAMS; ++i)
            self->audio_log->close(self->audio_log, i);
        vqe_destroy_module(self->audio_log);
    }
    // Matches the calloc in vqe_create, so the record must not be released with delete.
    free(self);
}

} // namespace

// The zeroed memory matters: ready and vqeDestroy rely on null pointers for what init has not made
// yet. When memory runs out, *out is set to null before 1 is returned.
int vqe_create(vqe** out)
{
    if (!out)
        return 1;
    auto* self = static_cast<vqe*>(calloc(1, sizeof(vqe)));
    *out = self;
    if (!self)
        return 1;
    self->init = vqeInit;
    self->log = vqeLog;
    self->process_render = vqeProcessRender;
    self->process_capture = vqeProcessCapture;
    self->get_sample_rate = vqeGetSampleRate;
    self->get_frame_size = vqeGetFrameSize;
    self->set_param = vqeSetParam;
    self->get_param = vqeGetParam;
    self->get_metrics = vqeGetMetrics;
    self->set_enabled = vqeSetEnabled;
    self->get_enabled = vqeGetEnabled;
    self->get_log = vqeGetLog;
    self->open_log_streams = vqeOpenLogStreams;
    self->reset_echo = vqeResetEcho;
    self->destroy = vqeDestroy;
    return 0;
}
