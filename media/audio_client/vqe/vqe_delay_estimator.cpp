/*
 * Estimates, block by block, how far the near signal lags the far one, and turns the stream of
 * estimates into an answer code. process gates on the far-end level, then calls feed, which cuts
 * the samples into blocks for analyse; delay and quality then pass through trackDirection into the
 * handler of the current state. The initial, headphone and stable handlers compare with
 * last_quality and last_delay, the estimate before, and then replace them. The stable state
 * measures against delay_io, the delay in force, so the caller must hand back the value it last
 * received.
 */
#include "media/audio_client/vqe/vqe_delay_estimator.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/vqe/vqe_level_estimator.h"
#include "media/audio_client/vqe/webrtc_legacy.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace {

constexpr int block = VQE_DELAY_ESTIMATOR_BLOCK;
constexpr int fftLength = VQE_DELAY_ESTIMATOR_FFT;
constexpr int bins = VQE_DELAY_ESTIMATOR_BINS;
constexpr int historyBlocks = 175;
constexpr int lookaheadBlocks = 15;
constexpr int initialLimit = 700;

constexpr int activeLevelDb = -29;
constexpr int silentLevelDb = -50;
constexpr int silentCallsAllowed = 100;
constexpr float goodQuality = 0.5f;
constexpr int convergedEstimates = 21;
constexpr int initialTimeoutSamples = 80000; // 5 s
constexpr int32_t headphoneDelayMs = 32;
constexpr float thresholdStep = 0.0125f;
constexpr float thresholdCap = 0.575f;
constexpr int directionStepMs = 24;
constexpr uint32_t samplesPerSecond = 16000;
constexpr uint32_t unstableSamples = 128000; // 8 s
constexpr int largestJumpMs = 200;
constexpr int qualityCheckCalls = 200; // 2 s
constexpr float largestQualityFallPerSecond = 0.015f;

// The square root of a Hann window of 128 points.
struct Window {
    float w[fftLength];
    Window()
    {
        for (int n = 0; n < fftLength; ++n)
            w[n] = static_cast<float>(std::sin(std::numbers::pi * n / fftLength));
    }
};
const Window window;

__attribute__((format(printf, 3, 4))) void log(vqe_delay_estimator* self, int level, const char* format, ...)
{
    if (!self->logger || !self->logger->vlog)
        return;
    va_list args;
    va_start(args, format);
    self->logger->vlog(self->logger, level, format, args);
    va_end(args);
}

// Windows [previous | newest] and gives its magnitudes; the newest half becomes the previous one.
void spectrum(float* history, const int16_t* samples, float* magnitudes)
{
    // The window is applied to a copy because the FFT overwrites its input, while history must
    // keep the plain samples for the next block.
    float data[fftLength];
    for (int n = 0; n < block; ++n)
        history[block + n] = samples[n];
    for (int n = 0; n < fftLength; ++n)
        data[n] = history[n] * window.w[n];
    vqe_delay_estimator_magnitudes(data, magnitudes);
    memmove(history, history + block, block * sizeof(float));
}

// One block pair: the delay in ms (negative for the library's failures) and its quality.
void analyse(vqe_delay_estimator* self, const int16_t* near, const int16_t* far, int32_t* delay, float* quality)
{
    float farMagnitudes[bins];
    float nearMagnitudes[bins];
    spectrum(self->far_window, far, farMagnitudes);
    spectrum(self->near_window, near, nearMagnitudes);
    int blocks = 0;
    // The far spectrum must enter the library's history before the near spectrum is matched
    // against it, or the match would miss the newest far-end block.
    if (WebRtc_AddFarSpectrumFloat(self->farend, farMagnitudes, bins) != 0) {
        blocks = -2;
        *quality = 0.0f;
    } else {
        const int r = WebRtc_DelayEstimatorProcessFloat(self->estimator, nearMagnitudes, bins);
        // A positive result includes the lookahead: 23 gives 8 blocks, and 8 * 64 samples >> 4 (16
        // samples a ms) is 32 ms. Results from 1 to 14 turn negative, 10 giving -20 ms, while 0
        // and the library's negative codes pass unchanged; -2 ends as -8 ms.
        blocks = r > 0 ? r - lookaheadBlocks : r;
        *quality = WebRtc_last_delay_quality(self->estimator);
    }
    *delay = (blocks * block) >> 4;
}

int estimatorFeed(vqe_delay_estimator* self, const int16_t* near, const int16_t* far, uint32_t count,
                  int32_t* delay_out, float* quality_out)
{
    if (!self || !near || !far)
        return 1;
    // Starting from the last report makes a call that completes no block repeat the earlier
    // estimate instead of giving 0. When several blocks complete, the last one wins.
    int32_t delay = self->reported_delay;
    float quality = self->reported_quality;
    uint32_t used = 0;
    // Frames of 160 samples do not divide into blocks of 64: the first call analyses two blocks
    // and keeps 32 samples, the second completes that block with 32 more, analyses two further
    // ones and ends with nothing pending.
    if (self->pending_count > 0) {
        const auto missing = static_cast<uint32_t>(block - self->pending_count);
        if (count < missing) {
            memcpy(self->pending_near + self->pending_count, near, count * sizeof(int16_t));
            memcpy(self->pending_far + self->pending_count, far, count * sizeof(int16_t));
            self->pending_count += static_cast<int32_t>(count);
            used = count;
        } else {
            memcpy(self->pending_near + self->pending_count, near, missing * sizeof(int16_t));
            memcpy(self->pending_far + self->pending_count, far, missing * sizeof(int16_t));
            analyse(self, self->pending_near, self->pending_far, &delay, &quality);
            self->pending_count = 0;
            used = missing;
        }
    }
    for (; count - used >= static_cast<uint32_t>(block); used += block)
        analyse(self, near + used, far + used, &delay, &quality);
    // pending_count is 0 when this runs, since a pending block was either completed above or took
    // the whole input; rest is below 64 and fits.
    if (used < count) {
        const uint32_t rest = count - used;
        memcpy(self->pending_near + self->pending_count, near + used, rest * sizeof(int16_t));
        memcpy(self->pending_far + self->pending_count, far + used, rest * sizeof(int16_t));
        self->pending_count += static_cast<int32_t>(rest);
    }
    if (delay_out)
        *delay_out = delay;
    if (quality_out)
        *quality_out = quality;
    return 0;
}

// Forgets estimates and counters but leaves the pending samples, the reported estimate and the
// state alone; callers set the state themselves. Clearing farend_active also makes estimating wait
// until the far-end level reaches -29 again.
void clearTracking(vqe_delay_estimator* self)
{
    self->last_quality = 0.0f;
    self->last_delay = 0;
    self->unstable = 0;
    self->active_samples = 0;
    self->previous_delay = 0;
    self->last_step = 0;
    self->direction_changes = 0;
    self->first_change_samples = 0;
    self->farend_active = 0;
    self->silent_calls = 0;
    self->stable_calls = 0;
    self->stable_checked_quality = 0.0f;
    self->initial_calls = 0;
    self->converging = 0;
}

int delayEstimatorReset(vqe_delay_estimator* self)
{
    if (!self)
        return -1;
    // The library parts are reset first: if one fails, the windows, the counters and the state are
    // still unchanged.
    if (WebRtc_InitDelayEstimatorFarend(self->farend) != 0 || WebRtc_InitDelayEstimator(self->estimator) != 0)
        return -1;
    memset(self->near_window, 0, sizeof(self->near_window));
    memset(self->far_window, 0, sizeof(self->far_window));
    clearTracking(self);
    self->state = VQE_DELAY_STATE_INITIAL;
    return 0;
}

// Counts the estimate's turns back and forth; after 8 s of them the device is taken to cancel
// echo itself.
void trackDirection(vqe_delay_estimator* self, int32_t d, float q)
{
    if (q > goodQuality) {
        const int32_t step = d - self->previous_delay;
        self->previous_delay = d;
        // The first non-zero step sets the reference direction; after that last_step changes when
        // a turn is counted. Delays of 40, 80 and 40 ms after a reset give steps of 40, 40 and
        // -40: the third is a turn, and last_step becomes -40.
        if (self->last_step == 0)
            self->last_step = step;
        if ((step > directionStepMs && self->last_step < 0) || (step < -directionStepMs && self->last_step > 0)) {
            if (self->direction_changes == 0)
                self->first_change_samples = self->active_samples;
            ++self->direction_changes;
            self->last_step = step;
            log(self, QLOG_LOGGER_WARNING, "[vqe:delay_estimator] delay_direction_change %d, delay: %d q: %f",
                self->direction_changes, d, static_cast<double>(q));
        }
    }
    // One turn is forgiven whenever active_samples hits a multiple of 16000, which 160-sample
    // frames do every 100 estimating calls. Once the count is back at 0 the next turn starts a new
    // 8 s period, so the alarm needs turns that keep outpacing this decay.
    if (self->active_samples % samplesPerSecond == 0) {
        if (self->direction_changes == 0)
            return;
        --self->direction_changes;
    }
    if (self->direction_changes > 0 && self->active_samples - self->first_change_samples >= unstableSamples) {
        log(self, QLOG_LOGGER_ERROR,
            "[vqe:delay_estimator] delay estimate unstable, disabling EC after %f seconds; built-in ec likely ",
            self->active_samples / static_cast<double>(samplesPerSecond));
        self->unstable = 1;
        self->last_quality = 0.0f;
        // Takes effect in the running call, because estimatorProcess picks the handler afterwards.
        self->state = VQE_DELAY_STATE_BUILTIN_EC;
        log(self, QLOG_LOGGER_INFO, "[vqe:delay_estimator] built-in ec suspected because of erratic delay estimates");
    }
}

int initialState(vqe_delay_estimator* self, int32_t d, float q, int32_t* delay_io, float* quality_out)
{
    ++self->initial_calls;
    // Counts good estimates whose quality has not fallen and whose delay is within 4 ms, one
    // block, of the preceding one. A good estimate that breaks this restarts the count; a poor one
    // leaves it as it is.
    if (q > goodQuality) {
        if (q >= self->last_quality && std::abs(self->last_delay - d) < 5)
            ++self->converging;
        else
            self->converging = 0;
    }
    self->last_quality = q;
    self->last_delay = d;
    // A call counts as 160 samples whatever its count was, so the timeout falls on the 500th call
    // in this state. Calls with a silent far end do not get here and do not run the clock.
    if (self->initial_calls * 160 >= initialTimeoutSamples) {
        if (!self->builtin_ec_likely) {
            self->state = VQE_DELAY_STATE_HEADPHONES;
            // The bar rises when a return from headphones ends in another timeout, not at the
            // return itself: 0.5 becomes 0.5125, and six such rounds reach the cap of 0.575.
            if (self->headphone_resets > 0) {
                self->quality_threshold += thresholdStep;
                if (self->quality_threshold > thresholdCap)
                    self->quality_threshold = thresholdCap;
            }
            log(self, QLOG_LOGGER_INFO,
                "[vqe:delay_estimator] delay estimate never converged, assuming headphones. consecutive init bufs: %d "
                "last_q: %f last_delay: %d new q_treshold: %f",
                self->initial_calls, static_cast<double>(self->last_quality), self->last_delay,
                static_cast<double>(self->quality_threshold));
        } else {
            log(self, QLOG_LOGGER_INFO,
                "[vqe:delay_estimator] delay estimate never converged...built-in ec likely. consecutive init bufs: %d "
                "last_q: %f last_delay: %d",
                self->initial_calls, static_cast<double>(self->last_quality), self->last_delay);
            self->state = VQE_DELAY_STATE_BUILTIN_EC;
        }
        self->initial_calls = 0;
    }
    // After a timeout the new state is already set, but this call still answers NOT_TRUSTED with
    // the raw estimate. If the 21st matching estimate falls on the very call that times out, the
    // code below replaces that state with stable.
    if (self->converging < convergedEstimates) {
        *quality_out = q;
        *delay_io = d;
        return VQE_DELAY_ESTIMATOR_NOT_TRUSTED;
    }
    self->state = VQE_DELAY_STATE_STABLE;
    self->initial_calls = 0;
    self->headphone_resets = 0;
    log(self, QLOG_LOGGER_INFO, "[vqe:delay_estimator] init state done changing FE -> NE delay from %d to %d ms, q: %f",
        *delay_io, d, static_cast<double>(q));
    *quality_out = q;
    *delay_io = d;
    return VQE_DELAY_ESTIMATOR_TRUSTED;
}

int headphoneState(vqe_delay_estimator* self, int32_t d, float q, int32_t* delay_io, float* quality_out)
{
    // Leaving takes two estimates in a row at the same delay, the first above the threshold and
    // the second better still: with 0.5, a quality of 0.55 and then 0.60 at 48 ms. This call still
    // answers headphones.
    if (q > self->last_quality && self->last_quality > self->quality_threshold && d == self->last_delay) {
        log(self, QLOG_LOGGER_INFO,
            "[vqe:delay_estimator] got high quality result in headphone state, resetting. q: %f delay: %d",
            static_cast<double>(q), d);
        clearTracking(self);
        self->state = VQE_DELAY_STATE_INITIAL;
        ++self->headphone_resets;
    }
    self->last_quality = q;
    self->last_delay = d;
    if (*delay_io != headphoneDelayMs)
        log(self, QLOG_LOGGER_INFO,
            "[vqe:delay_estimator] headphone state changing FE -> NE delay from %d to %d ms, q: %f", *delay_io,
            headphoneDelayMs, static_cast<double>(q));
    *quality_out = 0.0f;
    *delay_io = headphoneDelayMs;
    return VQE_DELAY_ESTIMATOR_HEADPHONES;
}

int stableState(vqe_delay_estimator* self, int32_t d, float q, int32_t* delay_io, float* quality_out)
{
    const int32_t diff = d - *delay_io;
    bool resetting = false;
    if (q < goodQuality && self->last_quality < goodQuality) {
        log(self, QLOG_LOGGER_INFO,
            "[vqe:delay_estimator] stable state quality %f is too low for delay %d ms, resetting",
            static_cast<double>(q), *delay_io);
        resetting = true;
    } else if (std::abs(diff) > largestJumpMs) {
        log(self, QLOG_LOGGER_INFO,
            "[vqe:delay_estimator] stable state suspicious large delay estimate jump from %d ms to %d ms q: %f, "
            "resetting",
            *delay_io, d, static_cast<double>(q));
        resetting = true;
    } else {
        ++self->stable_calls;
        // The first check, at call 200, compares with the cleared 0, so a quality of 0 or more
        // passes and becomes the baseline. Later checks span 2 s, and halving gives the change per
        // second: 0.80 to 0.76 is -0.02 and resets, 0.80 to 0.78 is -0.01 and does not.
        if (self->stable_calls % qualityCheckCalls == 0) {
            const float kept = self->stable_checked_quality;
            self->stable_checked_quality = q;
            if ((q - kept) / 2 < -largestQualityFallPerSecond) {
                log(self, QLOG_LOGGER_INFO,
                    "[vqe:delay_estimator] stable state q is decreasing > 1.5%% per sec, resetting");
                resetting = true;
            }
        }
    }
    if (resetting) {
        *quality_out = q;
        // The state is set again below because a reset that fails in the library returns before
        // setting it. delay_io keeps the old delay.
        self->reset(self);
        self->state = VQE_DELAY_STATE_INITIAL;
        return VQE_DELAY_ESTIMATOR_NOT_TRUSTED;
    }
    // The dead band is lopsided: from a held 40 ms, 36 is taken, 44 and 48 are ignored and 52 is
    // taken, provided that the quality has just improved.
    if (q > self->last_quality && (diff < -3 || diff > 8)) {
        log(self, QLOG_LOGGER_INFO,
            "[vqe:delay_estimator] stable state changing FE -> NE delay from %d to %d ms, q: %f", *delay_io, d,
            static_cast<double>(q));
        *delay_io = d;
    }
    *quality_out = q;
    self->last_quality = q;
    self->last_delay = d;
    return VQE_DELAY_ESTIMATOR_TRUSTED;
}

int estimatorProcess(vqe_delay_estimator* self, const int16_t* far, const int16_t* near, uint32_t count,
                     int32_t* delay_io, float* quality_out, int32_t* estimate_out, float* estimate_quality_out)
{
    if (!self || !far || !near || !delay_io || !quality_out)
        return VQE_DELAY_ESTIMATOR_NOT_TRUSTED;
    self->far_level->add_int16(self->far_level, far, count);
    const int32_t level = self->far_level->level_int16(self->far_level);
    // Levels from -50 up to -29 keep the current mode, so a far end that was inactive needs -29 to
    // start. Below -50 the 101st call in a row, about 1 s of 10 ms frames, turns estimating off.
    if (level >= activeLevelDb) {
        self->farend_active = 1;
        self->silent_calls = 0;
    } else if (level < silentLevelDb) {
        // Counts up to one past the calls allowed, where it stays.
        if (self->silent_calls <= silentCallsAllowed)
            ++self->silent_calls;
        if (self->silent_calls > silentCallsAllowed)
            self->farend_active = 0;
    } else {
        self->silent_calls = 0;
    }
    // Neither signal is fed while the far end is silent, so the pending samples and the library's
    // history stand still, and delay_io is left untouched.
    if (!self->farend_active) {
        *quality_out = self->last_quality;
        if (estimate_out)
            *estimate_out = self->reported_delay;
        if (estimate_quality_out)
            *estimate_quality_out = self->reported_quality;
        return VQE_DELAY_ESTIMATOR_FAREND_SILENT;
    }

    self->active_samples += count;
    int32_t d = 0;
    float q = 0.0f;
    // Goes through the table, so a replaced feed is honoured. Its return value is not looked at; a
    // feed that writes nothing leaves a delay of 0 with quality 0.
    self->feed(self, near, far, count, &d, &q);
    self->reported_delay = d;
    self->reported_quality = q;
    if (estimate_out)
        *estimate_out = d;
    if (estimate_quality_out)
        *estimate_quality_out = q;

    if (self->state == VQE_DELAY_STATE_INITIAL || self->state == VQE_DELAY_STATE_STABLE)
        trackDirection(self, d, q);

    switch (self->state) {
    case VQE_DELAY_STATE_INITIAL: return initialState(self, d, q, delay_io, quality_out);
    case VQE_DELAY_STATE_BUILTIN_EC:
        *quality_out = q;
        *delay_io = d;
        self->last_quality = q;
        return VQE_DELAY_ESTIMATOR_BUILTIN_EC;
    case VQE_DELAY_STATE_HEADPHONES: return headphoneState(self, d, q, delay_io, quality_out);
    default: return stableState(self, d, q, delay_io, quality_out);
    }
}

int estimatorSetLimit(vqe_delay_estimator* self, int32_t value)
{
    if (!self)
        return 1;
    self->limit = value;
    return 0;
}

int estimatorSetBuiltinEcLikely(vqe_delay_estimator* self, int on)
{
    if (!self)
        return 1;
    self->builtin_ec_likely = on;
    return 0;
}

void delayEstimatorDestroy(vqe_delay_estimator* self)
{
    if (!self)
        return;
    // The estimator was created on the far-end part and is freed before it. The null checks let
    // create call this with a half-built object.
    if (self->estimator)
        WebRtc_FreeDelayEstimator(self->estimator);
    if (self->farend)
        WebRtc_FreeDelayEstimatorFarend(self->farend);
    if (self->far_level)
        self->far_level->destroy(self->far_level);
    free(self);
}

} // namespace

void vqe_delay_estimator_magnitudes(float* data, float* magnitudes)
{
    aec_rdft_forward_128(data);
    // Packed as re[0], re[64], then re and im of bins 1..63.
    magnitudes[0] = std::fabs(data[0]);
    // Bins 0 and 64 of a real transform have no imaginary part, so a plain absolute value is their
    // magnitude.
    magnitudes[bins - 1] = std::fabs(data[1]);
    for (int k = 1; k < bins - 1; ++k)
        magnitudes[k] = std::sqrt(data[2 * k] * data[2 * k] + data[2 * k + 1] * data[2 * k + 1]);
}

int vqe_delay_estimator_create(qlog_logger* logger, vqe_delay_estimator** out)
{
    if (!out)
        return -1;
    *out = nullptr;
    auto* self = static_cast<vqe_delay_estimator*>(calloc(1, sizeof(vqe_delay_estimator)));
    if (!self)
        return -1;
    self->feed = estimatorFeed;
    self->reset = delayEstimatorReset;
    self->process = estimatorProcess;
    self->set_limit = estimatorSetLimit;
    self->set_builtin_ec_likely = estimatorSetBuiltinEcLikely;
    self->destroy = delayEstimatorDestroy;
    self->logger = logger;
    self->farend = WebRtc_CreateDelayEstimatorFarend(bins, historyBlocks);
    if (self->farend)
        self->estimator = WebRtc_CreateDelayEstimator(self->farend, lookaheadBlocks);
    // A failed far-end creation leaves estimator null too, so one test covers both. It has to come
    // first, because the reset uses both library parts.
    if (!self->estimator || delayEstimatorReset(self) != 0 || vqe_level_estimator_create(&self->far_level) != 0) {
        delayEstimatorDestroy(self);
        return -1;
    }
    self->far_level->reset(self->far_level);
    self->quality_threshold = 0.5f;
    self->limit = initialLimit;
    aec_rdft_init();
    *out = self;
    return 0;
}
