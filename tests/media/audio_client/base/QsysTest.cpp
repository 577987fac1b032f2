/*
 * Tests the system layer: environment overrides, clocks and sleep, the spin lock, counted runtime
 * initialisation, thread precedence and CPU usage. Environment tests set variables through scoped
 * objects, so an override lasts only for its block. Tests that alter scheduling do so in a worker
 * thread or a forked child, which keeps the test runner's own thread unchanged.
 */
#include "media/audio_client/base/qsys.h"

#include "tests/support/core/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qsys_test {

TEST(QsysEnvTest, IntegerOverridesReadLikeAtoi)
{
    // A variable that is set wins even when it holds no number: "yes" and the empty text give 0,
    // not the default 5. Leading blanks are skipped, reading stops at the first non-digit, and a
    // value too large for int ends at INT_MAX.
    struct Case {
        const char* value;
        int expected;
    } cases[] = {
        {"2", 2}, {"yes", 0}, {"", 0}, {"-7", -7}, {" 12", 12}, {"15abc", 15}, {"99999999999", INT_MAX},
    };
    for (const Case& c : cases) {
        kivo::test::ScopedEnvironment env("KIVO_ENV_AUDIO_CLIENT_LOG_STATS", c.value);
        EXPECT_EQ(qsys_env_get_int("AUDIO_CLIENT_LOG_STATS", 5), c.expected) << '"' << c.value << '"';
    }
    kivo::test::ScopedEnvironment unset("KIVO_ENV_AUDIO_CLIENT_LOG_STATS", nullptr);
    EXPECT_EQ(qsys_env_get_int("AUDIO_CLIENT_LOG_STATS", 5), 5);
    // Only the prefixed name counts.
    kivo::test::ScopedEnvironment bare("AUDIO_CLIENT_LOG_STATS", "3");
    // The variable without the prefix holds 3, yet the default 0 comes back.
    EXPECT_EQ(qsys_env_get_int("AUDIO_CLIENT_LOG_STATS", 0), 0);
    EXPECT_EQ(qsys_env_get_int(nullptr, 4), 4);
}

TEST(QsysEnvTest, TextOverridesFallBackToTheDefault)
{
    {
        kivo::test::ScopedEnvironment env("KIVO_ENV_SCREEN_WEBSOCKET_URL", "wss://127.0.0.1:1/relay");
        EXPECT_EQ(qsys_env_get_string("SCREEN_WEBSOCKET_URL", "wss://default"), "wss://127.0.0.1:1/relay");
    }
    {
        // An empty value counts as set and hides the fallback; only an absent variable yields the
        // default.
        kivo::test::ScopedEnvironment env("KIVO_ENV_SCREEN_DUMP", "");
        EXPECT_EQ(qsys_env_get_string("SCREEN_DUMP", "fallback"), "");
    }
    kivo::test::ScopedEnvironment unset("KIVO_ENV_SCREEN_DUMP", nullptr);
    EXPECT_EQ(qsys_env_get_string("SCREEN_DUMP", "fallback"), "fallback");
    // With neither a variable nor a default the result is an empty optional, distinct from an
    // empty text.
    EXPECT_EQ(qsys_env_get_string("SCREEN_DUMP", nullptr), std::nullopt);
}

TEST(QsysTimeTest, MonotonicClockNeverDecreases)
{
    uint64_t previous = qsys_time_usec();
    for (int i = 0; i < 10000; ++i) {
        uint64_t now = qsys_time_usec();
        ASSERT_GE(now, previous);
        previous = now;
    }
    // Microseconds are the nanosecond clock truncated: both share one origin.
    uint64_t usec = qsys_time_usec();
    // Must be read after the microsecond value: time only moves forward, so the later reading
    // divided by 1000 cannot be smaller.
    uint64_t nsec = qsys_time_nsec();
    EXPECT_GE(nsec / 1000, usec);
    // Starts at 99 so that the check for 0 proves the function wrote it.
    uint64_t remainder = 99;
    EXPECT_EQ(qsys_abs_to_nsec(123456789, &remainder), 123456789u);
    EXPECT_EQ(remainder, 0u);
}

TEST(QsysTimeTest, SleepLastsAtLeastTheRequestedTime)
{
    uint64_t start = qsys_time_usec();
    qsys_sleep_usec(20000);
    EXPECT_GE(qsys_time_usec() - start, 20000u);
    qsys_sleep_usec(0);
}

TEST(QsysSpinLockTest, LockExcludesAndTryLockReportsTheHolder)
{
    int32_t word = 0;
    EXPECT_TRUE(qsys_spin_trylock(&word));
    EXPECT_EQ(word, 1);
    // The lock is not recursive: even the thread that holds it is refused.
    EXPECT_FALSE(qsys_spin_trylock(&word));
    qsys_spin_unlock(&word);
    EXPECT_EQ(word, 0);

    // Unsynchronised increments under the lock lose nothing.
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                qsys_spin_lock(&word);
                ++counter;
                qsys_spin_unlock(&word);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 4 threads times 20,000 increments; a lower sum would mean two threads were inside the lock
    // together.
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(word, 0);
}

TEST(QsysRuntimeTest, CountedInitialisationAndVersionTests)
{
    // Initialisation is counted, so each successful call is paired with one terminate.
    EXPECT_EQ(qsys_apr_initialize(), 0);
    EXPECT_EQ(qsys_apr_initialize(), 0);
    qsys_apr_terminate();
    qsys_apr_terminate();
    EXPECT_TRUE(qsys_os_is_10_9_or_later());
    EXPECT_TRUE(qsys_os_is_10_10_or_later());
}

TEST(QsysPrecedenceTest, RaisingPrecedenceSucceedsOrReportsTheRefusal)
{
    // Whatever this machine allows: a real-time policy, or an error number with the thread
    // left as it was.
    int result = -1;
    int policy = -1;
    int before = -1;
    // The policy is changed on a thread that ends here, and the join makes its plain results
    // readable by the test.
    std::thread worker([&] {
        struct sched_param param { };
        pthread_getschedparam(pthread_self(), &before, &param);
        result = qsys_set_thread_precedence_high();
        pthread_getschedparam(pthread_self(), &policy, &param);
    });
    worker.join();
    if (result == 0)
        EXPECT_EQ(policy, SCHED_RR);
    else
        EXPECT_EQ(policy, before);
}

TEST(QsysPrecedenceTest, WithoutPrivilegeTheCallReportsTheErrorAndTheThreadGoesOn)
{
    // A child process gives up the right to real-time scheduling, then asks for it.
    int pipeEnds[2];
    // Carries the child's results back: a failed expectation in the forked process would not be
    // recorded in the parent, so the child sends raw numbers and the parent checks them.
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        struct rlimit none {
            0, 0
        };
        // Both steps are needed: the limit of 0 stops ordinary processes, but a process with the
        // scheduling capability may ignore it, so the capabilities go as well.
        setrlimit(RLIMIT_RTPRIO, &none);
        // Drop every capability of this (single-threaded) process.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the call takes two elements, for the low and high 32 capability bits; all
        // zeros clear every set.
        __user_cap_data_struct data[2] = {};
        syscall(SYS_capset, &header, data);
        int results[3];
        results[0] = qsys_set_thread_precedence_high();
        struct sched_param param { };
        pthread_getschedparam(pthread_self(), &results[1], &param);
        // The caller keeps working after the refusal.
        results[2] = qsys_env_get_int("UNSET_IN_THIS_TEST", 41) + 1;
        ssize_t written = write(pipeEnds[1], results, sizeof results);
        // Leaves without running exit handlers or flushing output buffers inherited from the test
        // runner.
        _exit(written == sizeof results ? 0 : 1);
    }
    // The parent must close its write end, or the read below would wait forever if the child died
    // without writing.
    close(pipeEnds[1]);
    // None of these start values matches what is expected, so results that never arrived cannot
    // pass.
    int results[3] = {0, -1, 0};
    ssize_t got = read(pipeEnds[0], results, sizeof results);
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof results));
    EXPECT_EQ(results[0], EPERM);
    EXPECT_EQ(results[1], SCHED_OTHER);
    EXPECT_EQ(results[2], 42);
}

TEST(QsysCpuUsageTest, BusyWorkShowsAsUsage)
{
    // Sets the starting point from which the next call measures.
    float first = qsys_cpu_usage();
    EXPECT_GE(first, 0.0f);
    // Keep one thread busy for a while, then the usage since the previous call is above 0.
    uint64_t start = qsys_time_usec();
    std::atomic<uint64_t> sink{0};
    // Spins for 100,000 microseconds of clock time; the atomic add gives the loop work to do.
    while (qsys_time_usec() - start < 100000)
        sink.fetch_add(1, std::memory_order_relaxed);
    float busy = qsys_cpu_usage();
    EXPECT_GT(busy, 0.0f);
}

} // namespace qsys_test
