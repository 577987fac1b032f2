#pragma once

// audio_cues: the cue player. It holds up to twelve short sounds (joins, leaves, reconnection,
// ringing...), loaded from 16 kHz mono WAV files, and mixes the playing ones into the speaker
// output. Starting and stopping only change a cue's state word; the mixer, on the device's
// output thread, acts on it, and is the only one to move a cue's position or to take a request
// (play, stop) to its playing or silent form. Loading fills a slot only while it is empty, and
// its final state store publishes the samples.
//
// Every operation answers a status (0 success, codes below) with one log line on failure; sample
// data is never logged. Without a folder, cue files come from the program's own cue sounds
// (audio_cues_resource_folder).

#include <atomic>
#include <cstddef>
#include <cstdint>

struct qlog_logger;

enum {
    AUDIO_CUES_MAX_CUES = 12,
};

// Cue ids.
enum {
    AUDIO_CUE_OTHERS_JOINED = 0,
    AUDIO_CUE_OTHERS_LEFT = 1,
    AUDIO_CUE_RECONNECTING = 2,
    AUDIO_CUE_RECONNECTED = 3,
    AUDIO_CUE_RECONNECT_FAILED = 4,
    AUDIO_CUE_RUMBLE_STRIPS = 5,
    AUDIO_CUE_FIRST_CALLER = 6,
    AUDIO_CUE_REMOTE_MUTED = 7,
    AUDIO_CUE_CALL_WAITING = 8,
    AUDIO_CUE_RING_BACK = 9,
    AUDIO_CUE_DIAGNOSTIC = 10,
    AUDIO_CUE_FIRST_CALLER_BEEP = 11,
};

// Statuses.
enum {
    AUDIO_CUES_OK = 0,
    AUDIO_CUES_ERR_FAILED = 1, // argument, file format or read
    AUDIO_CUES_ERR_NO_MEMORY = 2,
    AUDIO_CUES_ERR_BAD_ID = 3,
    AUDIO_CUES_ERR_OPEN = 4,
    AUDIO_CUES_ERR_NOT_EMPTY = 5,
    AUDIO_CUES_ERR_EMPTY = 6,
    AUDIO_CUES_ERR_NO_RESOURCE = 7,
};

// Cue states.
enum {
    AUDIO_CUE_STATE_EMPTY = 0,
    AUDIO_CUE_STATE_LOADED = 1,
    AUDIO_CUE_STATE_PLAY = 2,
    AUDIO_CUE_STATE_LOOP = 3,
    AUDIO_CUE_STATE_PLAY_FROM_START = 4,
    AUDIO_CUE_STATE_LOOP_FROM_START = 5,
    AUDIO_CUE_STATE_PLAYING = 6,
    AUDIO_CUE_STATE_LOOPING = 7,
    AUDIO_CUE_STATE_STOP = 8,
};

struct audio_cue {
    std::atomic<int32_t> state;
    int16_t* samples; // owned, 16 kHz mono
    uint32_t count;
    int32_t channels;
    int32_t sample_rate;
    uint32_t position; // next sample to mix
};

struct audio_cues {
    int (*load_file)(audio_cues* player, int32_t id, const char* path);
    int (*load_fd)(audio_cues* player, int32_t id, int fd);
    int (*preload)(audio_cues* player, const char* folder);
    int (*load)(audio_cues* player, int32_t id, const char* folder);
    int (*play)(audio_cues* player, int32_t id, uint8_t loop, uint8_t retrigger);
    int (*stop)(audio_cues* player, int32_t id);
    int (*mix)(audio_cues* player, int16_t* samples, uint32_t count);
    int (*stop_all)(audio_cues* player);
    const int16_t* (*get_samples)(audio_cues* player, int32_t id);
    void (*destroy)(audio_cues* player);

    audio_cue cues[AUDIO_CUES_MAX_CUES];
    qlog_logger* logger;
    bool owns_logger;
};

// A player in *out: 0; 1 for no out or when no logger can be made; 2 when memory is short. Without
// a logger the player makes its own and destroys it with itself.
int audio_cues_create(audio_cues** out, qlog_logger* logger);
// Opens the file for reading (4 when it cannot) and loads it into the cue; 3 for an id outside
// 0..11.
int audio_cues_load_file(audio_cues* player, int32_t id, const char* path);
// Loads the WAV file on the descriptor (always closed): 0; 3 bad id; 5 the cue is loaded; 1 when
// the descriptor cannot be read from the start or the file is not 16 kHz mono 16-bit PCM, or its
// samples cannot be read; 2 when memory is short. A failed load leaves the cue empty.
int audio_cues_load_fd(audio_cues* player, int32_t id, int fd);
// The cue file of that name in the folder ("%s/%s", at most 1024 characters), or among the
// program's own cue sounds without a folder: 0, 7 when there is no such file (or the path would
// be too long), else the load's status.
int audio_cues_load_resource(audio_cues* player, int32_t id, const char* name, const char* folder);
// Loads every preloaded cue of the table in order; a failure is logged and the others are still
// loaded. 0 or the last failure.
int audio_cues_preload(audio_cues* player, const char* folder);
// Loads one cue of the table: 0 or the failure (logged).
int audio_cues_load(audio_cues* player, int32_t id, const char* folder);
// 0; 3 bad id; 6 empty cue. The state becomes 2 + loop + 2 * retrigger whatever it was.
int audio_cues_play(audio_cues* player, int32_t id, uint8_t loop, uint8_t retrigger);
// 0; 3; 6. A silent cue stays silent, any other loaded cue is asked to stop.
int audio_cues_stop(audio_cues* player, int32_t id);
// Every loaded cue becomes silent at once: 0.
int audio_cues_stop_all(audio_cues* player);
// Adds the playing cues into the 16-bit samples, saturating: 0 (1 for a missing argument).
int audio_cues_mix(audio_cues* player, int16_t* samples, uint32_t count);
// The cue's samples (none for a bad id or an empty cue).
const int16_t* audio_cues_get_samples(audio_cues* player, int32_t id);
// Frees every cue, the logger when the player made it, and the player; none is ignored.
void audio_cues_destroy(audio_cues* player);

// The table: the cue's file name (none outside 0..11) and whether it is preloaded.
const char* audio_cues_file_name(int32_t id);
bool audio_cues_is_preloaded(int32_t id);

// The folder of the program's own cue sounds: "share/kivo/sounds" beside the program's folder
// when it holds the cues, else the one the build made. Never none.
const char* audio_cues_resource_folder();
