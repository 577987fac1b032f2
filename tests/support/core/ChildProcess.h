#pragma once

// A program started by a test, with its standard input and (merged) output on pipes. It is
// killed when the object goes.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments)
    {
        // A child that has gone must not take the test with it when we write to it.
        signal(SIGPIPE, SIG_IGN);
        int input[2];
        int output[2];
        if (pipe2(input, O_CLOEXEC) != 0)
            return;
        if (pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_outputFd = output[0];
        fcntl(m_outputFd, F_SETFL, fcntl(m_outputFd, F_GETFL) | O_NONBLOCK);
    }
    ~ChildProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_input >= 0)
            ::close(m_input);
        if (m_outputFd >= 0)
            ::close(m_outputFd);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    bool send(const std::string& text)
    {
        return m_input >= 0 && ::write(m_input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // Reads output until it holds the text or the time runs out; true when it does.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout)
    {
        return waitForOutput([&text](const std::string& output) { return output.find(text) != std::string::npos; },
                             timeout);
    }

    // Reads output until the condition holds for it or the time runs out; true when it holds.
    bool waitForOutput(const std::function<bool(const std::string&)>& condition, std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition(m_text)) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd fd{m_outputFd, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
                return false;
            char buffer[4096];
            ssize_t n = ::read(m_outputFd, buffer, sizeof buffer);
            if (n > 0)
                m_text.append(buffer, static_cast<size_t>(n));
            else if (n == 0)
                return condition(m_text);
        }
        return true;
    }

    // Reads whatever output is waiting, without waiting. A program that writes much (its log) stops
    // on a full pipe: whoever keeps it running past its last awaited line calls this now and then.
    void readAvailable()
    {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(m_outputFd, buffer, sizeof buffer)) > 0)
            m_text.append(buffer, static_cast<size_t>(n));
    }

    const std::string& output() const { return m_text; }

    // Waits up to the timeout for the program to end, reading its output meanwhile: its exit
    // status, or -1 when it did not end in time or ended by a signal.
    int waitForExit(std::chrono::milliseconds timeout)
    {
        if (m_pid <= 0)
            return -1;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            const pid_t ended = waitpid(m_pid, &status, WNOHANG);
            if (ended == m_pid) {
                m_pid = -1;
                waitForOutput([](const std::string&) { return false; },
                              std::chrono::milliseconds(200)); // the rest, up to its end
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (ended < 0 || std::chrono::steady_clock::now() >= deadline)
                return -1;
            waitForOutput([](const std::string&) { return false; }, std::chrono::milliseconds(20));
        }
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_outputFd = -1;
    std::string m_text;
};
