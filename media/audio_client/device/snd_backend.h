#pragma once

// The one interface between the device layer and a sound server. Two implementations: the
// libpulse back end (snd_pulse_backend) for a real server, and a scripted fake (snd_fake_backend)
// for logic tests. A process uses one back end at a time, through the device monitor.
//
// Threads: a back end reports typed events through its event handler on a thread of its own (the
// server's event thread, or for the fake the scripting thread); the handler must only hand them
// on. Every other call may come from any thread except that event thread, and returns within the
// back end's deadline (2 s for the server) whatever the server does.
//
// set_volume_nowait is the one call that never waits: it is what an IO cycle may use (see below).
//
// Failures are status codes (below); no call throws. Nothing here logs node properties or
// anything the user typed.

#include "media/audio_client/device/snd_server_state.h"

#include <functional>
#include <string>

class snd_io;

enum {
    SND_OK = 0,
    SND_ERR_NO_MEMORY = 2,
    SND_ERR_NO_SERVER = 3, // no connection to a sound server
    SND_ERR_NO_NODE = 4,   // no such sink or source
    SND_ERR_REFUSED = 5,   // the server answered the request with a failure
    SND_ERR_ARGUMENT = 7,
    SND_ERR_NOT_SUPPORTED = 8, // the back end or the server cannot do what was asked
    SND_ERR_BUSY = 9,          // too many requests are waiting for their answers
    SND_ERR_TIMED_OUT = 20,    // no answer within the deadline
    SND_ERR_NO_THREAD = 21,    // the device thread is not running
};

// The answer to a request made without waiting: the user data given with it and the status.
using snd_answer_fn = void (*)(void* user, int status);

class snd_backend {
public:
    using event_fn = std::function<void(const snd_event&)>;

    virtual ~snd_backend() = default;

    // Where events go; set before start and not changed while started.
    virtual void set_event_handler(event_fn handler) = 0;
    // Connects and reads the first state. SND_OK, or SND_ERR_NO_SERVER when no server answered
    // (a back end that reconnects keeps trying and reports SND_EVENT_SERVER_CONNECTED later).
    virtual int start() = 0;
    // Disconnects; no event is reported after it returns.
    virtual void stop() = 0;

    // A copy of the current state: SND_OK, or SND_ERR_NO_SERVER while disconnected.
    virtual int state(snd_server_state* out) = 0;
    // Writes: volume as a scalar in [0, 1] (1.0 = normal volume) on every channel, mute, and the
    // server's default node of a direction.
    virtual int set_volume(snd_direction direction, const std::string& node, double scalar) = 0;
    virtual int set_mute(snd_direction direction, const std::string& node, bool mute) = 0;
    virtual int set_default(snd_direction direction, const std::string& node) = 0;

    // The volume write of an IO cycle: it neither waits for the server nor takes a lock that a
    // waiting call holds, and allocates nothing. SND_OK when the request was taken: answer is
    // then called exactly once with its status (on a thread of the back end, possibly before this
    // returns, never inside an IO callback); the state and its events follow as for set_volume.
    // Otherwise the status at once and no answer: SND_ERR_ARGUMENT (scalar outside [0, 1], a
    // node name of more than 255 bytes), SND_ERR_NO_SERVER, SND_ERR_BUSY (too many requests
    // unanswered), SND_ERR_NOT_SUPPORTED.
    virtual int set_volume_nowait(snd_direction direction, const std::string& node, double scalar, snd_answer_fn answer,
                                  void* user) = 0;

    // The audio IO of this back end, owned by it and living as long as it; none when it has none.
    virtual snd_io* io() = 0;
};

// Volume scalar to dB and back through the server's own (cubic) conversion: 1.0 is 0 dB, 0.5 is
// about -18.06 dB, 0 is minus infinity.
double snd_volume_to_db(double scalar);
double snd_volume_from_db(double db);
