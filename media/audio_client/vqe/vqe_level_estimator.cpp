/*
 * Accumulates squared samples and their count, then turns the mean into a decibel level on
 * request. Both sample formats add to the same sum but at different scales, so a measuring period
 * should use one format and the level call that matches it.
 */
#include "media/audio_client/vqe/vqe_level_estimator.h"

#include "media/audio_client/vqe/vqe_db.h"

#include <new>

namespace {

// Unlike clear, this expects a valid record, as do the add and level calls.
int levelEstimatorReset(vqe_level_estimator* self)
{
    self->sum_of_squares = 0.0f;
    self->count = 0;
    return 0;
}

int estimatorAddInt16(vqe_level_estimator* self, const int16_t* samples, uint32_t count)
{
    // A missing block leaves the count alone too, so it does not dilute the mean.
    if (!samples)
        return 0;
    float sum = self->sum_of_squares;
    for (uint32_t i = 0; i < count; ++i) {
        const auto s = static_cast<float>(samples[i]);
        sum += s * s;
    }
    self->sum_of_squares = sum;
    self->count += count;
    return 0;
}

int estimatorAddFloat(vqe_level_estimator* self, const float* samples, uint32_t count)
{
    if (!samples)
        return 0;
    float sum = self->sum_of_squares;
    for (uint32_t i = 0; i < count; ++i)
        sum += samples[i] * samples[i];
    self->sum_of_squares = sum;
    self->count += count;
    return 0;
}

int32_t estimatorLevelInt16(vqe_level_estimator* self)
{
    // Silence is a level too: the samples that gave it are not counted again.
    if (self->count == 0 || self->sum_of_squares == 0.0f) {
        levelEstimatorReset(self);
        return -127;
    }
    // 1073741824 is 32768 squared, which brings the int16 sum to full scale 1.0. The product is
    // formed in float because 160 samples times 2^30 would overflow 32 bits.
    const float level = vqe_db(self->sum_of_squares / (static_cast<float>(self->count) * 1073741824.0f));
    levelEstimatorReset(self);
    // For levels of 0 dB or below this rounds to the nearest integer: -6.6 becomes -7.1 and is cut
    // to -7.
    return static_cast<int32_t>(level - 0.5f);
}

float estimatorLevelFloat(vqe_level_estimator* self)
{
    if (self->count == 0 || self->sum_of_squares == 0.0f) {
        levelEstimatorReset(self);
        return -127.0f;
    }
    const float level = vqe_db(self->sum_of_squares / static_cast<float>(self->count));
    levelEstimatorReset(self);
    return level;
}

void estimatorClear(vqe_level_estimator* self)
{
    if (self)
        levelEstimatorReset(self);
}

void levelEstimatorDestroy(vqe_level_estimator* self)
{
    delete self;
}

} // namespace

// The initialiser fills the fields by position, so its order must follow the struct's declaration.
int vqe_level_estimator_create(vqe_level_estimator** out)
{
    if (!out)
        return 1;
    *out = new (std::nothrow) vqe_level_estimator{levelEstimatorReset,
                                                  estimatorAddInt16,
                                                  estimatorAddFloat,
                                                  estimatorLevelInt16,
                                                  estimatorLevelFloat,
                                                  estimatorClear,
                                                  levelEstimatorDestroy,
                                                  0.0f,
                                                  0};
    return *out ? 0 : 1;
}
