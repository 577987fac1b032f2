#pragma once

// The private PulseAudio of the device tests: its address comes from KIVO_TEST_PULSE_SERVER
// (set by scripts/test, a socket in the run's throwaway runtime folder), and a test writes to it
// only after it has seen the marker kivo.ci=1 on its null sink "vspk" and null source "vmic".
// pactl() runs pactl against that server only. Never the developer's own sound server.
// own_pulse_server is a second one that a test starts and stops at will, with the same marked
// devices, its socket, state and home in a folder of its own under the runtime folder.

#include "media/audio_client/device/snd_backend.h"
#include "tests/support/core/ChildProcess.h"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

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

// How many echo-cancel modules the private server has loaded; -1 when it did not answer.
inline int echo_cancel_modules()
{
    std::string modules;
    if (pactl("list short modules", &modules) != 0)
        return -1;
    int count = 0;
    for (size_t at = 0; (at = modules.find("module-echo-cancel", at)) != std::string::npos; ++at)
        ++count;
    return count;
}

// The modules a test or program loaded into the private server; unload_all (and the destructor)
// takes them away again, the newest first.
class loaded_modules {
public:
    loaded_modules() = default;
    loaded_modules(const loaded_modules&) = delete;
    loaded_modules& operator=(const loaded_modules&) = delete;
    ~loaded_modules() { unload_all(); }

    // The module's index, or empty (pactl's words in *error) when it did not load.
    std::string load(const std::string& arguments, std::string* error = nullptr)
    {
        std::string output;
        const int status = pactl("load-module " + arguments, &output);
        while (!output.empty() && isspace(static_cast<unsigned char>(output.back())))
            output.pop_back();
        if (status == 0) {
            m_indexes.push_back(output);
            return output;
        }
        if (error)
            *error = output;
        return "";
    }
    // Unloads one of them now: whether the server did.
    bool unload(const std::string& index)
    {
        std::erase(m_indexes, index);
        return pactl("unload-module " + index) == 0;
    }
    // Whether every one of them was unloaded.
    bool unload_all()
    {
        bool all = true;
        for (auto index = m_indexes.rbegin(); index != m_indexes.rend(); ++index)
            all = pactl("unload-module " + *index) == 0 && all;
        m_indexes.clear();
        return all;
    }

private:
    std::vector<std::string> m_indexes;
};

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

// A PulseAudio of the test's own; stop() kills it as a crash would, start() brings it back on
// the same socket. Only where the run has a runtime folder of its own (a private server is set).
class own_pulse_server {
public:
    own_pulse_server()
    {
        const char* runtime = getenv("XDG_RUNTIME_DIR");
        if (private_pulse_server().empty() || !runtime || !*runtime)
            return;
        m_dir = std::string(runtime) + "/kivo-pulse-own-" + std::to_string(getpid());
        std::filesystem::create_directories(m_dir);
        std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all);
        std::ofstream(m_dir + "/startup.pa")
            << "load-module module-native-protocol-unix socket=" << m_dir << "/native auth-anonymous=1\n"
            << "load-module module-null-sink sink_name=vspk sink_properties=kivo.ci=1\n"
            << "load-module module-null-source source_name=vmic\n"
            << "update-source-proplist vmic kivo.ci=1\n";
    }
    ~own_pulse_server()
    {
        m_process.reset();
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }

    // Starts it and waits until it serves (10 s at most).
    bool start()
    {
        if (m_dir.empty())
            return false;
        m_process.reset();
        m_process = std::make_unique<ChildProcess>(std::vector<std::string>{
            "env", "-u", "DBUS_SESSION_BUS_ADDRESS", "HOME=" + m_dir, "XDG_CONFIG_HOME=" + m_dir,
            "PULSE_RUNTIME_PATH=" + m_dir, "PULSE_STATE_PATH=" + m_dir, "pulseaudio", "-n", "--daemonize=no",
            "--use-pid-file=no", "--system=no", "--exit-idle-time=-1", "--disallow-exit", "--log-target=stderr",
            "--log-level=info", "-F", m_dir + "/startup.pa"});
        return m_process->started() && m_process->waitForOutput("Daemon startup complete", std::chrono::seconds(10));
    }
    void stop() { m_process.reset(); }

    std::string address() const { return "unix:" + m_dir + "/native"; }
    std::string log() const { return m_process ? m_process->output() : std::string(); }

private:
    std::string m_dir;
    std::unique_ptr<ChildProcess> m_process;
};
