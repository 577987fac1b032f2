#pragma once

// audio_reachability: tells whether an audio server can be reached over one transport mode. A
// probe opens a transport once (a second time after an open that timed out), says goodbye with a
// HANGUP and closes; the network diagnostics use it. A probe runs entirely on its caller's
// thread and blocks for at most two open time-outs plus one second. It logs one result line
// through its own logger when a log callback was given; a proxy's credentials are never logged.

#include "media/audio_client/base/qlog_logger.h"
#include "media/media_types/proxy_param.h"

#include <cstdint>
#include <string>

struct trn_conn_rec;
struct trn_transport;

enum {
    AUDIO_REACHABILITY_REACHABLE = 0,
    AUDIO_REACHABILITY_UNREACHABLE = -1,
    AUDIO_REACHABILITY_TRIES = 2,
};

constexpr int64_t AUDIO_REACHABILITY_OPEN_TIMEOUT_USEC = 40000000;
constexpr int64_t AUDIO_REACHABILITY_GOODBYE_USEC = 1000000;

struct audio_reachability {
    int (*run)(audio_reachability* probe);
    void (*destroy)(audio_reachability* probe);

    // The address as parsed: a WebSocket URL (modes ws and wss) or host and port.
    std::string scheme;
    std::string host;
    int32_t port;
    std::string rest;
    bool is_url;
    std::string url;
    const trn_transport* transport;
    trn_conn_rec* record;
    qlog_logger* logger;  // only with a log callback
    int64_t open_timeout; // microseconds per try
};

// A probe towards the address for the mode in *out: 0, or -1 (nothing is left allocated) for an
// unknown mode or one without transport, a WebSocket URL that does not parse, a "host:port"
// without either part or with a port outside 0..65535 (or whose port for the mode would be).
int audio_reachability_create(audio_reachability** out, int32_t mode, const char* address, const proxy_param_s* proxy,
                              qlog_logger_callback log_callback, void* log_user_data);
// 0 reachable, -1 not.
int audio_reachability_run(audio_reachability* probe);
void audio_reachability_destroy(audio_reachability* probe);
