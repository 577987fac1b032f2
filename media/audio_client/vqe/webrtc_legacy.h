#pragma once

// Private to vqe/: the legacy C functions of the installed webrtc-audio-processing 0.3 library
// (libwebrtc_audio_processing.so.1) that the voice-processing modules call. Each declaration
// matches the symbol the library exports with C linkage (checked with `nm -D`) and the argument
// widths its machine code uses (lengths are size_t). Only files under vqe/ include this header;
// everything else reaches these functions through the vqe_ modules.
//
// The functions keep no global state: each call works on the caller's buffers and filter states.
// They check nothing: lengths must respect the limits below, or they overrun their stack buffers.

#include <cstddef>
#include <cstdint>

// The longest band one QMF call handles (the library's working buffers hold this many samples).
constexpr size_t vqe_qmf_max_band_length = 320;
// Each QMF filter state is six 32-bit integers, zeroed before the first call.
constexpr size_t vqe_qmf_state_length = 6;

extern "C" {

// Splits in_length samples (even, at most 2 * vqe_qmf_max_band_length) into a low and a high band
// of in_length / 2 samples each.
void WebRtcSpl_AnalysisQMF(const int16_t* in_data, size_t in_data_length, int16_t* low_band, int16_t* high_band,
                           int32_t* filter_state1, int32_t* filter_state2);

// Joins two bands of band_length samples (at most vqe_qmf_max_band_length) into 2 * band_length
// samples.
void WebRtcSpl_SynthesisQMF(const int16_t* low_band, const int16_t* high_band, size_t band_length, int16_t* out_data,
                            int32_t* filter_state1, int32_t* filter_state2);
}
