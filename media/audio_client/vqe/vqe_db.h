#pragma once

// Decibel helpers of the voice-processing layer, on 32-bit floats. Pure functions: any thread,
// no failure, no logging.

// 10 * log10(x), computed in double precision and rounded to float; -127.0 for x <= 0.
float vqe_db(float x);
// 10^(x / 10): the power ratio of x dB.
float vqe_power_from_db(float x);
// 10^(x / 20): the amplitude ratio of x dB.
float vqe_amplitude_from_db(float x);
