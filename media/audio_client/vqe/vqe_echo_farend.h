#pragma once

// The far-end side that echo control and the echo canceller share: the far-end delay line of one
// second at the owner's rate, the render step that writes band 0 of each far-end frame into it,
// and the far-end delay parameter. Messages go through the owner with the module's tag; samples
// are never logged. Used from the modules' own threads as their delay line allows (render step
// and capture step may be on two threads).

#include "media/audio_client/vqe/vqe_module.h"

#include <cstdint>

struct vqe_delay_line;
struct vqe_split_buffer;

// The samples of band 0 the echo modules take per frame (10 ms at 16 kHz).
enum { VQE_ECHO_FRAME = 160 };

// The streams of the audio log the echo modules write.
enum { VQE_AUDIO_LOG_FAREND = 12, VQE_AUDIO_LOG_NEAREND = 13 };

// The owner's sample rate (0 without one).
int vqe_owner_sample_rate(vqe_owner* owner);

// Makes *line (unless there is one) and initialises it with the owner's rate: 0, or 1 with
// "[<tag>] Failed creating delay line. err:%d" or "... initing ..." logged at error level.
int vqe_echo_farend_open(vqe_owner* owner, const char* tag, vqe_delay_line** line);

// Writes band 0 into the line: 0, or 1 with "[<tag>] Failed writing farend to delay line. err:%d"
// logged at warning level when the line is full.
int vqe_echo_farend_render(vqe_owner* owner, const char* tag, vqe_delay_line* line, vqe_split_buffer* split);

// Puts delay samples between the far end written and read: 0 and *stored = delay, or 1 with
// "[<param_tag>]  unsupported value %d" logged at error level when the line refuses it (one
// second or more), *stored kept.
int vqe_echo_farend_set_delay(vqe_owner* owner, const char* param_tag, vqe_delay_line* line, vqe_param_value delay,
                              int32_t* stored);
