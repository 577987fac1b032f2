/*
 * Shared far-end helpers for the echo modules: open makes the delay line, render fills it and
 * set_delay moves its read distance, each logging failures under the caller's tag and answering 1.
 */
#include "media/audio_client/vqe/vqe_echo_farend.h"

#include "media/audio_client/vqe/vqe_delay_line.h"
#include "media/audio_client/vqe/vqe_split_buffer.h"

int vqe_owner_sample_rate(vqe_owner* owner)
{
    return owner && owner->get_sample_rate ? owner->get_sample_rate(owner) : 0;
}

int vqe_echo_farend_open(vqe_owner* owner, const char* tag, vqe_delay_line** line)
{
    // A line that is already there is kept, so a repeated init does not leak it.
    if (*line)
        return 0;
    int err = vqe_delay_line_create(line);
    if (err) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[%s] Failed creating delay line. err:%d", tag, err);
        return 1;
    }
    err = (*line)->init(*line, static_cast<uint32_t>(vqe_owner_sample_rate(owner)));
    if (err) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[%s] Failed initing delay line. err:%d", tag, err);
        return 1;
    }
    return 0;
}

int vqe_echo_farend_render(vqe_owner* owner, const char* tag, vqe_delay_line* line, vqe_split_buffer* split)
{
    if (!split || !line)
        return 1;
    const int err = line->write(line, split->int16_band0(split), VQE_ECHO_FRAME);
    if (err) {
        VQE_OWNER_LOG(owner, VQE_LOG_WARNING, "[%s] Failed writing farend to delay line. err:%d", tag, err);
        return 1;
    }
    return 0;
}

int vqe_echo_farend_set_delay(vqe_owner* owner, const char* param_tag, vqe_delay_line* line, vqe_param_value delay,
                              int32_t* stored)
{
    // The range is checked before narrowing to 32 bits: 4294967296 would otherwise become 0 and
    // pass as no delay. A negative value turns into a huge unsigned one and is refused as well.
    if (!line || static_cast<uintptr_t>(delay) > UINT32_MAX
        || line->set_delay(line, static_cast<uint32_t>(delay)) != 0) {
        VQE_OWNER_LOG(owner, VQE_LOG_ERROR, "[%s]  unsupported value %d", param_tag, static_cast<int>(delay));
        return 1;
    }
    *stored = static_cast<int32_t>(delay);
    return 0;
}
