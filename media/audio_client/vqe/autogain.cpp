/*
 * Steers a device's microphone and speaker gains from what the two signals show, and levels
 * microphone samples with a digital gain. Each frame pair feeds the energy sums, the clip check
 * and the microphone level, then either the echo window or the noise floor, depending on far-end
 * activity. A full echo window goes to the start-up rule or to the good, middle or bad reading
 * rules. These store a new gain just when its setter returned 0; the make-up stage then works from
 * the stored microphone gain.
 */
#include "media/audio_client/vqe/autogain.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/vqe/vqe_db.h"
#include "media/audio_client/vqe/vqe_level_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <new>

namespace {

constexpr float micFloor = -18.0f;
constexpr float micCeiling = -4.0f;
constexpr float spkFloor = -12.0f;
constexpr float clipReductionAbove = -9.0f;
constexpr float increaseBelowLevel = -18.0f; // dBFS: a microphone this loud is loud enough
constexpr float stepDb = 2.0f;
constexpr float noGain = -127.0f;

// The sample counts match their times at 16 kHz: 64000 / 16000 = 4 s.
constexpr uint32_t clipQuietSamples = 64000;   // 4 s since the last gain change
constexpr uint32_t micLevelSamples = 3200;     // 200 ms
constexpr uint32_t erlWindowSamples = 32000;   // 2 s
constexpr uint32_t startupSamples = 160000;    // 10 s of far end
constexpr uint32_t increaseSamples = 64000;    // 4 s between increase checks
constexpr uint32_t reduceSamples = 32000;      // 2 s since the last gain change
constexpr uint32_t noiseReportSamples = 47999; // a report at least every 3 s
constexpr uint32_t startupAllowed = 2;
constexpr float goodErl = 6.0f;
constexpr float badErl = 1.0f;
// Compared by > with the run before the current reading, so the eighth good reading in a row is
// the first that can raise the microphone.
constexpr uint32_t goodRunNeeded = 6;
constexpr uint32_t badRunNeeded = 3;
constexpr uint32_t clipLogLimit = 49;

constexpr float noiseFloorStart = -25.0f;
constexpr float noiseFloorLowest = -60.0f;
constexpr float noiseRisePerSample = 1.5f / 16000.0f;

constexpr float makeupOffset = 0.70794576f; // -3 dB
constexpr float makeupMax = 2.8183827f;     // +9 dB
constexpr float wantedGainMin = 1.0f / 12.0f;
constexpr float wantedGainMax = 12.0f;
constexpr float upwardSlowAbove = 1.5f;

// Without a setter the answer is -1, which the gain rules treat like a refusal by the device and
// keep the old gain.
int callSetter(autogain* self, autogain_gain_setter setter, float gain)
{
    return setter ? setter(self->setter_user, gain) : -1;
}

void destroyEstimator(vqe_level_estimator* estimator)
{
    if (estimator)
        estimator->destroy(estimator);
}

// The steady rules' summary of the ERL history.
struct ErlSummary {
    float min;
    float max;
    float avg;
};

// Puts the new reading in front and drops the oldest once eight are held: 7 pushed onto {5, 3}
// gives min 3, max 7, avg 5. The summary goes into log lines; the gain rules decide on the single
// reading and the run counters.
ErlSummary pushErl(autogain* self, float erl)
{
    const uint32_t kept = std::min<uint32_t>(self->erl_history_count + 1, AUTOGAIN_ERL_HISTORY);
    for (uint32_t i = kept - 1; i > 0; --i)
        self->erl_history[i] = self->erl_history[i - 1];
    self->erl_history[0] = erl;
    self->erl_history_count = kept;
    ErlSummary summary{erl, erl, 0.0f};
    float sum = 0.0f;
    for (uint32_t i = 0; i < kept; ++i) {
        summary.min = std::min(summary.min, self->erl_history[i]);
        summary.max = std::max(summary.max, self->erl_history[i]);
        sum += self->erl_history[i];
    }
    summary.avg = sum / static_cast<float>(kept);
    return summary;
}

void logStable(autogain* self, const ErlSummary& s)
{
    qlog_printf(self->logger, QLOG_LOGGER_INFO,
                "autogain - stable -  erl_min: %f erl_max: %f erl_avg: %f mic G: %f spk G: %f", s.min, s.max, s.avg,
                self->mic_gain, self->spk_gain);
}

// A microphone reduction that took: the level learnt so far no longer holds.
void micReduced(autogain* self, float gain)
{
    self->mic_gain = gain;
    self->highest_mic_level = 0.0f;
    self->mic_reductions++;
    self->gain_change_samples = 0;
}

// Calls a frame clipped when its loudest five bins hold more samples than its quietest five:
// magnitudes from 31607 up against those up to 1161. From the third clipped frame in a row the
// microphone can drop by 2 dB, if its gain is above -9 dB and 4 s have passed since the last
// reduction.
void clipCheck(autogain* self, const int16_t* near, uint32_t count)
{
    std::fill(std::begin(self->clip_histogram), std::end(self->clip_histogram), 0u);
    for (uint32_t i = 0; i < count; ++i) {
        // In 32 bits the magnitude of -32768 is 32768, which gives 1.0 and bin 127, the last one.
        const float x = static_cast<float>(std::abs(static_cast<int32_t>(near[i]))) / 32768.0f;
        self->clip_histogram[std::lround(x * 127.0f)]++;
    }
    uint32_t top = 0;
    uint32_t bottom = 0;
    for (int i = 0; i < 5; ++i) {
        top += self->clip_histogram[AUTOGAIN_CLIP_BINS - 1 - i];
        bottom += self->clip_histogram[i];
    }
    if (top <= bottom) {
        self->consecutive_clips = 0;
        return;
    }
    const uint32_t previous = self->consecutive_clips;
    self->clip_frames++;
    self->consecutive_clips++;
    if (self->gain_change_samples >= clipQuietSamples && previous >= 2 && self->mic_gain > clipReductionAbove) {
        const float gain = std::max(micFloor, self->mic_gain - stepDb);
        if (const int err = callSetter(self, self->mic_setter, gain); err == 0) {
            self->mic_gain = gain;
            self->highest_mic_level = 0.0f;
            self->gain_change_samples = 0;
        } else {
            // The timer keeps running after a refusal, so the next clipped frame of the run tries
            // again.
            qlog_printf(self->logger, QLOG_LOGGER_ERROR, "autogain - failed reducing mic gain, err: %d", err);
        }
    }
    if (self->consecutive_clips >= 3 && self->clip_frames <= clipLogLimit)
        qlog_printf(self->logger, QLOG_LOGGER_WARNING,
                    "autogain - input clipped mic gain %.4f, spk gain %.4f, consecutive_clips %d", self->mic_gain,
                    self->spk_gain, static_cast<int>(self->consecutive_clips));
}

// Keeps the loudest 200 ms level since the value was last cleared, for the raise check in
// goodErlReading. 0 means none yet and needs its own test, because a negative level would never
// exceed it.
void micLevel(autogain* self, const int16_t* near, uint32_t count)
{
    self->mic_level->add_int16(self->mic_level, near, count);
    self->mic_level_samples += count;
    if (self->mic_level_samples < micLevelSamples)
        return;
    self->mic_level_samples = 0;
    const auto level = static_cast<float>(self->mic_level->level_int16(self->mic_level));
    if (self->highest_mic_level == 0.0f || level > self->highest_mic_level)
        self->highest_mic_level = level;
}

// Sizes the cut by how far the ERL is below 1 dB. With erl -4.5, v is ceil(5.5) = 6, or ceil(3.6)
// = 4 after an earlier start-up reduction; a microphone at -6 dB goes to -12 or -10 dB.
void startupReduction(autogain* self, float erl)
{
    float v = std::ceil(badErl - erl);
    if (self->startup_reductions > 0 && v > 4.0f)
        v = std::ceil(v * 0.6f);
    // The speaker takes the whole cut if the microphone is at its floor or its setter refuses.
    // Once the microphone has moved, the speaker gives 3 dB, and that just for a cut of at least 4
    // dB with the speaker above -4 dB.
    float speakerReduction = v;
    if (self->mic_gain > micFloor) {
        const float gain = std::max(micFloor, self->mic_gain - v);
        if (callSetter(self, self->mic_setter, gain) == 0) {
            micReduced(self, gain);
            qlog_printf(self->logger, QLOG_LOGGER_INFO,
                        "autogain - startup reduce mic erl: %f reduce: %f current_gain: %f\n", erl, v, gain);
            speakerReduction = (v >= 4.0f && self->spk_gain > -4.0f) ? 3.0f : 0.0f;
        }
    }
    if (self->spk_gain > spkFloor && speakerReduction > 0.0f) {
        const float gain = std::max(spkFloor, self->spk_gain - speakerReduction);
        if (callSetter(self, self->spk_setter, gain) == 0) {
            self->spk_gain = gain;
            qlog_printf(self->logger, QLOG_LOGGER_INFO,
                        "autogain - startup reduce speaker erl: %f reduce: %f current_gain: %f\n", erl,
                        speakerReduction, gain);
        }
    }
    // Counts the attempt even if no gain moved, so refusing setters cannot keep the start-up rule
    // going.
    self->startup_reductions++;
}

// Raises the microphone by up to 1 dB when a long good run, 4 s of far end since the last check
// and a fitting microphone level come together. The level must be under -18 dBFS and above the
// gate level less 4 dB, which is -36 with the default gate.
void goodErlReading(autogain* self, const ErlSummary& s)
{
    const uint32_t previousRun = self->good_erl_run;
    self->good_erl_run++;
    self->bad_erl_run = 0;
    const float highest = self->highest_mic_level;
    if (previousRun > goodRunNeeded && self->increase_check_samples >= increaseSamples && highest != 0.0f
        && highest < increaseBelowLevel && highest > self->gate_level_db - 4.0f) {
        if (self->mic_gain < micCeiling && self->mic_gain != noGain) {
            const float gain = std::min(micCeiling, self->mic_gain + 1.0f);
            qlog_printf(
                self->logger, QLOG_LOGGER_INFO,
                "autogain - increase mic gain erl_min: %f erl_max: %f erl_avg: %f current_gain: %f new_gain: %f", s.min,
                s.max, s.avg, self->mic_gain, gain);
            if (callSetter(self, self->mic_setter, gain) == 0) {
                self->mic_gain = gain;
                // The old maximum was measured at the lower gain, so the next raise waits for a
                // fresh one. gain_change_samples is left alone: a raise does not delay a later
                // reduction.
                self->highest_mic_level = 0.0f;
            }
        }
        // Also restarted when the gain was at its ceiling or the setter refused, so the next
        // attempt waits another 4 s of far end.
        self->increase_check_samples = 0;
        return;
    }
    logStable(self, s);
}

// Acts from the third bad reading in a row; the run is not cleared, so each further one can act
// again.
void badErlReading(autogain* self, const ErlSummary& s)
{
    self->bad_erl_run++;
    self->good_erl_run = 0;
    if (self->bad_erl_run < badRunNeeded) {
        logStable(self, s);
        return;
    }
    if (self->mic_gain > micFloor && self->gain_change_samples >= reduceSamples) {
        const float gain = std::max(micFloor, self->mic_gain - stepDb);
        qlog_printf(self->logger, QLOG_LOGGER_INFO,
                    "autogain - reduce mic erl_min: %f erl_max: %f erl_avg: %f current_gain: %f new_gain: %f", s.min,
                    s.max, s.avg, self->mic_gain, gain);
        if (callSetter(self, self->mic_setter, gain) == 0)
            micReduced(self, gain);
    }
    // Reads the count after micReduced may have raised it. Starting from 0, the first step lowers
    // the microphone alone (count 1) and the second lowers both (count 2), so the speaker moves
    // half as often while the setters accept.
    if (self->spk_gain > spkFloor && self->mic_reductions % 2 == 0) {
        const float gain = std::max(spkFloor, self->spk_gain - stepDb);
        qlog_printf(self->logger, QLOG_LOGGER_INFO,
                    "autogain - reduce speaker erl_min: %f erl_max: %f erl_avg: %f current_gain: %f new_gain: %f",
                    s.min, s.max, s.avg, self->spk_gain, gain);
        if (callSetter(self, self->spk_setter, gain) == 0)
            self->spk_gain = gain;
    }
}

// Takes one ERL reading per 32000 samples of active far end; a silent stretch pauses the window
// without clearing it. The reading is far level minus near level: -20 and -24 dBFS give 4 dB, a
// middle value that ends both runs.
void farEndActive(autogain* self, const int16_t* near, const int16_t* far, uint32_t count)
{
    self->far_level->add_int16(self->far_level, far, count);
    self->near_level->add_int16(self->near_level, near, count);
    self->erl_window_samples += count;
    self->far_samples += count;
    self->increase_check_samples += count;
    if (self->erl_window_samples < erlWindowSamples)
        return;
    const auto erl = static_cast<float>(self->far_level->level_int16(self->far_level)
                                        - self->near_level->level_int16(self->near_level));
    self->erl_window_samples = 0;
    self->erl = erl;

    // Readings taken by the start-up rule skip the history and the runs. far_samples survives a
    // reset, so a reset after 10 s of far end does not bring this rule back.
    if (self->far_samples <= startupSamples && erl < badErl
        && self->startup_reductions < self->startup_reductions_allowed) {
        startupReduction(self, erl);
        return;
    }
    const ErlSummary summary = pushErl(self, erl);
    if (erl > goodErl) {
        goodErlReading(self, summary);
    } else if (erl >= badErl) {
        self->good_erl_run = 0;
        self->bad_erl_run = 0;
        logStable(self, summary);
    } else {
        badErlReading(self, summary);
    }
}

// True when a noise floor is reported in this call.
bool farEndSilent(autogain* self, const int16_t* near, uint32_t count)
{
    self->erl = noGain;
    self->noise_level->add_int16(self->noise_level, near, count);
    self->noise_samples += count;
    const auto level = static_cast<float>(self->noise_level->level_int16(self->noise_level));
    bool reported = false;
    if (level > noiseFloorLowest && level < noiseFloorStart && level < self->noise_floor) {
        self->noise_floor = level;
        reported = true;
    }
    // The timed report comes once 48000 silent-far-end samples are counted, and that frame skips
    // the rise. Otherwise 160 samples without a report lift the floor by 160 * 1.5 / 16000 = 0.015
    // dB, up to -25.
    if (self->noise_samples > noiseReportSamples) {
        self->noise_samples = 0;
        reported = true;
    } else if (!reported) {
        self->noise_floor =
            std::min(noiseFloorStart, self->noise_floor + static_cast<float>(count) * noiseRisePerSample);
    }
    return reported;
}

float agProcess(autogain* self, const int16_t* near, const int16_t* far, uint32_t count, float* mic_gain_io,
                float* spk_gain_io, int far_active, float* noise_floor_out, float* erl_out)
{
    if (near && far) {
        for (uint32_t i = 0; i < count; ++i) {
            const float n = static_cast<float>(near[i]) / 32768.0f;
            const float f = static_cast<float>(far[i]) / 32768.0f;
            self->near_energy += n * n;
            self->far_energy += f * f;
        }
        self->energy_samples += count;
        self->gain_change_samples += count;
        clipCheck(self, near, count);
        micLevel(self, near, count);
        // farEndSilent must stay the first operand: it has to run even if noise_floor_out is null.
        if (far_active)
            farEndActive(self, near, far, count);
        else if (farEndSilent(self, near, count) && noise_floor_out)
            *noise_floor_out = self->noise_floor;
    }
    if (erl_out)
        *erl_out = self->erl;
    if (mic_gain_io)
        *mic_gain_io = self->mic_gain;
    if (spk_gain_io)
        *spk_gain_io = self->spk_gain;
    return self->spk_gain;
}

// Follows the signal's envelope and moves a digital gain towards target / envelope. The target is
// divided by the make-up factor because the output is multiplied by it again. At a microphone gain
// of -6 dB the make-up is 6 - 3 = 3 dB, about 1.41; from -3 dB upwards it is 1.
float agApplyMakeupGain(autogain* self, int16_t* samples, uint32_t count)
{
    const float makeup = std::clamp(vqe_amplitude_from_db(-self->mic_gain) * makeupOffset, 1.0f, makeupMax);
    const float target = self->target_level / makeup;
    float e = self->envelope;
    float g = self->digital_gain;
    for (uint32_t i = 0; samples && i < count; ++i) {
        const float s = samples[i];
        const float u = std::fabs(s) / 32768.0f;
        // The coefficient is the share of the old distance kept per sample: about 0.89 when rising
        // and 0.9996 when falling, so peaks register fast and fade slowly.
        e = (e < u ? self->attack : self->release) * (e - u) + u;
        // At or under the threshold the gain heads back to 1, which also keeps a zero envelope out
        // of the division.
        const float wanted = std::clamp(e > self->level_threshold ? target / e : 1.0f, wantedGainMin, wantedGainMax);
        if (g < wanted) {
            // slow_smoothing is the quicker of the two here: 0.998 closes about 0.19 % of the gap
            // per sample, 0.9996 about 0.04 %. The climb therefore slows down from 1.5 on.
            const float r = g < upwardSlowAbove ? self->slow_smoothing : self->upward_smoothing;
            g = (g - wanted) * r + wanted;
        } else if (g > wanted) {
            const float r = e <= self->level_threshold ? self->slow_smoothing : self->fast_smoothing;
            g = (g - wanted) * r + wanted;
        }
        const float out = std::clamp(s * g * makeup, -self->output_limit, self->output_limit);
        samples[i] = static_cast<int16_t>(out);
    }
    self->envelope = e;
    self->digital_gain = g;
    return g;
}

int agSetMicGain(autogain* self, float gain_db)
{
    self->start_mic_gain = gain_db;
    self->mic_gain = gain_db;
    self->highest_mic_level = 0.0f;
    return 0;
}

int agSetSpkGain(autogain* self, float gain_db)
{
    self->start_spk_gain = gain_db;
    self->spk_gain = gain_db;
    return 0;
}

int agSetStartupReductionsAllowed(autogain* self, int32_t count)
{
    // A negative count becomes 0, which turns the start-up rule off. reset puts 2 back, so a
    // caller's own count must be set again afterwards.
    self->startup_reductions_allowed = static_cast<uint32_t>(std::max<int32_t>(0, count));
    return 0;
}

// Stores the level twice, in dB for the raise check and as an amplitude for the make-up stage;
// both must change together.
int agSetGateLevel(autogain* self, float level_db)
{
    self->gate_level_db = level_db;
    self->level_threshold = vqe_amplitude_from_db(level_db);
    return 0;
}

// The samples with far end since the start, the digital stage, the energy sums and the time
// since the last gain change or increase check carry over.
int agReset(autogain* self)
{
    // The device setters are not called, so the device can still be at other gains until the
    // caller applies these.
    self->mic_gain = self->start_mic_gain;
    self->spk_gain = self->start_spk_gain;
    self->mic_level_samples = 0;
    self->highest_mic_level = 0.0f;
    for (vqe_level_estimator* e : {self->near_level, self->far_level, self->noise_level, self->mic_level})
        e->reset(e);
    self->clip_frames = 0;
    self->noise_floor = noiseFloorStart;
    self->noise_samples = 0;
    self->erl_window_samples = 0;
    self->mic_reductions = 0;
    self->startup_reductions = 0;
    self->startup_reductions_allowed = startupAllowed;
    self->good_erl_run = 0;
    self->bad_erl_run = 0;
    self->erl_history_count = 0;
    return 0;
}

// Converts the mean energy per sample, then clears the sums. The test for zero samples avoids 0 /
// 0.
float agAverages(autogain* self, float* near_out, float* far_out)
{
    const float n = static_cast<float>(self->energy_samples);
    const float nearDb = self->energy_samples ? vqe_db(self->near_energy / n) : noGain;
    const float farDb = self->energy_samples ? vqe_db(self->far_energy / n) : noGain;
    self->near_energy = 0.0f;
    self->far_energy = 0.0f;
    self->energy_samples = 0;
    if (near_out)
        *near_out = nearDb;
    if (far_out)
        *far_out = farDb;
    return farDb;
}

// Also ends a half-built instance: create starts from zeroed members, and estimators not made yet
// are skipped.
void agDestroy(autogain* self)
{
    if (!self)
        return;
    destroyEstimator(self->near_level);
    destroyEstimator(self->far_level);
    destroyEstimator(self->noise_level);
    destroyEstimator(self->mic_level);
    delete self;
}

} // namespace

int autogain_create(autogain** out, qlog_logger* logger, autogain_gain_setter mic_setter,
                    autogain_gain_setter spk_setter, void* user_data, float start_mic_gain, float start_spk_gain)
{
    if (!out)
        return -1;
    *out = nullptr;
    auto* self = new (std::nothrow) autogain{};
    if (!self)
        return -1;
    self->process = agProcess;
    self->apply_makeup_gain = agApplyMakeupGain;
    self->set_mic_gain = agSetMicGain;
    self->set_spk_gain = agSetSpkGain;
    self->set_startup_reductions_allowed = agSetStartupReductionsAllowed;
    self->set_gate_level = agSetGateLevel;
    self->reset = agReset;
    self->averages = agAverages;
    self->destroy = agDestroy;
    self->logger = logger;
    self->start_mic_gain = start_mic_gain;
    self->start_spk_gain = start_spk_gain;
    self->mic_setter = mic_setter;
    self->spk_setter = spk_setter;
    self->setter_user = user_data;

    const struct {
        vqe_level_estimator** slot;
        const char* name;
    } estimators[] = {
        {&self->near_level, "ne"}, {&self->far_level, "fe"}, {&self->noise_level, "nf"}, {&self->mic_level, "mic"}};
    for (const auto& [slot, name] : estimators) {
        if (const int err = vqe_level_estimator_create(slot); err != 0) {
            qlog_printf(self->logger, QLOG_LOGGER_ERROR, "autogain - failed creating %s level estimator. err:%d", name,
                        err);
            agDestroy(self);
            return -1;
        }
        if (const int err = (*slot)->reset(*slot); err != 0) {
            qlog_printf(self->logger, QLOG_LOGGER_ERROR, "autogain - failed init %s level estimator. err:%d", name,
                        err);
            agDestroy(self);
            return -1;
        }
    }
    self->noise_floor = noiseFloorStart;
    agReset(self);
    self->envelope = 0.0f;
    self->attack = 0.8912509f;
    self->release = 0.9996163f;
    self->slow_smoothing = 0.998083f;
    self->fast_smoothing = 0.8912509f;
    self->upward_smoothing = 0.9996163f;
    self->digital_gain = 1.0f;
    self->level_threshold = 0.025118863f;
    self->gate_level_db = -32.0f;
    self->output_limit = 30934.986f;
    self->target_level = 0.39810717f;
    self->erl = noGain;
    // The answer is ignored: after a refusal mic_gain still holds the starting value. *out is
    // still null during this call, so the setter cannot reach the instance through it.
    callSetter(self, mic_setter, start_mic_gain);
    *out = self;
    return 0;
}
