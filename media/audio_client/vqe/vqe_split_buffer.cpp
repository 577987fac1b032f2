/*
 * Holds the current frame as one or two bands, each in an int16 and a float array, and converts
 * between the two only when the other form is asked for. A frame enters through split, modules
 * fetch a view and work on it in place, and merge writes the int16 bands back out. init chooses
 * the analysis and synthesis functions for the owner's rate, a plain copy or the QMF filters, and
 * split and merge call through those pointers. Two flags tell which view is current. A band count
 * of 0 marks a record without a successful init, which split, merge, save_copy and the band
 * fetches refuse.
 */
#include "media/audio_client/vqe/vqe_split_buffer.h"

#include "media/audio_client/vqe/webrtc_legacy.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// The QMF filters keep their memory in these arrays, so the length must match what they expect;
// the other three state arrays are declared with the same length.
static_assert(vqe_qmf_state_length == sizeof(vqe_split_buffer::analysis_state1) / sizeof(int32_t));

int16_t vqe_float_to_int16(float value)
{
    // Tested first because comparisons with not-a-number are false, so it would slip past the
    // range checks to a cast that is undefined for it.
    if (std::isnan(value))
        return 0;
    // The range is checked before the cast, which is undefined for values that do not fit: 40000.0
    // gives 32767, while -1.9 passes both checks and gives -1.
    if (value >= 32767.0f)
        return 32767;
    if (value <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(value); // truncates toward zero
}

namespace {

void toFloat(const int16_t* in, float* out, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(in[i]);
}

void toInt16(const float* in, int16_t* out, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        out[i] = vqe_float_to_int16(in[i]);
}

// Analysis for a single band, where band_length equals frame_size; the float view is filled later,
// on demand.
void copyIn(vqe_split_buffer* self, const int16_t* frame)
{
    memcpy(self->band0, frame, static_cast<size_t>(self->frame_size) * sizeof(int16_t));
}

void copyOut(vqe_split_buffer* self, int16_t* frame)
{
    memcpy(frame, self->band0, static_cast<size_t>(self->frame_size) * sizeof(int16_t));
}

// Turns 320 samples into 160 low and 160 high ones. The state arrays carry the filter memory from
// frame to frame, so frames must arrive in order and once each.
void qmfAnalysis(vqe_split_buffer* self, const int16_t* frame)
{
    WebRtcSpl_AnalysisQMF(frame, static_cast<size_t>(self->frame_size), self->band0, self->band1, self->analysis_state1,
                          self->analysis_state2);
}

// Takes the length of one band, not of the frame, and writes twice that many samples. Its state is
// separate from that of the analysis.
void qmfSynthesis(vqe_split_buffer* self, int16_t* frame)
{
    WebRtcSpl_SynthesisQMF(self->band0, self->band1, static_cast<size_t>(self->band_length), frame,
                           self->synthesis_state1, self->synthesis_state2);
}

template <typename T>
T* allocZeroed(int32_t count)
{
    return static_cast<T*>(calloc(static_cast<size_t>(count), sizeof(T)));
}

// Clearing the pointers lets init run again, or destroy follow a failed init, without freeing
// anything twice. Arrays never allocated are null, which free ignores.
void freeArrays(vqe_split_buffer* self)
{
    free(self->band0);
    free(self->band1);
    free(self->saved);
    free(self->saved_float);
    free(self->band0_float);
    free(self->band1_float);
    self->band0 = self->band1 = self->saved = nullptr;
    self->saved_float = self->band0_float = self->band1_float = nullptr;
    self->int16_band_pointers[0] = self->int16_band_pointers[1] = nullptr;
    self->float_band_pointers[0] = self->float_band_pointers[1] = nullptr;
}

int splitInit(vqe_owner* owner, vqe_split_buffer* self)
{
    if (!self)
        return 1;
    // Drops the arrays of an earlier init, so band pointers fetched before this call are no longer
    // valid. A first init relies on create having zeroed the record.
    freeArrays(self);
    self->owner = owner;
    self->frame_size = 0;
    self->band_length = 0;
    // Stays 0 until the arrays exist, so after a failure below the record refuses frames instead
    // of working on missing bands.
    self->bands = 0;
    const int rate = owner && owner->get_sample_rate ? owner->get_sample_rate(owner) : 0;
    const int n = owner && owner->get_frame_size ? owner->get_frame_size(owner) : 0;
    if (rate != 16000 && rate != 32000) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe_split_buffer] unsupported sample rate. %d", rate);
        return 1;
    }
    // The band split halves the frame and handles at most vqe_qmf_max_band_length samples a band.
    const bool twoBands = rate == 32000;
    // For two bands a frame of 320 gives 160 a band; an odd frame such as 321 has no equal halves
    // and is refused.
    if (n <= 0 || (twoBands && (n % 2 != 0 || static_cast<size_t>(n / 2) > vqe_qmf_max_band_length))) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[vqe_split_buffer] unsupported frame size. %d", n);
        return 1;
    }
    // Sized for the whole frame in both modes; with two bands only the first n / 2 entries are
    // used.
    self->band0 = allocZeroed<int16_t>(n);
    self->band0_float = allocZeroed<float>(n);
    if (twoBands) {
        self->band1 = allocZeroed<int16_t>(n);
        self->band1_float = allocZeroed<float>(n);
    }
    // With one band the band 1 arrays are null on purpose, so they count as a failure only with
    // two.
    if (!self->band0 || !self->band0_float || (twoBands && (!self->band1 || !self->band1_float))) {
        freeArrays(self);
        return 1;
    }
    self->frame_size = n;
    self->bands = twoBands ? 2 : 1;
    self->band_length = twoBands ? n / 2 : n;
    self->analysis = twoBands ? qmfAnalysis : copyIn;
    self->synthesis = twoBands ? qmfSynthesis : copyOut;
    // Filter memory left from an earlier stream would leak into the first frame of the new one.
    memset(self->analysis_state1, 0, sizeof(self->analysis_state1));
    memset(self->analysis_state2, 0, sizeof(self->analysis_state2));
    memset(self->synthesis_state1, 0, sizeof(self->synthesis_state1));
    memset(self->synthesis_state2, 0, sizeof(self->synthesis_state2));
    self->int16_band_pointers[0] = self->band0;
    // Null with one band, so users of the pointer arrays must go by band_count.
    self->int16_band_pointers[1] = self->band1;
    self->float_band_pointers[0] = self->band0_float;
    self->float_band_pointers[1] = self->band1_float;
    // The arrays are zeroed, so the int16 view is valid at once. From here on exactly one of the
    // two flags is set.
    self->int16_valid = 1;
    self->float_valid = 0;
    self->saved_present = 0;
    return 0;
}

int splitSplit(vqe_split_buffer* self, const int16_t* frame)
{
    if (!self || !frame || self->bands == 0)
        return 1;
    if (self->saved)
        memset(self->saved, 0, static_cast<size_t>(self->band_length) * sizeof(int16_t));
    // This flag is what hides the old copy; its array stays allocated for the next save_copy.
    self->saved_present = 0;
    self->analysis(self, frame);
    // The analysis wrote only the int16 arrays, so the floats still belong to the previous frame
    // and must be converted again before use.
    self->int16_valid = 1;
    self->float_valid = 0;
    return 0;
}

int splitMerge(vqe_split_buffer* self, int16_t* frame)
{
    if (!self || !frame || self->bands == 0)
        return 1;
    // No conversion happens here. After work on the floats, an int16 view must be fetched first,
    // or the samples from before that work go out.
    self->synthesis(self, frame);
    return 0;
}

// One flag covers both bands, so they are converted together. The float view is marked stale even
// if the caller only reads, because it may write through the pointer. Going through int16 loses
// fractions: 100.7 becomes 100 and comes back as 100.0.
void makeInt16Current(vqe_split_buffer* self)
{
    if (!self->int16_valid) {
        toInt16(self->band0_float, self->band0, self->band_length);
        if (self->bands == 2)
            toInt16(self->band1_float, self->band1, self->band_length);
    }
    self->int16_valid = 1;
    self->float_valid = 0;
}

// The mirror of makeInt16Current: repeated float fetches convert once and keep what earlier
// modules wrote, until an int16 fetch makes the floats stale.
void makeFloatCurrent(vqe_split_buffer* self)
{
    if (!self->float_valid) {
        toFloat(self->band0, self->band0_float, self->band_length);
        if (self->bands == 2)
            toFloat(self->band1, self->band1_float, self->band_length);
    }
    self->float_valid = 1;
    self->int16_valid = 0;
}

int16_t* splitInt16Band0(vqe_split_buffer* self)
{
    if (!self || self->bands == 0)
        return nullptr;
    makeInt16Current(self);
    return self->band0;
}

int16_t* splitInt16Band1(vqe_split_buffer* self)
{
    if (!self || self->bands != 2)
        return nullptr;
    makeInt16Current(self);
    return self->band1;
}

int16_t* splitSavedCopy(vqe_split_buffer* self)
{
    return self && self->saved_present ? self->saved : nullptr;
}

float* splitFloatBand0(vqe_split_buffer* self)
{
    if (!self || self->bands == 0)
        return nullptr;
    makeFloatCurrent(self);
    return self->band0_float;
}

float* splitFloatBand1(vqe_split_buffer* self)
{
    if (!self || self->bands != 2)
        return nullptr;
    makeFloatCurrent(self);
    return self->band1_float;
}

// Null means either that no copy was saved since the last split or that memory ran out on first
// use.
float* splitSavedCopyFloat(vqe_split_buffer* self)
{
    if (!self || !self->saved_present)
        return nullptr;
    if (!self->saved_float) {
        self->saved_float = allocZeroed<float>(self->band_length);
        if (!self->saved_float)
            return nullptr;
    }
    // Converted anew on each call, so changes a caller made to these floats do not last. The view
    // flags are not touched.
    toFloat(self->saved, self->saved_float, self->band_length);
    return self->saved_float;
}

int splitBandCount(vqe_split_buffer* self)
{
    return self ? self->bands : 0;
}

int16_t** splitInt16Bands(vqe_split_buffer* self)
{
    if (!self || self->bands == 0)
        return nullptr;
    makeInt16Current(self);
    // This array belongs to the record; callers may change the samples but must leave the pointers
    // alone, since they are set only in init.
    return self->int16_band_pointers;
}

float** splitFloatBands(vqe_split_buffer* self)
{
    if (!self || self->bands == 0)
        return nullptr;
    makeFloatCurrent(self);
    return self->float_band_pointers;
}

// A second call within the same frame replaces the first copy. The array is allocated on first use
// after init, which frees the old one, so its size matches band_length.
int splitSaveCopy(vqe_split_buffer* self)
{
    if (!self || self->bands == 0)
        return 1;
    if (!self->saved) {
        self->saved = allocZeroed<int16_t>(self->band_length);
        if (!self->saved)
            return 1;
    }
    // Band 0 as it stands: from the float view when floats were written last, without changing
    // which view is current.
    if (self->int16_valid)
        memcpy(self->saved, self->band0, static_cast<size_t>(self->band_length) * sizeof(int16_t));
    else
        toInt16(self->band0_float, self->saved, self->band_length);
    self->saved_present = 1;
    return 0;
}

void splitDestroy(vqe_split_buffer* self)
{
    if (!self)
        return;
    // The arrays go first, because their pointers are stored in the record itself.
    freeArrays(self);
    free(self);
}

} // namespace

int vqe_split_buffer_create(vqe_split_buffer** out)
{
    if (!out)
        return 1;
    // The zeroed memory matters: the first init frees whatever the array pointers hold, and a band
    // count of 0 keeps the record refusing frames until then.
    auto* self = static_cast<vqe_split_buffer*>(calloc(1, sizeof(vqe_split_buffer)));
    *out = self;
    if (!self)
        return 1;
    self->init = splitInit;
    self->split = splitSplit;
    self->merge = splitMerge;
    self->int16_band0 = splitInt16Band0;
    self->int16_band1 = splitInt16Band1;
    self->saved_copy = splitSavedCopy;
    self->float_band0 = splitFloatBand0;
    self->float_band1 = splitFloatBand1;
    self->saved_copy_float = splitSavedCopyFloat;
    self->band_count = splitBandCount;
    self->int16_bands = splitInt16Bands;
    self->float_bands = splitFloatBands;
    self->save_copy = splitSaveCopy;
    self->destroy = splitDestroy;
    return 0;
}
