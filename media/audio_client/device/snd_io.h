#pragma once

// The audio IO of a back end: at most one capture stream (on a source) and one playback stream
// (on a sink) at a time, each driven by the back end in IO cycles of a fixed number of frames.
//
// In every cycle the back end calls the stream's callback once, on its IO thread, with the
// cycle's samples: 32-bit float, interleaved, channels × frames of them, nominal range [-1, 1].
// A capture cycle hands what was captured; a playback cycle hands a zeroed buffer to fill with
// what is to be played. samples is null when the device lost the cycle (a failed read or write);
// the stream goes on with the next cycle. The time is in seconds of the back end's clock: for
// capture the capture time of the first frame (the node's latency already taken off), for playback
// the time the first frame will be heard (the node's latency added). The callback answers 0 when
// it consumed, respectively produced, the samples.
//
// Callbacks of one stream never overlap. A callback may call the back end, but must not close a
// stream of the other direction or wait for that stream's callbacks. After close_stream returns,
// no callback of that stream runs any more (unless close_stream was called from that callback,
// which then is the last one). Failures are status codes of snd_backend.h; nothing here logs.

#include "media/audio_client/device/snd_server_state.h"

#include <cstdint>
#include <functional>
#include <string>

inline constexpr uint32_t snd_io_max_rate = 384000;
inline constexpr uint32_t snd_io_max_channels = 8;

struct snd_io_format {
    uint32_t rate = 48000; // frames per second, 1 to snd_io_max_rate
    uint32_t channels = 1; // 1 to snd_io_max_channels
    uint32_t frames = 480; // frames per IO cycle, at most one second's worth
    // Asks the server to cancel the echo of what this client plays out of what it captures.
    // Asked per stream; a server or node that cannot refuses the open with SND_ERR_NOT_SUPPORTED.
    bool echo_cancel = false;
};

using snd_io_handler = std::function<int(snd_direction direction, float* samples, uint32_t frames, double time)>;

class snd_io {
public:
    virtual ~snd_io() = default;

    // Opens the stream of a direction on a node (empty: the server's default of that direction).
    // SND_OK; SND_ERR_ARGUMENT for a format out of range, no callback, or a stream of that
    // direction already open; SND_ERR_NO_NODE; SND_ERR_NO_SERVER; SND_ERR_NOT_SUPPORTED when echo
    // cancelling was asked and cannot be had.
    virtual int open_stream(snd_direction direction, const std::string& node, const snd_io_format& format,
                            snd_io_handler callback) = 0;
    // Closes the stream of that direction, if any.
    virtual void close_stream(snd_direction direction) = 0;
};

// Whether the format is one a stream may be opened with.
bool snd_io_format_valid(const snd_io_format& format);
