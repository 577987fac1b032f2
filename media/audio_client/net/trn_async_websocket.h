#pragma once

// trn_async_websocket: the audio transport of modes ws and wss. Each audio packet travels as
// one binary WebSocket message to the audio server's path "/audio", on the WebSocket client.
// The WebSocket's events become the transport's three events; all of them run inside open and
// service, on the caller's thread. Close lets messages already written leave first (a short,
// bounded wait), so that a goodbye written just before it reaches the server.

#include "media/audio_client/net/trn_transport.h"

struct async_websocket;

struct trn_async_websocket_state {
    async_websocket* websocket; // while open
    trn_callback callback;
    void* user_data;
    qlog_logger* logger;
    int done; // an event ended the wait
    int connected;
    int error; // TRN_FAILED, or TRN_PROXY_AUTH_FAILED
};

extern const trn_transport trn_async_websocket;

// Counted global set-up of the transport (the WebSocket client and the runtime services), 0 or 1;
// its release gives back the socket layer's TLS reference and the runtime services but leaves the
// WebSocket client's own count, so the event library stays for the client's other users.
int trn_async_websocket_initialize();
void trn_async_websocket_terminate();
