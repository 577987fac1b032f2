#pragma once

// What the chat benchmarks share: their set-up (an application drawing offscreen unless a platform
// is set, user defaults in a folder of their own that goes with the program, the number of
// messages from the command line) and their clocks and figures (the main thread's processor time,
// percentiles of frame times).
//
// Main thread only; one set-up per program, made first thing in main(). Logs nothing.

#include "bench/BenchSupport.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace kivo::bench {

using WallClock = std::chrono::steady_clock;

// The processor time of the calling thread, in milliseconds.
inline double cpuNowMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

class ChatBenchSetUp {
public:
    // The count is the first argument, at least `minimumCount`; 10,000 without one.
    ChatBenchSetUp(int& argc, char** argv, int minimumCount)
        : m_platform(offscreenUnlessSet()), m_application(argc, argv),
          m_count(argc > 1 ? std::max(minimumCount, std::atoi(argv[1])) : 10000)
    {
        UserDefaults::standardUserDefaults().setFilePath(m_folder.filePath("defaults.conf"));
    }
    int count() const { return m_count; }

private:
    static bool offscreenUnlessSet()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }

    [[maybe_unused]] bool m_platform;
    QApplication m_application;
    QTemporaryDir m_folder;
    int m_count;
};

} // namespace kivo::bench
