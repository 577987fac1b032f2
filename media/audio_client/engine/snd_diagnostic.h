#pragma once

// snd_diagnostic: a self-contained run of the device layer that plays the diagnostic test sound
// (cue 10) through the default output, and saves what went out (the far end), what the
// microphone heard (the near end) and what the layer made of it (the processed near end) as
// three WAV files in the folder "./diagnostic" of the working directory, logging where it saved
// them. It makes its own audio client handle and drives the process's device layer through that
// handle's snd_interface, as the engine does; no other part of the engine calls it.
//
// The folder is made for the owner only (0700) and so are the files (0600); an existing folder
// is used as it is. The three streams are kept in memory while the layer runs (the IO threads
// touch no disk) and written when the recorder finishes; a run longer than they hold keeps its
// first test-sound length plus two seconds.
//
// Threads: create, setup, run and destroy run on one thread, which run blocks for the test sound
// plus one second (through the run loop, below). Failures are statuses, with a log line on the
// handle's logger; the recorder's lines (where files were saved, metrics) go to standard output.

#include <cstdint>

struct audio_client_parts;
struct audio_client_s;
struct snd_handle;
struct snd_recorder;
struct snd_s;

// Runs the caller's loop for the given seconds (the default sleeps that long).
using snd_diagnostic_run_loop = void (*)(double seconds, void* user);

struct snd_diagnostic {
    audio_client_s* client; // its own handle
    snd_s* snd;
    snd_handle* spk;
    snd_handle* mic;
    snd_recorder* recorder;
    char* path; // the test sound
    uint8_t use_vqe;
    uint8_t spk_opened;
    uint8_t spk_started;
    uint8_t mic_opened;
    uint8_t mic_started;
    uint8_t finished;
    const audio_client_parts* parts; // the handle's parts (the product's unless given)
    snd_diagnostic_run_loop run_loop;
    void* run_loop_user;
};

// A context for the test sound at path: none when memory is short or there is no path.
snd_diagnostic* snd_diagnostic_create(const char* path, uint8_t use_vqe);
// The same over the given parts (the tests' device layer).
snd_diagnostic* snd_diagnostic_create_with(const char* path, uint8_t use_vqe, const audio_client_parts* parts);
// The loop run blocks in (none: the default).
void snd_diagnostic_set_run_loop(snd_diagnostic* context, snd_diagnostic_run_loop loop, void* user);

// 0; 1 when the handle or the device layer could not be made, a parameter was refused, the
// recorder could not be made (the test sound, the folder or a file) or a direction failed to
// open or start; 3 when the device layer or the recorder could not be allocated. The flags tell
// destroy what to undo.
int snd_diagnostic_setup(snd_diagnostic* context);
// Runs the loop for the test sound's length plus one second, then marks the context finished.
void snd_diagnostic_run(snd_diagnostic* context);
// Create (without vqe), set up and run; the context is destroyed in every case. The status of
// the set-up, or 3 when no context could be made.
int snd_diagnostic_run_once(const char* path);
// Stops the started directions, closes the opened ones, finishes the recorder (which saves the
// files it opened), destroys the device layer and the handle and frees the context. None is
// ignored.
void snd_diagnostic_destroy(snd_diagnostic* context);

// The diagnostic recorder alone: the test sound at path as cue 10, and the three streams
// "farend", "nearend" and "ec" opened in folder (made 0700 when missing). 0; 1 when the sound,
// the folder or a stream cannot be had (what was made is finished); 3 when the recorder or its
// logger cannot be allocated.
int snd_diagnostic_recorder_create(snd_recorder** out, const char* path, const char* folder);
