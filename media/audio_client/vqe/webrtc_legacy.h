#pragma once

// Private to vqe/: the legacy C functions of the installed webrtc-audio-processing 0.3 library
// (libwebrtc_audio_processing.so.1) that the voice-processing modules call. Each declaration
// matches the symbol the library exports with C linkage (checked with `nm -D`) and the argument
// widths its machine code uses (lengths are size_t). Only files under vqe/ include this header,
// and the link test and benchmark that hold the modules against it; everything else reaches these
// functions through the vqe_ modules.
//
// The QMF functions keep no state of their own: each call works on the caller's buffers and filter
// states, and they check nothing (lengths must respect the limits below, or they overrun their
// stack buffers). The other families work on an instance made by their create function (none
// when memory runs out) and released by their free function; one thread at a time per instance.
// Their status answers are 0 for success and -1 for failure unless said otherwise; the instance
// then holds the library's error number (its get_error_code functions). aec_rdft_init sets the
// library's FFT kernels, which are process-wide.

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

// Echo canceller (full band, float samples of int16 scale).
enum { WebRtcAec_NlpConservative = 0, WebRtcAec_NlpModerate = 1, WebRtcAec_NlpAggressive = 2 };

struct AecConfig {
    int16_t nlpMode;       // 0..2
    int16_t skewMode;      // 0, 1
    int16_t metricsMode;   // 0, 1
    int32_t delay_logging; // 0, 1
};

struct AecLevel {
    int32_t instant;
    int32_t average;
    int32_t max;
    int32_t min;
};

// Residual echo return loss, echo return loss, echo return loss enhancement and the suppressor's
// attenuation, in dB.
struct AecMetrics {
    AecLevel rerl;
    AecLevel erl;
    AecLevel erle;
    AecLevel aNlp;
};

struct AecCore;

void* WebRtcAec_Create();
void WebRtcAec_Free(void* aec);
// sample_rate 8000, 16000, 32000 or 48000; sound_card_rate 1..96000.
int32_t WebRtcAec_Init(void* aec, int32_t sample_rate, int32_t sound_card_rate);
int32_t WebRtcAec_BufferFarend(void* aec, const float* farend, size_t samples);
// samples per band: 80 or 160; skew is used only in skew mode.
int32_t WebRtcAec_Process(void* aec, const float* const* nearend, size_t bands, float* const* out, size_t samples,
                          int16_t delay_ms, int32_t skew);
// The configuration goes by value (12 bytes); values out of range are refused.
int WebRtcAec_set_config(void* aec, AecConfig config);
int WebRtcAec_GetMetrics(void* aec, AecMetrics* metrics);
int32_t WebRtcAec_get_error_code(void* aec);
// The core of an instance (none for none).
AecCore* WebRtcAec_aec_core(void* aec);
// Extended filter on (non-zero): 32 partitions instead of 12.
void WebRtcAec_enable_extended_filter(AecCore* core, int enable);
int WebRtcAec_extended_filter_enabled(AecCore* core);
// Delay-agnostic mode on (non-zero) ignores the delay reported with each frame; off, the core
// uses the reported delay.
void WebRtcAec_enable_delay_agnostic(AecCore* core, int enable);
int WebRtcAec_delay_agnostic_enabled(AecCore* core);

// Mobile echo control (int16 samples).
struct AecmConfig {
    int16_t cngMode;  // 0, 1
    int16_t echoMode; // 0..4
};

void* WebRtcAecm_Create();
void WebRtcAecm_Free(void* aecm);
// sample_rate 8000 or 16000.
int32_t WebRtcAecm_Init(void* aecm, int32_t sample_rate);
int32_t WebRtcAecm_BufferFarend(void* aecm, const int16_t* farend, size_t samples);
// nearend_clean may be none; samples 80 or 160.
int32_t WebRtcAecm_Process(void* aecm, const int16_t* nearend_noisy, const int16_t* nearend_clean, int16_t* out,
                           size_t samples, int16_t delay_ms);
int32_t WebRtcAecm_set_config(void* aecm, AecmConfig config);
int32_t WebRtcAecm_get_config(void* aecm, AecmConfig* config);
int32_t WebRtcAecm_get_error_code(void* aecm);

// Automatic gain control (int16 samples). Modes: 0 unchanged, 1 adaptive analogue, 2 adaptive
// digital, 3 fixed digital.
enum {
    WebRtcAgc_ModeUnchanged = 0,
    WebRtcAgc_ModeAdaptiveAnalog = 1,
    WebRtcAgc_ModeAdaptiveDigital = 2,
    WebRtcAgc_ModeFixedDigital = 3,
};

struct WebRtcAgcConfig {
    int16_t targetLevelDbfs; // 0..31
    int16_t compressionGaindB;
    uint8_t limiterEnable; // 0, 1
};

void* WebRtcAgc_Create();
void WebRtcAgc_Free(void* agc);
int WebRtcAgc_Init(void* agc, int32_t min_level, int32_t max_level, int16_t mode, uint32_t sample_rate);
int WebRtcAgc_AddFarend(void* agc, const int16_t* farend, size_t samples);
int WebRtcAgc_AddMic(void* agc, int16_t* const* bands, size_t band_count, size_t samples);
int WebRtcAgc_Process(void* agc, const int16_t* const* bands, size_t band_count, size_t samples, int16_t* const* out,
                      int32_t mic_level_in, int32_t* mic_level_out, int16_t echo, uint8_t* saturation_warning);
// The configuration goes by value (6 bytes).
int WebRtcAgc_set_config(void* agc, WebRtcAgcConfig config);
int WebRtcAgc_get_config(void* agc, WebRtcAgcConfig* config);

// Floating-point noise suppressor (float samples of int16 scale, 10 ms frames).
struct NsHandle;

NsHandle* WebRtcNs_Create();
void WebRtcNs_Free(NsHandle* ns);
// sample_rate 8000, 16000, 32000 or 48000.
int WebRtcNs_Init(NsHandle* ns, uint32_t sample_rate);
// policy 0..3, mildest first.
int WebRtcNs_set_policy(NsHandle* ns, int policy);
// Band 0 of a frame, before WebRtcNs_Process on the same frame.
void WebRtcNs_Analyze(NsHandle* ns, const float* frame);
void WebRtcNs_Process(NsHandle* ns, const float* const* bands, size_t band_count, float* const* out);

// Voice activity detector (int16 samples).
struct VadInst;

VadInst* WebRtcVad_Create();
void WebRtcVad_Free(VadInst* vad);
int WebRtcVad_Init(VadInst* vad);
// mode 0..3, most aggressive last.
int WebRtcVad_set_mode(VadInst* vad, int mode);
// 1 speech, 0 not, -1 error (rate 8000, 16000, 32000 or 48000; 10, 20 or 30 ms of samples).
int WebRtcVad_Process(VadInst* vad, int sample_rate, const int16_t* frame, size_t samples);

// Binary delay estimator: a far-end part holding the history of far spectra and an estimator on
// it that matches near spectra against that history.
void* WebRtc_CreateDelayEstimatorFarend(int spectrum_size, int history_size);
void WebRtc_FreeDelayEstimatorFarend(void* farend);
int WebRtc_InitDelayEstimatorFarend(void* farend);
int WebRtc_AddFarSpectrumFloat(void* farend, const float* spectrum, int spectrum_size);
void* WebRtc_CreateDelayEstimator(void* farend, int max_lookahead);
void WebRtc_FreeDelayEstimator(void* estimator);
int WebRtc_InitDelayEstimator(void* estimator);
// The delay in blocks, lookahead included (>= 0); -1 on error, -2 before there is enough data.
int WebRtc_DelayEstimatorProcessFloat(void* estimator, const float* spectrum, int spectrum_size);
// 0.0 .. 1.0.
float WebRtc_last_delay_quality(void* estimator);

// The echo canceller's real FFT of 128 points, in place: re[0], re[64], then re, im of bins
// 1..63. aec_rdft_init must have run once in the process before the first transform.
void aec_rdft_init();
void aec_rdft_forward_128(float* data);
void aec_rdft_inverse_128(float* data);
}
