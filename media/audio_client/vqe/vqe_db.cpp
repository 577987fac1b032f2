/*
 * Converts between linear ratios and decibels; a NaN given to vqe_db also yields the -127.0 floor.
 */
#include "media/audio_client/vqe/vqe_db.h"

#include <cmath>

float vqe_db(float x)
{
    if (!(x > 0.0f))
        return -127.0f;
    return static_cast<float>(10.0 * std::log10(static_cast<double>(x)));
}

float vqe_power_from_db(float x)
{
    return std::pow(10.0f, x * 0.1f);
}

float vqe_amplitude_from_db(float x)
{
    return std::pow(10.0f, x * 0.05f);
}
