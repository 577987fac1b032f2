/*
 * Removes echo and noise from the near end of a call by pairing its samples with those of the far
 * end. Both sides are queued with time stamps; process takes equal whole frames from the two
 * queues, finds how far apart they are and gives that delay to the voice processor's echo module.
 * An echo mode moves from off through stabilising to on: until it is on, the listener gets the
 * output of a simpler echo suppressor in place of the processor's. Delays outside the limits
 * realign the queues and set the mode back to off. Each finished batch passes the noise gate and
 * the makeup gain before the output callback gets it.
 */
#include "media/audio_client/vqe/vqe2.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/base/signal_buf.h"
#include "media/audio_client/vqe/autogain.h"
#include "media/audio_client/vqe/vqe.h"
#include "media/audio_client/vqe/vqe_delay_estimator.h"
#include "media/audio_client/vqe/vqe_echo_control.h"
#include "media/audio_client/vqe/vqe_echo_suppressor.h"
#include "media/audio_client/vqe/vqe_hi_pass.h"
#include "media/audio_client/vqe/vqe_noise_gate.h"
#include "media/audio_client/vqe/vqe_noise_suppressor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Means that no delay has been accepted yet. As the largest int32 it is above every real delay, so
// the first accepted one replaces it as the minimum.
constexpr int32_t noStableDelay = INT32_MAX;
// Both limits are inclusive: 5 and 450 ms are accepted, while 4 and 451 go to limitError.
constexpr int32_t smallestDelayMs = 5;
constexpr int32_t largestDelayMs = 450;
// The far end delayed by the delay line lands this far ahead of the near end.
constexpr int32_t delayLineTargetMs = 50;
// Taken off the delay given to the echo module when the extended tail is on.
constexpr int32_t extendedTailMs = 42;
// Compared with >, so the 200th counted error makes process fail. An accepted delay in between
// starts the count again.
constexpr uint32_t limitErrorsAllowed = 199;
// In frames of 10 ms: the 601st counted disagreement, after about 6 seconds, gives up the time
// stamps.
constexpr uint32_t disagreementsAllowed = 600;
// 48000 samples at 16 kHz are 3 seconds, or 300 frames.
constexpr uint64_t stabilisingSamples = 48000;
// 25 seconds at 16 kHz; the echo mode must have run this long before a large delay change sends it
// back to stabilising.
constexpr uint64_t settledSamples = 400000;
// The drift is measured once in 25 frames, that is every 250 ms.
constexpr uint32_t driftCheckFrames = 25;
// The old count is compared before it goes up, so values 0 to 23 pass and the 25th drifting check
// in a row reports, after about 6.25 seconds.
constexpr uint32_t driftRunAllowed = 23;
constexpr double driftMs = 0.75;
// Three seconds, in the microseconds the clock must count in.
constexpr uint64_t jumpWindowUsec = 3000000;
constexpr uint32_t jumpsAllowed = 7;
constexpr int32_t jumpMs = 3;
constexpr uint32_t delayCheckFrames = 100;
// 1.25 ms at 16 kHz.
constexpr uint32_t crossfadeSamples = 20;
constexpr double maxStampDifferenceMs = 1e6;

// The default clock; the unused argument gives it the same signature as a clock passed to
// vqe2_set_clock.
uint64_t engineClock(void*)
{
    return qsys_time_usec();
}

int preferredModule(const vqe2* self)
{
    return self->prefer_echo_control ? VQE_EC : VQE_ECAN;
}

// The delay parameter of the preferred echo module: echo control's system delay or the
// canceller's system latency.
void giveDelay(vqe2* self, int32_t ms)
{
    vqe* p = self->processor;
    if (self->prefer_echo_control)
        p->set_param(p, VQE_EC, VQE_ECHO_CONTROL_PARAM_SYSTEM_DELAY_MS, ms);
    else
        p->set_param(p, VQE_ECAN, VQE_ECHO_CANCELLER_PARAM_SYSTEM_LATENCY_MS, ms);
}

const char* ecName(const vqe2* self)
{
    return self->prefer_echo_control ? "echo control" : "ec";
}

// Starts the pairing of the two queues afresh: with aligned at 0, chainDrain waits for samples on
// both sides and trims the longer one again. Forgetting the smallest stable delay also lets
// limitError use the far-end delay line again. The echo mode is left to the caller.
void fullReset(vqe2* self, uint32_t ia, uint32_t oa)
{
    signal_buf_clear(self->input);
    signal_buf_clear(self->output);
    self->aligned = 0;
    self->first_process_logged = 0;
    self->min_stable_delay = noStableDelay;
    signal_buf_set_delay(self->farend_delay, 0);
    qlog_printf(self->logger, QLOG_LOGGER_ERROR, "vqe2 - ec: limit err - full reset  ia: %d  oa: %d", ia, oa);
}

// Sets the far-end delay line's delay. The line is written only while it delays, so when it
// starts to, what the reader moves back over is made silence without time stamps: samples from an
// earlier use would carry times long past.
void setLineDelay(signal_buf_t* line, uint32_t delay)
{
    const uint32_t length = line->length;
    const uint32_t write = line->write_index.load(std::memory_order_relaxed);
    // When the line is already delaying, its contents are current and the loop does nothing.
    // Adding the length first keeps the unsigned index from going below 0: with length 1000, write
    // index 2 and delay 3, the slots cleared are 1, 0 and 999.
    for (uint32_t k = 1; signal_buf_get_delay(line) == 0 && k <= delay && k < length; ++k) {
        const uint32_t slot = (write + length - k) % length;
        line->samples[slot] = 0;
        line->stamps[slot] = 0;
    }
    signal_buf_set_delay(line, delay);
}

// Far end and near end against each other on the time stamps, the drift of the two clocks and
// the jumps of their difference. Answers the time-stamp delay.
int32_t checkTimestamps(vqe2* self, double farTime, double nearTime)
{
    // The stamps are in seconds, so this is the lead of the far end over the near end in
    // milliseconds.
    const double w = (farTime - nearTime) * 1000.0;
    // A missing or wild stamp gives a difference far outside every limit, still an integer.
    const auto e = static_cast<int32_t>(std::clamp(w + 6.0, -maxStampDifferenceMs, maxStampDifferenceMs));
    // The stored delay follows only moves of more than 3 ms, so jitter does not reach the echo
    // module. From 50, a new value of 53 leaves it alone, while 54 replaces it and counts as a
    // jump.
    if (std::abs(e - self->timestamp_delay) > jumpMs) {
        self->timestamp_delay = e;
        ++self->timestamp_jumps;
    }
    if (++self->drift_check_frames % driftCheckFrames == 0) {
        const double drift = w - self->previous_timestamp_delay;
        // Only drift in one direction counts: the product is positive when this step and the
        // previous one have the same sign. A small or reversed step sets the run back to 0.
        if (std::fabs(drift) >= driftMs && drift * self->previous_drift > 0) {
            if (self->drift_run++ > driftRunAllowed) {
                if (self->unstable_fn)
                    self->unstable_fn(self->unstable_user);
                self->drift_run = 0;
            }
        } else {
            self->drift_run = 0;
        }
        // Both values are kept from one check to the next, not from frame to frame, so each drift
        // spans 25 frames.
        self->previous_timestamp_delay = w;
        self->previous_drift = drift;
    }
    const uint64_t now = self->clock(self->clock_user);
    // The jumps are judged only once the window is over: eight or more in it call the unstable
    // callback, then a new window starts with the count at 0.
    if (now - self->jump_window_start > jumpWindowUsec) {
        if (self->timestamp_jumps > jumpsAllowed && self->unstable_fn)
            self->unstable_fn(self->unstable_user);
        self->jump_window_start = now;
        self->timestamp_jumps = 0;
    }
    return self->timestamp_delay;
}

// The delay given to the echo module for a delay d in use.
int32_t moduleDelay(const vqe2* self, int32_t d)
{
    // Delays from the estimator are handed on 4 ms shorter, those from time stamps unchanged. With
    // the extended tail, an estimate of 60 becomes 56 and then 14, and a time-stamp delay of 40
    // becomes 0.
    int32_t n = self->use_timestamps ? d : d - 4;
    if (self->extended_tail)
        n = n > extendedTailMs ? n - extendedTailMs : 0;
    return n;
}

// A delay within the limits: the echo mode moves on and a new delay is handed to the module.
int32_t acceptDelay(vqe2* self, int32_t d, float quality, int32_t mode)
{
    int32_t next = mode;
    // limitErrorsAllowed is meant for errors in a row, so one accepted delay clears them.
    self->limit_errors = 0;
    // The length is tested before this frame is added: after 300 stabilising frames the count is
    // 48000, and the next frame turns the echo mode on.
    if (mode == VQE2_EC_STABILISING && self->stabilising_samples >= self->stabilising_length)
        next = VQE2_EC_ON;
    // Goes on counting in the on mode too, where it tells how long the echo module has been
    // settled.
    self->stabilising_samples += VQE2_FRAME;
    // A shorter delay is taken at once, a longer one only from the threshold up. With 60 in use
    // and a threshold of 16, 59 is adopted, 75 is ignored and 76 is adopted. From the off mode any
    // delay is adopted, so the module gets a value before stabilising starts.
    if (d < self->delay_in_use || d >= self->delay_in_use + self->delay_change_threshold || mode == VQE2_EC_OFF) {
        qlog_printf(self->logger, QLOG_LOGGER_INFO,
                    "vqe2 - updating FE -> NE  delay to %d msec. q: %f use_timestamps: %d ", d,
                    static_cast<double>(quality), self->use_timestamps);
        const int32_t old = self->delay_in_use;
        self->delay_in_use = d;
        const int32_t n = moduleDelay(self, d);
        // Only a jump of more than threshold + 12 ms, 28 by default, after 25 settled seconds
        // makes the listener go back to the suppressor; smaller corrections are made while the
        // echo mode stays on.
        if (mode == VQE2_EC_ON && std::abs(d - old) > self->delay_change_threshold + 12
            && self->stabilising_samples > settledSamples) {
            self->stabilising_samples = 0;
            self->stabilising_length = stabilisingSamples;
            qlog_printf(self->logger, QLOG_LOGGER_INFO, "vqe2 - delay change: %d msec., stabilizing ec", d);
            next = VQE2_EC_STABILISING;
        } else if (mode == VQE2_EC_OFF) {
            self->stabilising_samples = 0;
            self->stabilising_length = stabilisingSamples;
            next = VQE2_EC_STABILISING;
        }
        // Once this is set, limitError answers a delay that is too large with a full reset and no
        // longer with the delay line.
        if (d < self->min_stable_delay) {
            self->min_stable_delay = d;
            qlog_printf(self->logger, QLOG_LOGGER_INFO, "vqe2 - min stable delay estimate: %d msec.", d);
        }
        giveDelay(self, n);
    }
    // By this point processFrame has switched a disabled echo module on again.
    self->ec_disabled = 0;
    return next;
}

// A delay outside the limits: realigns the buffers or the far-end delay line. True when the
// limit errors in a row are too many.
bool limitError(vqe2* self, int32_t d)
{
    const uint32_t ia = signal_buf_available(self->input);
    const uint32_t oa = signal_buf_available(self->output);
    if (d < smallestDelayMs) {
        qlog_printf(self->logger, QLOG_LOGGER_ERROR,
                    "vqe2 - ec: limit err - offset delay is too small %d ia: %d  oa: %d", d, ia, oa);
        // Drops the surplus of the far end so both queues hold the same amount: with 480 far and
        // 160 near samples waiting, 320 far ones go. Without a surplus there is nothing to drop,
        // and fullReset below starts again.
        if (oa > ia)
            signal_buf_skip(self->output, oa - ia);
        // Only delays that are too small and come from time stamps count towards the failure.
        if (self->use_timestamps)
            ++self->limit_errors;
        if (oa <= ia)
            fullReset(self, ia, oa);
    } else {
        qlog_printf(self->logger, QLOG_LOGGER_ERROR,
                    "vqe2 - ec: limit err - offset delay is too large %d ia: %d  oa: %d", d, ia, oa);
        // The far end is held back by all but 50 ms of the delay: 500 ms gives 450 * 16000 / 1000
        // = 7200 samples. The 64-bit product is needed because a clamped time-stamp difference of
        // a million ms times 16000 does not fit in 32 bits.
        const auto lineDelay = static_cast<int64_t>((d - delayLineTargetMs) * static_cast<int64_t>(VQE2_RATE) / 1000);
        if (ia > oa) {
            // The delay line is used only while no delay has ever been accepted since the last
            // reset, and only for a delay it can hold.
            signal_buf_skip(self->input, ia - oa);
        } else if (self->min_stable_delay != noStableDelay
                   || lineDelay >= static_cast<int64_t>(signal_buf_length(self->farend_delay))) {
            // A delay the line cannot hold is realigned from scratch as well.
            fullReset(self, ia, oa);
        } else {
            setLineDelay(self->farend_delay, static_cast<uint32_t>(lineDelay));
            qlog_printf(self->logger, QLOG_LOGGER_INFO,
                        "vqe2 - ec: using delay line with a delay of %d ms to adjust the farend",
                        d - delayLineTargetMs);
        }
    }
    // Its history describes the old alignment of the two sides, so it has to start again whichever
    // branch was taken.
    self->delay_estimator->reset(self->delay_estimator);
    return self->limit_errors > limitErrorsAllowed;
}

// Next goes on with the batch. Last keeps this frame but ends the batch, because the queues were
// realigned under it. Failed makes process answer 2.
enum class FrameEnd { Next, Last, Failed };

// Takes one frame from each queue, settles the delay and the echo mode, then cleans the near end
// in place. near and far point into the batch arrays, so the finished frame is already where
// chainProcess wants it.
FrameEnd processFrame(vqe2* self, int16_t* near, int16_t* far, bool first, double* batchTime)
{
    vqe* p = self->processor;
    double nearTime = 0;
    double farTime = 0;
    // The two reads pair the frames: everything below treats these near and far samples as
    // belonging together.
    signal_buf_read(self->input, near, VQE2_FRAME, nullptr, &nearTime);
    signal_buf_read(self->output, far, VQE2_FRAME, nullptr, &farTime);
    const uint32_t lineDelay = signal_buf_get_delay(self->farend_delay);
    if (lineDelay > 0) {
        // Written before it is read, so the line takes in one frame and gives out one frame and
        // its delay stays the same.
        signal_buf_write(self->farend_delay, far, VQE2_FRAME, farTime);
        double delayedTime = 0;
        signal_buf_read(self->farend_delay, far, VQE2_FRAME, nullptr, &delayedTime);
        // Samples from before the line was first written carry no time stamp: theirs is the
        // one they stand for.
        farTime =
            delayedTime != 0 ? delayedTime : farTime - static_cast<double>(lineDelay) / static_cast<double>(VQE2_RATE);
    }
    if (self->stream_fn)
        self->stream_fn(VQE2_STREAM_NEAR_IN, near, VQE2_FRAME, self->stream_user);
    // The time stamp of the first near-end frame stands for the whole batch in the output
    // callback.
    if (first)
        *batchTime = nearTime;

    // Must see the far end before process_render changes it, and before suppress, which relies on
    // this analysis. The activity flag is also used by the gain below.
    self->echo_supp->analyze_far_end(self->echo_supp, far, &self->farend_active);
    // The voice processor's own high-pass filter is switched off in configureProcessor, so the
    // near end is filtered here.
    self->hi_pass->process_raw(self->hi_pass, near, VQE2_FRAME);

    if (self->gain && (self->mic_gain_fn || self->spk_gain_fn)) {
        self->gain->process(self->gain, near, far, VQE2_FRAME, &self->mic_level, &self->speaker_level,
                            self->farend_active, &self->noise_floor, &self->erl);
        if (self->noise_floor != 0) {
            // The gate opens a little above the noise, with a margin that grows as the floor moves
            // away from -25. A floor of -60 gives u = -1 and a threshold of 11 - 60 = -49; a floor
            // of -25 gives -25.
            const float u = (self->noise_floor + 25.0f) / 35.0f;
            const float threshold = 11.0f * u * u + self->noise_floor;
            // Skips the parameter calls on frames where the noise floor has not moved.
            if (threshold != self->gate_threshold) {
                self->noise_gate->set_param(self->noise_gate, VQE_NOISE_GATE_PARAM_OPEN_THRESHOLD_DB,
                                            vqe_param_from_float(threshold));
                self->gain->set_gate_level(self->gain, threshold + 3.0f);
                self->gate_threshold = threshold;
            }
        }
    }

    // Kept because the estimator overwrites estimator_delay; comparing the two shows whether its
    // estimate held still over this frame.
    const int32_t estimatorBefore = self->estimator_delay;
    float quality = 0;
    int state = self->delay_estimator->process(self->delay_estimator, far, near, VQE2_FRAME, &self->estimator_delay,
                                               &quality, &self->raw_estimate, &self->raw_quality);
    int32_t d = self->estimator_delay;
    if (self->use_timestamps) {
        d = checkTimestamps(self, farTime, nearTime);
        const int32_t estimate = self->estimator_delay;
        // Only a steady estimate may speak against the time stamps. For a time-stamp delay of 50,
        // estimates from 26 to 62 agree, while 25 or 63 disagree.
        const bool disagree = estimate == estimatorBefore && (estimate > d + 12 || estimate < d - 24);
        if (disagree && (state == VQE_DELAY_ESTIMATOR_TRUSTED || state == VQE_DELAY_ESTIMATOR_FAREND_SILENT)) {
            // A frame with a silent far end neither adds to the count nor clears it.
            if (state == VQE_DELAY_ESTIMATOR_TRUSTED)
                ++self->disagreements;
            if (self->disagreements > disagreementsAllowed) {
                qlog_printf(self->logger, QLOG_LOGGER_INFO,
                            "vqe2 - switching to delay estimator. delay_estimator: %d ms timestamps: %d ms", estimate,
                            d);
                // From the next frame on the estimator's delay is used. Nothing in the chain turns
                // the time stamps back on; only chainSetUseTimestamps does.
                self->use_timestamps = 0;
            } else {
                // The time stamps stay in charge for now, so the frame counts as trusted and their
                // delay is used even though the estimator disagrees.
                state = VQE_DELAY_ESTIMATOR_TRUSTED;
            }
        } else {
            self->disagreements = 0;
            // While time stamps are used each frame ends up as trusted, so the built-in echo
            // canceller and headphones cases below are reached only in estimator mode.
            state = VQE_DELAY_ESTIMATOR_TRUSTED;
        }
    }

    if (self->delay_check_log && ++self->delay_check_frames % delayCheckFrames == 0) {
        const double ratio = self->total_output ? static_cast<double>(self->total_input) / self->total_output : 0.0;
        qlog_printf(self->logger, QLOG_LOGGER_INFO,
                    "vqe2 - ec_sys_delay_ms: %d delay: %d est: %d q: %f in: %ld out: %ld ratio: %f", self->delay_in_use,
                    d, self->raw_estimate, static_cast<double>(self->raw_quality), static_cast<long>(self->total_input),
                    static_cast<long>(self->total_output), ratio);
    }

    // The old mode is kept beside the new one, because the choice of output and the log lines need
    // the change between them. A state that matches neither branch below leaves mode and delay as
    // they were.
    const int32_t mode = self->echo_mode;
    int32_t next = mode;
    FrameEnd end = FrameEnd::Next;
    if (state == VQE_DELAY_ESTIMATOR_BUILTIN_EC) {
        // Done once: ec_disabled keeps later frames from repeating it. The mode goes to on so that
        // the processor's output is used and the suppressor's copy is not.
        if (!self->ec_disabled) {
            qlog_printf(self->logger, QLOG_LOGGER_INFO, "vqe2 - disabling %s", ecName(self));
            p->set_enabled(p, preferredModule(self), 0);
            self->ec_disabled = 1;
            next = VQE2_EC_ON;
        }
    } else if (state == VQE_DELAY_ESTIMATOR_TRUSTED || state == VQE_DELAY_ESTIMATOR_HEADPHONES) {
        self->headphones = state == VQE_DELAY_ESTIMATOR_HEADPHONES;
        if (self->headphones) {
            // With headphones the fresh estimate is not used if something better is known: the
            // delay already in use, or from the off mode the suspected delay, when one was set.
            if (mode != VQE2_EC_OFF)
                d = self->delay_in_use;
            else if (self->suspected_delay != 0)
                d = self->suspected_delay;
        }
        // Switched on before the delay is judged, so the module is ready to take the value that
        // acceptDelay may hand it.
        if (self->ec_disabled) {
            qlog_printf(self->logger, QLOG_LOGGER_INFO, "vqe2 - enabling %s", ecName(self));
            p->set_enabled(p, preferredModule(self), 1);
        }
        if (d < smallestDelayMs || d > largestDelayMs) {
            if (limitError(self, d))
                return FrameEnd::Failed;
            // Back to the suppressor's output until a delay is accepted again. The batch must end
            // here, because limitError may have skipped or cleared samples that chainDrain had
            // already counted.
            next = VQE2_EC_OFF;
            end = FrameEnd::Last;
        } else {
            next = acceptDelay(self, d, quality, mode);
        }
    }

    // The noise is analysed before the echo module changes the near end; process_raw uses it at
    // the end of the frame. Errors in these steps are only logged, and the frame goes on.
    int err = self->noise_supp->analyze_raw(self->noise_supp, near);
    if (err != 0)
        qlog_printf(self->logger, QLOG_LOGGER_ERROR, "vqe2 - noise suppression failed: %d", err);
    // The far end goes through first, so the echo module has its reference before it cleans the
    // matching near end.
    err = p->process_render(p, far);
    if (err != 0)
        qlog_printf(self->logger, QLOG_LOGGER_ERROR, "vqe2 - ec: vqe render failed: %d", err);
    // Copied before process_capture, so the suppressor works on the near end as it was before
    // cancelling. Both versions are made for each frame, which lets the output change from one to
    // the other at any time.
    memcpy(self->suppressed, near, sizeof(self->suppressed));
    self->echo_supp->suppress(self->echo_supp, self->suppressed);
    err = p->process_capture(p, near);
    if (err != 0)
        qlog_printf(self->logger, QLOG_LOGGER_ERROR, "vqe2 - ec: vqe capture failed: %d", err);
    vqe2_choose_output(mode, next, near, self->suppressed);
    if (mode == VQE2_EC_ON && next != VQE2_EC_ON)
        qlog_printf(self->logger, QLOG_LOGGER_INFO, "vqe2 - %s off", ecName(self));
    else if (mode != VQE2_EC_ON && next == VQE2_EC_ON)
        qlog_printf(self->logger, QLOG_LOGGER_INFO, "vqe2 - %s on", ecName(self));
    self->echo_mode = next;
    err = self->noise_supp->process_raw(self->noise_supp, near);
    if (err != 0)
        qlog_printf(self->logger, QLOG_LOGGER_ERROR, "vqe2 - noise suppression failed: %d", err);
    return end;
}

// Reports only with the canceller preferred, and only when more than one second has passed in
// near-end stream time, not on the clock. Without the gain module the two averages stay at -127.
void reportMetrics(vqe2* self, double batchTime)
{
    if (!self->metrics_fn || self->prefer_echo_control || batchTime - self->last_metrics_time <= 1.0)
        return;
    vqe2_metrics record{};
    record.valid = 1;
    record.ec_state = static_cast<float>(self->echo_mode);
    float nearAverage = -127.0f;
    float farAverage = -127.0f;
    if (self->gain)
        self->gain->averages(self->gain, &nearAverage, &farAverage);
    record.fe_avg = std::round(farAverage);
    record.ne_avg = std::round(nearAverage);
    record.erl = self->erl;
    record.mic_gain = self->mic_level;
    record.spk_gain = self->speaker_level;
    record.ng_thresh = std::round(self->noise_gate->get_open_threshold_db(self->noise_gate));
    record.noise_flr = std::round(self->noise_floor);
    record.dly = static_cast<float>(self->delay_in_use);
    record.phones = static_cast<float>(self->headphones);
    record.builtin_ec = static_cast<float>(self->builtin_ec);
    record.raw_estimate = static_cast<float>(self->raw_estimate);
    record.raw_quality = self->raw_quality;
    self->metrics_fn(&record, self->metrics_user);
    self->last_metrics_time = batchTime;
}

// Queues near-end samples; time is in seconds and is what checkTimestamps later compares with the
// far end's. The answer is 0 in every case.
int chainWriteInput(vqe2* self, const int16_t* samples, uint32_t count, double time)
{
    signal_buf_write(self->input, samples, count, time);
    return 0;
}

// The far-end counterpart, which must use the same time base as chainWriteInput for the difference
// to mean a delay.
int chainWriteOutput(vqe2* self, const int16_t* samples, uint32_t count, double time)
{
    signal_buf_write(self->output, samples, count, time);
    return 0;
}

// Answers how many samples per side can be processed now, without reading them. Trimming happens
// only for the first pairing after a start or reset; later differences between the queues are left
// alone.
uint32_t chainDrain(vqe2* self)
{
    uint32_t ia = signal_buf_available(self->input);
    uint32_t oa = signal_buf_available(self->output);
    if (!self->aligned) {
        if (ia == 0 || oa == 0)
            return 0;
        if (ia != oa) {
            // With 800 near and 480 far samples waiting, 320 near ones are dropped and both sides
            // start with 480.
            const uint32_t count = ia < oa ? ia : oa;
            const uint32_t surplus = (ia > oa ? ia : oa) - count;
            signal_buf_skip(ia > oa ? self->input : self->output, surplus);
            ia = oa = count;
            qlog_printf(self->logger, QLOG_LOGGER_INFO, "vqe2 - drained output: %d  ia: %d  oa: %d", surplus, count,
                        count);
        }
        self->aligned = 1;
    }
    // Rounds the shorter side down to whole frames: 500 near and 350 far samples give 320, and the
    // remaining 180 and 30 wait for the next call.
    const uint32_t ps = (ia < oa ? ia : oa) / VQE2_FRAME * VQE2_FRAME;
    if (ps > 0) {
        if (!self->first_process_logged) {
            qlog_printf(self->logger, QLOG_LOGGER_INFO, "vqe2 - first process ia: %d  oa: %d  ps: %d", ia, oa, ps);
            self->first_process_logged = 1;
        }
        self->total_processed += ps;
        // Each total is what was processed plus what is still queued on that side. The delay check
        // log prints their ratio, which moves away from 1 when one side delivers faster.
        self->total_input = self->total_processed + (ia - ps);
        self->total_output = self->total_processed + (oa - ps);
    }
    return ps;
}

// Handles what is queued as one batch. Answers 0 when there was nothing to do or the batch was
// delivered, and 2 when the limit errors got too many; in that case the output callback gets
// nothing from this batch.
int chainProcess(vqe2* self)
{
    const uint32_t ps = chainDrain(self);
    if (ps == 0)
        return 0;
    double batchTime = 0;
    uint32_t done = 0;
    for (uint32_t offset = 0; offset < ps; offset += VQE2_FRAME) {
        const FrameEnd end =
            processFrame(self, self->batch_near + offset, self->batch_far + offset, offset == 0, &batchTime);
        if (end == FrameEnd::Failed)
            return 2;
        // Counts the frame before Last ends the loop, so a frame that caused a realignment is
        // still delivered.
        done += VQE2_FRAME;
        if (end == FrameEnd::Last)
            break;
    }
    // Gate and makeup gain work over the whole batch, after echo and noise removal, on the done
    // samples only; the rest of the arrays may hold an older batch.
    self->noise_gate->process_raw(self->noise_gate, self->batch_near, done);
    if (self->gain)
        self->gain->apply_makeup_gain(self->gain, self->batch_near, done);
    if (self->stream_fn) {
        self->stream_fn(VQE2_STREAM_FAR, self->batch_far, done, self->stream_user);
        self->stream_fn(VQE2_STREAM_NEAR_OUT, self->batch_near, done, self->stream_user);
    }
    if (self->output_fn)
        self->output_fn(self->batch_near, done, self->output_user, batchTime);
    reportMetrics(self, batchTime);
    return 0;
}

// A fourth-order recursive high-pass filter working in place. Its last four inputs and outputs are
// kept in self, so consecutive calls must pass consecutive samples of one stream. process does not
// call it.
void chainHighPass(vqe2* self, int16_t* samples, uint32_t count)
{
    float* x = self->high_pass_x;
    float* y = self->high_pass_y;
    for (uint32_t i = 0; i < count; ++i) {
        // The input term comes from the same float as its stored copy, or the difference
        // leaks through as direct current the zeros no longer cancel.
        const float in = static_cast<float>(samples[i] / 1.231810133);
        // The input weights 1, -4, 6, -4 and 1 add up to 0, so a constant input contributes
        // nothing once the history is filled.
        const double out = (static_cast<double>(in) - 4.0 * x[0] + 6.0 * x[1] - 4.0 * x[2] + x[3]) + 3.8964017453 * y[0]
            - 5.6951387778 * y[1] + 3.7009057963 * y[2] - 0.9021730393 * y[3];
        x[3] = x[2];
        x[2] = x[1];
        x[1] = x[0];
        x[0] = in;
        y[3] = y[2];
        y[2] = y[1];
        y[1] = y[0];
        // The history keeps the value before limiting; feeding the clipped one back would distort
        // the following samples too.
        y[0] = static_cast<float>(out);
        const double limited = out > 32767.0 ? 32767.0 : (out < -32767.0 ? -32767.0 : out);
        samples[i] = static_cast<int16_t>(limited);
    }
}

int32_t chainGetDelay(vqe2* self)
{
    return self->delay_in_use;
}

// Limits the value to 0..450 and hands it to the echo module at once; 600 becomes 450, or 446 when
// the estimator is in use. It is also kept for processFrame, which uses it with headphones while
// the echo mode is off.
void chainSetSuspectedDelay(vqe2* self, int32_t ms)
{
    ms = ms < 0 ? 0 : (ms > largestDelayMs ? largestDelayMs : ms);
    qlog_printf(self->logger, QLOG_LOGGER_INFO, "vqe2 - setting suspected ec system delay to %d ms", ms);
    self->suspected_delay = ms;
    self->delay_in_use = ms;
    giveDelay(self, self->use_timestamps ? ms : ms - 4);
}

// The level is kept here as well as in the gain module, because processFrame passes a pointer to
// it and the metrics report it.
void chainSetMicLevel(vqe2* self, float level)
{
    self->mic_level = level;
    self->gain->set_mic_gain(self->gain, level);
}

void chainSetSpeakerLevel(vqe2* self, float level)
{
    self->speaker_level = level;
    self->gain->set_spk_gain(self->gain, level);
}

// For a level remembered from earlier: on top of setting it, the gain module may now also lower it
// at startup.
void chainSetPersistedMicLevel(vqe2* self, float level)
{
    chainSetMicLevel(self, level);
    self->gain->set_startup_reductions_allowed(self->gain, 1);
}

// A null function switches the streams off, since each use tests it first.
void chainSetStreamCallback(vqe2* self, vqe2_stream_fn fn, void* user)
{
    self->stream_fn = fn;
    self->stream_user = user;
}

// Returns to the state before the first frame, with the echo mode off and the preferred echo
// module on. The choice of delay source and the suspected delay are kept.
void chainReset(vqe2* self)
{
    signal_buf_clear(self->input);
    signal_buf_clear(self->output);
    self->aligned = 0;
    self->first_process_logged = 0;
    self->ec_disabled = 0;
    self->echo_mode = VQE2_EC_OFF;
    self->headphones = 0;
    self->gain->reset(self->gain);
    self->delay_estimator->reset(self->delay_estimator);
    self->estimator_delay = 0;
    self->delay_in_use = 0;
    self->min_stable_delay = noStableDelay;
    self->processor->set_enabled(self->processor, preferredModule(self), 1);
    signal_buf_set_delay(self->farend_delay, 0);
}

void chainSetPreferEchoControl(vqe2* self, int on)
{
    qlog_printf(self->logger, QLOG_LOGGER_INFO, "vqe2 - setting prefer echo control to  %d with a delay of %d", on,
                self->delay_in_use);
    vqe* p = self->processor;
    if (on) {
        // The module that is on must go off first: the voice processor refuses to enable one echo
        // module while the other is on.
        p->set_enabled(p, VQE_ECAN, 0);
        p->set_enabled(p, VQE_EC, 1);
        p->set_param(p, VQE_EC, VQE_ECHO_CONTROL_PARAM_SYSTEM_DELAY_MS, self->delay_in_use);
    } else {
        p->set_enabled(p, VQE_EC, 0);
        p->set_enabled(p, VQE_ECAN, 1);
        p->set_param(p, VQE_ECAN, VQE_ECHO_CANCELLER_PARAM_SYSTEM_LATENCY_MS, self->delay_in_use);
    }
    // Must be set before chainReset, which enables the module this flag selects.
    self->prefer_echo_control = on ? 1 : 0;
    chainReset(self);
}

void chainSetBuiltinEcLikely(vqe2* self, int on)
{
    if (!self || !self->delay_estimator)
        return;
    qlog_printf(self->logger, QLOG_LOGGER_INFO, "vqe2 - builtin ec likely: %d", on);
    self->delay_estimator->set_builtin_ec_likely(self->delay_estimator, on);
    self->builtin_ec = on;
}

int chainSetEcAggressiveness(vqe2* self, int32_t value)
{
    return self->processor->set_param(self->processor, VQE_EC, VQE_ECHO_CONTROL_PARAM_ECHO_MODE, value);
}

// Passes the number 4 straight through as echo control's parameter, with the voice processor's
// status as the answer.
int chainSetEcParam4(vqe2* self, int32_t value)
{
    return self->processor->set_param(self->processor, VQE_EC, 4, value);
}

// Also the way back to time stamps after processFrame has switched to the estimator.
void chainSetUseTimestamps(vqe2* self, int on)
{
    self->use_timestamps = on ? 1 : 0;
}

// Accepts a chain that was only partly built, which is how vqe2_create cleans up. The logger is
// not owned and stays.
void chainDestroy(vqe2* self)
{
    if (!self)
        return;
    vqe_destroy_module(self->hi_pass);
    vqe_destroy_module(self->noise_supp);
    vqe_destroy_module(self->noise_gate);
    vqe_destroy_module(self->delay_estimator);
    vqe_destroy_module(self->echo_supp);
    vqe_destroy_module(self->gain);
    signal_buf_free(self->input);
    signal_buf_free(self->output);
    signal_buf_free(self->farend_delay);
    // Goes after the modules, because most of them were initialised with the owner record inside
    // it.
    vqe_destroy_module(self->processor);
    delete[] self->batch_near;
    delete[] self->batch_far;
    free(self);
}

// Creates a module and initialises it on the voice processor, logging the failure messages.
template <typename T>
bool vqe2MakeModule(vqe2* self, T** slot, int (*create)(T**), const char* createFailed, const char* initFailed)
{
    if (create(slot) != 0 || !*slot) {
        qlog_printf(self->logger, QLOG_LOGGER_ERROR, "%s", createFailed);
        return false;
    }
    // Needs self->processor, so configureProcessor must have succeeded before this is called.
    const int err = (*slot)->init(&self->processor->owner, *slot);
    if (err != 0) {
        qlog_printf(self->logger, QLOG_LOGGER_ERROR, initFailed, err);
        return false;
    }
    return true;
}

signal_buf_t* makeBuffer(vqe2* self, const char* failed)
{
    signal_buf_t* buffer = signal_buf_alloc();
    if (!buffer || signal_buf_init(buffer, VQE2_BUFFER_SAMPLES, VQE2_RATE) != 0) {
        qlog_printf(self->logger, QLOG_LOGGER_ERROR, "%s", failed);
        signal_buf_free(buffer);
        return nullptr;
    }
    return buffer;
}

// Sets the voice processor up to do only echo cancelling: this chain runs its own high-pass
// filter, noise suppressor and noise gate, so the processor's are switched off to keep them from
// being applied twice.
bool configureProcessor(vqe2* self, uint8_t inPolyMode)
{
    vqe* p = nullptr;
    int err = vqe_create(&p);
    // Stored before the checks, so chainDestroy can release the processor when its init fails.
    self->processor = p;
    if (err != 0 || !p) {
        qlog_printf(self->logger, QLOG_LOGGER_ERROR, "vqe2 - failed creating vqe. err: %d", err);
        return false;
    }
    err = p->init(p, VQE2_RATE, VQE2_FRAME, self->logger);
    if (err != 0) {
        qlog_printf(self->logger, QLOG_LOGGER_ERROR, "vqe2 - failed initializing vqe. err: %d", err);
        return false;
    }
    p->set_enabled(p, VQE_HI_PASS, 0);
    p->set_enabled(p, VQE_NE_NOISE_SUPP, 0);
    p->set_param(p, VQE_NE_NOISE_SUPP, VQE_NOISE_SUPPRESSOR_PARAM_POLICY, 2);
    p->set_enabled(p, VQE_FE_NOISE_SUPP, 0);
    // Echo control is switched off before the canceller goes on, as the processor allows only one
    // of them.
    p->set_enabled(p, VQE_EC, 0);
    p->set_enabled(p, VQE_ECAN, 1);
    p->set_param(p, VQE_ECAN, VQE_ECHO_CANCELLER_PARAM_NLP_MODE, 3);
    p->set_param(p, VQE_ECAN, VQE_ECHO_CANCELLER_PARAM_SYSTEM_LATENCY_MS, 0);
    if (qsys_env_get_int("AUDIO_CLIENT_VQE_EXTENDED_TAIL", 0) != 0) {
        p->set_param(p, VQE_ECAN, VQE_ECHO_CANCELLER_PARAM_EXTENDED_FILTER, 1);
        // Replaces the 16 set by vqe2_create, so delays may grow further before they are passed
        // on. moduleDelay then also takes off the extended tail.
        self->delay_change_threshold = 24;
        self->extended_tail = 1;
    }
    p->set_enabled(p, VQE_VAD, 0);
    p->set_enabled(p, VQE_NOISE_GATE, 0);
    if (inPolyMode)
        p->set_param(p, VQE_ECAN, VQE_ECHO_CANCELLER_PARAM_NLP_MODE, 3);
    return true;
}

// Makes the parts in the order they depend on each other, the voice processor before the modules
// that need its owner record. It answers false at the first failure and leaves the cleaning up to
// vqe2_create.
bool build(vqe2* self, uint8_t inPolyMode)
{
    const int gainErr =
        autogain_create(&self->gain, self->logger, self->mic_gain_fn, self->spk_gain_fn, self->gain_user, 0.0f, 0.0f);
    if (gainErr != 0 || !self->gain) {
        qlog_printf(self->logger, QLOG_LOGGER_ERROR, "vqe2 - failed creating autogain. err: %d", gainErr);
        return false;
    }
    if (!configureProcessor(self, inPolyMode))
        return false;
    if (!vqe2MakeModule(self, &self->hi_pass, vqe_hi_pass_create, "vqe2 - failed creating hi pass",
                        "vqe2 - failed initializing hi pass. err:%d"))
        return false;
    if (!vqe2MakeModule(self, &self->noise_supp, vqe_noise_suppressor_create,
                        "vqe2 - failed creating nearend noise suppressor",
                        "vqe2 - failed initializing noise suppressor. err:%d"))
        return false;
    self->noise_supp->set_param(self->noise_supp, VQE_NOISE_SUPPRESSOR_PARAM_POLICY, 2);
    if (!vqe2MakeModule(self, &self->noise_gate, vqe_noise_gate_create, "vqe2 - failed creating nearend noise gate",
                        "vqe2 - failed initializing noise gate. err:%d"))
        return false;
    // Starting levels for the gate and the gain module, used until processFrame has a noise floor
    // to work them out from.
    self->noise_gate->set_param(self->noise_gate, VQE_NOISE_GATE_PARAM_OPEN_THRESHOLD_DB, vqe_param_from_float(-36.0f));
    self->gain->set_gate_level(self->gain, -32.0f);
    // The estimator takes the logger and not the owner, so vqe2MakeModule cannot make it.
    const int estimatorErr = vqe_delay_estimator_create(self->logger, &self->delay_estimator);
    if (estimatorErr != 0) {
        qlog_printf(self->logger, QLOG_LOGGER_ERROR, "vqe2 - failed creating delay estimator. err: %d", estimatorErr);
        return false;
    }
    if (vqe_echo_suppressor_create(&self->echo_supp) != 0 || !self->echo_supp) {
        qlog_printf(self->logger, QLOG_LOGGER_ERROR, "vqe2 - failed creating echo suppressor. err: %d", 1);
        return false;
    }
    const int suppressorErr = self->echo_supp->init(&self->processor->owner, self->echo_supp);
    if (suppressorErr != 0) {
        qlog_printf(self->logger, QLOG_LOGGER_ERROR, "vqe2 - failed initializing echo suppressor. err: %d",
                    suppressorErr);
        return false;
    }
    self->echo_supp->set_enabled(self->echo_supp, 1);
    self->input = makeBuffer(self, "vqe2 - signal_buf_init input_sigbuf failed");
    if (!self->input)
        return false;
    self->output = makeBuffer(self, "vqe2 - signal_buf_init output_sigbuf failed");
    if (!self->output)
        return false;
    self->farend_delay = makeBuffer(self, "vqe2 - signal_buf_init output_delay_sigbuf failed");
    if (!self->farend_delay)
        return false;
    // The largest batch: what the input buffer can hold.
    self->batch_near = new (std::nothrow) int16_t[VQE2_BUFFER_SAMPLES]();
    self->batch_far = new (std::nothrow) int16_t[VQE2_BUFFER_SAMPLES]();
    // One of the two may have been allocated; chainDestroy releases it.
    if (!self->batch_near || !self->batch_far) {
        qlog_printf(self->logger, QLOG_LOGGER_ERROR, "vqe2 - failed allocating the batch buffers");
        return false;
    }
    return true;
}

} // namespace

// Leaves out alone when the new mode is on, and otherwise replaces it with the suppressor's copy.
// Only the step away from on is blended; in the other direction the frame changes over without a
// fade.
void vqe2_choose_output(int32_t mode, int32_t nextMode, int16_t* out, const int16_t* copy)
{
    if (nextMode == VQE2_EC_ON)
        return;
    uint32_t from = 0;
    if (mode == VQE2_EC_ON) {
        for (; from < crossfadeSamples; ++from) {
            // The weight of the copy in 1/32768 parts, rising from 0: at sample 10 it is 16384, so
            // 1000 in out and 0 in copy give 500. The two weights add up to 32768, so the sum
            // stays within 32 bits.
            const int32_t k = static_cast<int32_t>(from * 32768 / crossfadeSamples);
            out[from] = static_cast<int16_t>((copy[from] * k + out[from] * (32768 - k)) >> 15);
        }
    }
    // After a fade this copies the remaining 140 samples, otherwise all 160.
    memcpy(out + from, copy + from, (VQE2_FRAME - from) * sizeof(int16_t));
}

// A null clock brings back the engine's own. The jump window starts again from the new clock, as
// times from two clocks cannot be compared.
void vqe2_set_clock(vqe2* self, vqe2_clock_fn clock, void* user)
{
    if (!self)
        return;
    self->clock = clock ? clock : engineClock;
    self->clock_user = clock ? user : nullptr;
    self->jump_window_start = self->clock(self->clock_user);
}

int vqe2_create(vqe2** out, qlog_logger* logger, vqe2_output_fn output_fn, void* output_user, vqe2_gain_fn mic_gain_fn,
                vqe2_gain_fn spk_gain_fn, void* gain_user, vqe2_metrics_fn metrics_fn, void* metrics_user,
                vqe2_unstable_fn unstable_fn, void* unstable_user, uint8_t delay_check_log, uint8_t in_poly_mode)
{
    if (!out)
        return 1;
    *out = nullptr;
    // The zeroed record lets chainDestroy find null for whatever build has not made.
    auto* self = static_cast<vqe2*>(calloc(1, sizeof(vqe2)));
    if (!self)
        return 1;
    self->write_input = chainWriteInput;
    self->write_output = chainWriteOutput;
    self->process = chainProcess;
    self->high_pass = chainHighPass;
    self->drain = chainDrain;
    self->get_delay = chainGetDelay;
    self->set_suspected_delay = chainSetSuspectedDelay;
    self->set_mic_level = chainSetMicLevel;
    self->set_speaker_level = chainSetSpeakerLevel;
    self->set_persisted_mic_level = chainSetPersistedMicLevel;
    self->set_stream_callback = chainSetStreamCallback;
    self->set_prefer_echo_control = chainSetPreferEchoControl;
    self->set_builtin_ec_likely = chainSetBuiltinEcLikely;
    self->set_ec_aggressiveness = chainSetEcAggressiveness;
    self->set_ec_param4 = chainSetEcParam4;
    self->set_use_timestamps = chainSetUseTimestamps;
    self->reset = chainReset;
    self->destroy = chainDestroy;

    self->logger = logger;
    self->output_fn = output_fn;
    self->output_user = output_user;
    self->mic_gain_fn = mic_gain_fn;
    self->spk_gain_fn = spk_gain_fn;
    self->gain_user = gain_user;
    self->metrics_fn = metrics_fn;
    self->metrics_user = metrics_user;
    self->unstable_fn = unstable_fn;
    self->unstable_user = unstable_user;
    self->poly_mode = in_poly_mode;
    self->delay_check_log = delay_check_log;
    // These defaults come before build, because configureProcessor may raise the threshold.
    self->delay_change_threshold = 16;
    self->min_stable_delay = noStableDelay;
    self->use_timestamps = 1;
    // checkTimestamps calls the clock without testing it, so one must be in place before the first
    // frame.
    vqe2_set_clock(self, nullptr, nullptr);
    if (!build(self, in_poly_mode)) {
        chainDestroy(self);
        return 1;
    }
    *out = self;
    return 0;
}

// Formats a record that reportMetrics has filled; one whose valid field is 0 is skipped.
void vqe2_log_metrics(qlog_logger* logger, const vqe2_metrics* m)
{
    if (!logger || !m || m->valid == 0)
        return;
    logger->info(logger,
                 "vqe2: ec_state: %.0f fe_avg: %.0f ne_avg: %.0f erl: %.2f mic_gain: %.2f spk_gain: %.2f "
                 "ng_thresh: %.0f noise_flr: %.0f dly: %.0f phones: %.0f builtin_ec: %.0f",
                 m->ec_state, m->fe_avg, m->ne_avg, m->erl, m->mic_gain, m->spk_gain, m->ng_thresh, m->noise_flr,
                 m->dly, m->phones, m->builtin_ec);
}
