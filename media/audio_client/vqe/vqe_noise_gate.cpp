/*
 * Tracks the power of the signal sample by sample and scales a delayed copy of it by a gain that
 * climbs while the gate is open and sinks while it is closed. Creation only allocates the record
 * and fills in the operation table; init must follow, as it sets the thresholds, steps and buffer
 * positions that processing relies on. The split-buffer path fetches band 0 and hands it to the
 * raw path, which does the actual gating. The power window, delay line, gain and hold counter live
 * in the record and carry over between calls, so a stream may be cut into blocks of any length.
 */
#include "media/audio_client/vqe/vqe_noise_gate.h"

#include "media/audio_client/vqe/vqe_db.h"
#include "media/audio_client/vqe/vqe_split_buffer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float defaultOpenThresholdDb = -35.0f;
constexpr float closeBelowOpenDb = 9.0f;
constexpr float defaultAttenuationDb = -32.0f;
// From the default closed gain of about 0.025, steps of this size reach 1 on the 15th sample.
constexpr float openingStep = 1.0f / 15.0f;
// Falling from 1 to about 0.025 takes 1559 steps, close to 0.1 s at 16000 samples a second.
constexpr float closingStep = 0.00062539f;
// The window's sum of squares relative to 64 samples at full scale (64 * 2^30).
constexpr float windowScale = 1.0f / 68719476736.0f;

// For powers a factor of ten is 10 dB: -35 dB gives about 0.000316 and -44 dB about 0.00004.
float powerRatio(float db)
{
    return std::pow(10.0f, db / 10.0f);
}

// For amplitudes a factor of ten is 20 dB, so -32 dB gives about 0.025; the gain multiplies
// samples, not powers.
float amplitudeRatio(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

int gateInit(vqe_owner* owner, vqe_noise_gate* self)
{
    if (!self)
        return 1;
    self->owner = owner;
    VQE_OWNER_LOG(owner, VQE_LOG_INFO, "[vqe noise gate] setting open threshold to %f db",
                  static_cast<double>(defaultOpenThresholdDb));
    self->open_threshold = powerRatio(defaultOpenThresholdDb);
    self->close_threshold = powerRatio(defaultOpenThresholdDb - closeBelowOpenDb);
    self->open = 0;
    const int rate = owner && owner->get_sample_rate ? owner->get_sample_rate(owner) : 0;
    const int frame = owner && owner->get_frame_size ? owner->get_frame_size(owner) : 0;
    self->sample_rate = static_cast<uint16_t>(rate);
    self->frame_size = static_cast<uint16_t>(frame);
    // At 16000 Hz this is 16000 * 750 / 1000 = 12000 samples. Without an owner the rate and the
    // limit are 0, and the first window below the close threshold shuts the gate.
    self->hold_limit = self->sample_rate * 750 / 1000;
    self->hold_counter = 0;
    memset(self->window, 0, sizeof(self->window));
    self->window_sum = 0.0f;
    self->window_index = 0;
    memset(self->lookahead, 0, sizeof(self->lookahead));
    // Writing starts 64 slots ahead of reading in a ring of 65, so the sample stored in slot 64 on
    // the first step is read on the 65th; the first 64 outputs come from the cleared buffer.
    self->write_position = VQE_NOISE_GATE_WINDOW;
    self->read_position = 0;
    self->opening_step = openingStep;
    self->closing_step = closingStep;
    self->closed_gain = amplitudeRatio(defaultAttenuationDb);
    self->enabled = 0;
    return 0;
}

int gateSetEnabled(vqe_noise_gate* self, int on)
{
    if (!self || (on != 0 && on != 1))
        return 1;
    // Only the flag changes. The delay line keeps its contents, so samples held from before come
    // out first once the gate is on again.
    self->enabled = on;
    return 0;
}

int gateGetEnabled(vqe_noise_gate* self)
{
    return self ? self->enabled : 0;
}

int gateSetParam(vqe_noise_gate* self, int param, vqe_param_value value)
{
    if (!self)
        return 0;
    // The word carries the bits of a float; a plain integer passed here would be read as a
    // different number.
    const float db = vqe_param_to_float(value);
    switch (param) {
    case VQE_NOISE_GATE_PARAM_OPEN_THRESHOLD_DB:
        self->open_threshold = powerRatio(db);
        self->close_threshold = powerRatio(db - closeBelowOpenDb);
        return 0;
    case VQE_NOISE_GATE_PARAM_ATTENUATION_DB:
        self->closed_gain = amplitudeRatio(db);
        VQE_OWNER_LOG(self->owner, VQE_LOG_INFO, "[vqe noise gate] setting attenuation coefficient to %f db",
                      static_cast<double>(db));
        return 0;
    default: VQE_OWNER_LOG(self->owner, VQE_LOG_ERROR, "[vqe noise gate] unsupported param %d", param); return 1;
    }
}

void rampUp(vqe_noise_gate* self)
{
    if (self->gain < 1.0f) {
        self->gain += self->opening_step;
        if (self->gain > 1.0f)
            self->gain = 1.0f;
    }
    // Counts the samples of an open gate, those between the two thresholds included. The loud
    // branch zeroes it just before, so it stands at 1 after a loud window.
    ++self->hold_counter;
}

void rampDown(vqe_noise_gate* self)
{
    // A gain at or below the closed gain stays put, so the 0 of a fresh record lasts until the
    // gate first opens.
    if (self->gain > self->closed_gain) {
        self->gain -= self->closing_step;
        if (self->gain < self->closed_gain)
            self->gain = self->closed_gain;
    }
}

int gateProcessRaw(vqe_noise_gate* self, int16_t* samples, uint32_t count)
{
    if (!self || (count > 0 && !samples))
        return 1;
    for (uint32_t i = 0; i < count; ++i) {
        const int16_t s = samples[i];
        const float square = static_cast<float>(s) * static_cast<float>(s);
        // The slot holds the square from 64 samples ago, which must leave the sum before the next
        // line overwrites it.
        self->window_sum = self->window_sum - self->window[self->window_index] + square;
        self->window[self->window_index] = square;
        self->window_index = (self->window_index + 1) % VQE_NOISE_GATE_WINDOW;
        const float power = self->window_sum * windowScale;

        if (power > self->open_threshold) {
            if (!self->open) {
                self->open = 1;
                // The opening ramp starts at the closed gain even when a closing ramp was still
                // under way.
                self->gain = self->closed_gain;
            }
            self->hold_counter = 0;
            rampUp(self);
        } else if (power < self->close_threshold) {
            // With a limit of 12000 the gate closes on the 12001st sample after the last loud
            // window at the earliest, and only if the power is then below the close threshold.
            if (self->open && self->hold_counter > self->hold_limit) {
                self->open = 0;
                self->gain = 1.0f;
                rampDown(self);
            } else if (self->open) {
                rampUp(self);
            } else {
                rampDown(self);
            }
        } else if (self->open) {
            rampUp(self);
        } else {
            rampDown(self);
        }

        self->lookahead[self->write_position] = s;
        const int16_t delayed = self->lookahead[self->read_position];
        self->write_position = (self->write_position + 1) % VQE_NOISE_GATE_LOOKAHEAD;
        self->read_position = (self->read_position + 1) % VQE_NOISE_GATE_LOOKAHEAD;
        // The product is truncated toward zero: 100 at a gain of 0.025 gives 2.
        samples[i] = static_cast<int16_t>(static_cast<float>(delayed) * self->gain);
    }
    return 0;
}

int gateProcess(vqe_noise_gate* self, vqe_split_buffer* split)
{
    if (!self || !self->enabled)
        return 0;
    if (!split)
        return 1;
    // The fetch makes the int16 view current, so later consumers get the gated samples written in
    // place.
    int16_t* band = split->int16_band0(split);
    if (!band)
        return 1;
    return gateProcessRaw(self, band, static_cast<uint32_t>(split->band_length));
}

float gateGetOpenThresholdDb(vqe_noise_gate* self)
{
    return self ? vqe_db(self->open_threshold) : -127.0f;
}

void gateDestroy(vqe_noise_gate* self)
{
    free(self);
}

} // namespace

int vqe_noise_gate_create(vqe_noise_gate** out)
{
    if (!out)
        return 1;
    auto* self = static_cast<vqe_noise_gate*>(calloc(1, sizeof(vqe_noise_gate)));
    *out = self;
    if (!self)
        return 1;
    self->init = gateInit;
    self->set_enabled = gateSetEnabled;
    self->get_enabled = gateGetEnabled;
    self->set_param = gateSetParam;
    self->process = gateProcess;
    self->process_raw = gateProcessRaw;
    self->get_open_threshold_db = gateGetOpenThresholdDb;
    self->destroy = gateDestroy;
    return 0;
}
