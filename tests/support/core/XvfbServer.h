#pragma once

// An X server of a test's own: Xvfb on a display number it picks itself (-displayfd), without TCP,
// stopped with SIGTERM (so that it removes its socket and lock file) when the object goes. The
// start is bounded; display() is empty when the server did not come up.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class XvfbServer {
public:
    // size "1920x1080x24"; `extra` are more server arguments.
    explicit XvfbServer(const std::string& size = "1920x1080x24", const std::vector<std::string>& extra = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        const std::string fd = std::to_string(out[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", size};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The server writes its display number to the pipe's write end, kept open in the child.
        posix_spawn_file_actions_adddup2(&actions, out[1], out[1]);
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Its output goes nowhere: a server left behind by a crashed test must not hold the test
        // runner's pipes open.
        if (devnull >= 0) {
            posix_spawn_file_actions_adddup2(&actions, devnull, STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&actions, devnull, STDERR_FILENO);
        }
        if (posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (devnull >= 0)
            ::close(devnull);
        ::close(out[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_pid > 0 && number.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p = {out[0], POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
                break;
            char buffer[32];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n > 0)
                number.append(buffer, static_cast<size_t>(n));
        }
        ::close(out[0]);
        if (number.find('\n') != std::string::npos)
            m_display = std::string(":").append(number, 0, number.find('\n'));
    }
    ~XvfbServer()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                break;
            }
            usleep(10000);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};
