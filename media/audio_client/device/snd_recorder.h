#pragma once

// The diagnostic recorder the device layer carries: the IO path hands it every block of speaker
// samples, raw microphone samples and processed microphone samples, and lets it add sound to the
// speaker output. In normal calls it is a recorder that does nothing.
//
// Threads: record and speaker are called on the device layer's IO threads (one direction each)
// and must neither wait nor allocate in a recorder used for calls; start, length and finish on the
// engine's threads. Every operation answers 0 on success; finish frees the recorder.

#include <cstdint>

// Kinds of record.
enum {
    SND_RECORD_FAR_END = 0,   // speaker samples at 16 kHz before they go to the device path
    SND_RECORD_NEAR_END = 1,  // raw microphone samples at 16 kHz
    SND_RECORD_PROCESSED = 2, // microphone samples after the client consumed them
};

struct snd_recorder {
    int (*record)(snd_recorder* self, int32_t kind, const int16_t* samples, uint32_t count);
    // Called with each speaker buffer after the client filled it; may add to it.
    int (*speaker)(snd_recorder* self, int16_t* samples, uint32_t count);
    // Starts the recorder's test sound.
    int (*start)(snd_recorder* self, int loop);
    // The test sound's length in 16 kHz samples.
    uint32_t (*length)(snd_recorder* self);
    // Closes and frees the recorder.
    void (*finish)(snd_recorder* self);
};

// The process's one null recorder, which the front end installs at init: every operation does
// nothing and answers 0 (finish frees nothing). Never none.
snd_recorder* snd_null_recorder();
