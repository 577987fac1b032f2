#pragma once

// Shared pieces of the socket and WebSocket tests: a fixture whose suite holds the socket layer,
// and a recorder of a socket's events and received bytes.

#include "media/audio_client/net/async_socket.h"
#include "media/audio_client/net/async_websocket.h"

#include <event2/buffer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

class SocketLayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { async_websocket_initialize(); }
    static void TearDownTestSuite() { async_websocket_terminate(); }
};

// Records the events of one socket and owns its destination buffer.
struct SocketEvents {
    std::vector<int> events;
    evbuffer* received = evbuffer_new();
    // Set by the events that end a wait.
    int connected = 0;
    int ended = 0;

    ~SocketEvents() { evbuffer_free(received); }

    static void callback(async_socket*, int event, void* userData)
    {
        auto* self = static_cast<SocketEvents*>(userData);
        self->events.push_back(event);
        if (event == ASYNC_SOCKET_EVENT_CONNECTED)
            self->connected = 1;
        else
            self->ended = 1;
    }

    std::string receivedText() const
    {
        size_t length = evbuffer_get_length(received);
        std::string text(length, '\0');
        evbuffer_copyout(received, text.data(), length);
        return text;
    }
};

constexpr int64_t kWaitUsec = 5'000'000;

// Runs the socket's loop until the condition holds or five seconds have passed.
template <class Condition>
bool runUntil(async_socket* s, Condition done, int timeoutMs = 5000)
{
    event* tick = nullptr;
    if (s->timer_new(
            s, &tick, [](int, short, void*) {}, nullptr)
        != ASYNC_SOCKET_OK)
        return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        timeval step = {0, 20000};
        s->timer_add(s, tick, &step);
        s->loop(s, ASYNC_SOCKET_LOOP_ONCE);
    }
    s->timer_free(s, tick);
    return done();
}
