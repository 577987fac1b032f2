#pragma once

// The processing-module contract that every voice-processing module follows (high-pass filter,
// noise gate, split buffer here; echo control, echo canceller, gain control, noise suppressor and
// voice detector later):
// - A module is a record whose first member is a copy of its operation table. Its create
//   function (out pointer) allocates the record zeroed, copies the table in and returns 0, or 1
//   when memory runs out.
// - The table begins with init(owner, self) -> status, set_enabled(self, on) -> status (on must be
//   0 or 1, anything else gives 1 and changes nothing) and get_enabled(self). init ends with the
//   module switched off.
// - Modules that take parameters continue with set_param(self, param, value) and
//   get_param(self, param, out), each 0 or 1; they log unknown parameters and refused values at
//   error level.
// - Processing operations take the split buffer and return 0 at once while the module is off;
//   operations on raw samples work whether the module is on or not.
// - The table ends with destroy(self), which accepts an absent record and releases what the
//   module holds.
//
// A module reaches its owner only through the three operations of vqe_owner below. The owner is
// the voice processor, which outlives its modules; modules never own it. A module instance
// belongs to one processing thread.

#include "media/audio_client/base/qlog_logger.h"

#include <cstdint>
#include <cstring>

// The owner's operations a module may call. The voice processor keeps one of these filled with
// its own operations and hands its address to each module's init.
struct vqe_owner {
    // Levels are those of qlog_logger: 3 info, 4 warning, 5 error.
    void (*log)(vqe_owner* owner, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int (*get_sample_rate)(vqe_owner* owner);
    int (*get_frame_size)(vqe_owner* owner);
};

enum {
    VQE_LOG_INFO = QLOG_LOGGER_INFO,
    VQE_LOG_WARNING = QLOG_LOGGER_WARNING,
    VQE_LOG_ERROR = QLOG_LOGGER_ERROR,
};

// Logs through the owner when there is one with a log operation.
#define VQE_OWNER_LOG(owner, level, ...)                                                                               \
    do {                                                                                                               \
        vqe_owner* vqe_log_owner_ = (owner);                                                                           \
        if (vqe_log_owner_ && vqe_log_owner_->log)                                                                     \
            vqe_log_owner_->log(vqe_log_owner_, (level), __VA_ARGS__);                                                 \
    } while (0)

// The value of set_param: one machine word holding an integer, the bits of a 32-bit float where
// the parameter is a float, or a pointer.
using vqe_param_value = intptr_t;

inline vqe_param_value vqe_param_from_float(float value)
{
    uint32_t bits = 0;
    memcpy(&bits, &value, sizeof(bits));
    return static_cast<vqe_param_value>(bits);
}

inline float vqe_param_to_float(vqe_param_value value)
{
    const auto bits = static_cast<uint32_t>(value);
    float result = 0.0f;
    memcpy(&result, &bits, sizeof(result));
    return result;
}

// Destroys a module (or any record of this family) through its own destroy operation and forgets
// it; nothing for none.
template <typename T>
void vqe_destroy_module(T*& module)
{
    if (module)
        module->destroy(module);
    module = nullptr;
}
