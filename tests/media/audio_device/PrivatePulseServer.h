#pragma once

// The private PulseAudio of the device tests: its address comes from KIVO_TEST_PULSE_SERVER
// (set by scripts/test, a socket in the run's throwaway runtime folder), and a test writes to it
// only after it has seen the marker kivo.ci=1 on its null sink "vspk" and null source "vmic".
// pactl() runs pactl against that server only. Never the developer's own sound server.

#include "media/audio_client/device/snd_backend.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

// The private server's address, empty when this run has none.
inline std::string private_pulse_server()
{
    const char* server = getenv("KIVO_TEST_PULSE_SERVER");
    return server && std::string(server).rfind("unix:", 0) == 0 ? server : "";
}

// Whether both marked null devices are there.
inline bool is_marked_test_server(const snd_server_state& state)
{
    const snd_node* sink = state.find(SND_DIRECTION_OUTPUT, "vspk");
    const snd_node* source = state.find(SND_DIRECTION_INPUT, "vmic");
    auto marked = [](const snd_node* node) {
        auto it = node ? node->properties.find("kivo.ci") : decltype(node->properties.end()){};
        return node && it != node->properties.end() && it->second == "1";
    };
    return marked(sink) && marked(source);
}

// pactl against the private server: its exit status and output.
inline int pactl(const std::string& arguments, std::string* output = nullptr)
{
    const std::string command = "pactl --server='" + private_pulse_server().substr(5) + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    std::array<char, 512> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
        text.append(buffer.data(), n);
    int status = pclose(pipe);
    if (output)
        *output = text;
    return status;
}

// Polls the condition every 10 ms until it holds or the time runs out.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(2000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
