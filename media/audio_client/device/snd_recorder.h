#pragma once

// snd_recorder: what the device layer's IO path hands its audio to besides the engine. Every
// block of speaker samples before the device path (far end), of raw microphone samples (near end)
// and of microphone samples the client consumed (processed near end) passes through record; each
// speaker buffer the client filled passes through speaker, which may add sound to it. In normal
// operation the layer carries the null recorder, which does nothing; the device diagnostic
// (engine/snd_diagnostic.h) installs one that saves the three streams and plays a test sound.
//
// Threads: record and speaker run on the layer's IO threads (the far end and the speaker buffer
// on the playback side, both near ends on the capture side) and must neither wait nor allocate;
// start, length and finish run on the thread that owns the recorder, while the layer does not
// run. Every operation answers 0 on success; none logs samples.

#include <cstdint>

enum {
    SND_RECORD_FAR_END = 0,   // speaker samples at 16 kHz before they go to the device path
    SND_RECORD_NEAR_END = 1,  // raw microphone samples at 16 kHz
    SND_RECORD_PROCESSED = 2, // microphone samples after the client consumed them
};

struct snd_recorder {
    int (*record)(snd_recorder* self, int32_t kind, const int16_t* samples, uint32_t count);
    // Called with each speaker buffer after the client filled it; may add to it.
    int (*speaker)(snd_recorder* self, int16_t* samples, uint32_t count);
    // Starts the recorder's test sound, looping or once.
    int (*start)(snd_recorder* self, uint8_t loop);
    // The test sound's length in 16 kHz samples.
    uint32_t (*length)(snd_recorder* self);
    // Closes and frees the recorder.
    void (*finish)(snd_recorder* self);
};

// The process's one null recorder: every operation does nothing and answers 0 (finish frees
// nothing). Never none.
snd_recorder* snd_null_recorder();
