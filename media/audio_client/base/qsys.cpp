/*
 * Wraps the operating system services the audio client needs: monotonic time, sleeping, thread
 * priority, process CPU load, spin locks, environment settings and locating a data folder. Time
 * readings pass through one conversion, which yields 0 when the clock's resolution cannot be read.
 * CPU load is measured between successive calls, so all callers share one previous sample under
 * cpuMutex. The runtime count is guarded by the spin lock defined here, whose lock word must start
 * at 0.
 */
#include "media/audio_client/base/qsys.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The monotonic clock counts nanoseconds: its time base is 1/1.
struct TimeBase {
    uint64_t numerator;
    uint64_t denominator;
};

const TimeBase& timeBase()
{
    // Initialised once, even when several threads arrive together. A denominator of 0 marks a
    // clock that cannot be used, and qsys_abs_to_nsec tests for it before dividing.
    static const TimeBase base = [] {
        struct timespec resolution { };
        if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0)
            return TimeBase{0, 0};
        return TimeBase{1, 1};
    }();
    return base;
}

uint64_t hostAbsoluteTime()
{
    struct timespec ts { };
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

inline void cpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    // Tells the processor this is a spin loop, which saves power and eases the load on a sibling
    // hardware thread.
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    sched_yield();
#endif
}

std::string envName(const char* name)
{
    return std::string(QSYS_ENV_PREFIX) + "_" + name;
}

int32_t runtimeLock = 0;
int32_t runtimeCount = 0;

// Previous CPU sample of qsys_cpu_usage.
std::mutex cpuMutex;
// These three values change together and are touched only with cpuMutex held.
bool cpuHaveSample = false;
uint64_t cpuLastTicks = 0;
uint64_t cpuLastTimeNsec = 0;

// utime + stime and the start time (in clock ticks) from /proc/self/stat.
bool readProcessTicks(uint64_t* cpuTicks, uint64_t* startTicks)
{
    FILE* file = fopen("/proc/self/stat", "re");
    if (!file)
        return false;
    char buffer[1024];
    size_t n = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    buffer[n] = '\0';
    // The command name (field 2) may hold blanks and parentheses: fields go on after the last ')'.
    const char* p = strrchr(buffer, ')');
    if (!p)
        return false;
    ++p;
    // Fields from 3 on; utime is field 14, stime 15, starttime 22.
    unsigned long long utime = 0, stime = 0, start = 0;
    // The text after the parenthesis starts with field 3, the state letter.
    int field = 3;
    while (*p && field <= 22) {
        while (*p == ' ')
            ++p;
        char* end = nullptr;
        unsigned long long value = strtoull(p, &end, 10);
        if (field == 14)
            utime = value;
        else if (field == 15)
            stime = value;
        else if (field == 22)
            start = value;
        // Moves to the next blank whatever strtoull consumed; for the state letter it consumes
        // nothing, and the loop would otherwise not advance.
        while (*p && *p != ' ')
            ++p;
        ++field;
    }
    // Once starttime has been read, field is 23; a lower value means the text ended early.
    if (field <= 22)
        return false;
    *cpuTicks = utime + stime;
    *startTicks = start;
    return true;
}

} // namespace

uint64_t qsys_abs_to_nsec(uint64_t abs_time, uint64_t* remainder)
{
    const TimeBase& base = timeBase();
    if (base.denominator == 0) {
        if (remainder)
            *remainder = 0;
        return 0;
    }
    // The product is held in 128 bits, so a large time cannot overflow before the division.
    unsigned __int128 product = static_cast<unsigned __int128>(abs_time) * base.numerator;
    if (remainder)
        *remainder = static_cast<uint64_t>(product % base.denominator);
    return static_cast<uint64_t>(product / base.denominator);
}

uint64_t qsys_time_nsec()
{
    return qsys_abs_to_nsec(hostAbsoluteTime());
}

uint64_t qsys_time_usec()
{
    return qsys_time_nsec() / 1000;
}

void qsys_sleep_usec(uint64_t usec)
{
    struct timespec remaining { };
    // nanosleep needs the nanosecond part below one second: 2,500,000 µs becomes 2 s and
    // 500,000,000 ns.
    remaining.tv_sec = static_cast<time_t>(usec / 1000000);
    remaining.tv_nsec = static_cast<long>((usec % 1000000) * 1000);
    // When a signal interrupts the sleep, nanosleep stores the time left in remaining, so the next
    // round sleeps only for the rest.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) { }
}

int qsys_set_thread_precedence_high()
{
    // Importance 30 on a real-time round-robin policy, within what the system allows.
    int priority = 30;
    int highest = sched_get_priority_max(SCHED_RR);
    int lowest = sched_get_priority_min(SCHED_RR);
    if (highest < 0 || lowest < 0)
        return errno;
    if (priority > highest)
        priority = highest;
    if (priority < lowest)
        priority = lowest;
    struct sched_param param { };
    param.sched_priority = priority;
    // pthread_setschedparam returns the error number itself instead of setting errno, so 0 means
    // success on this path too. Without the privilege for real-time scheduling it returns an
    // error.
    return pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

// Load in percent of one core since the previous call, or since the process started on the first.
// With 100 ticks per second, 150 ticks over one second give 150, so several busy threads can
// exceed 100. A negative result means that a reading failed.
float qsys_cpu_usage()
{
    uint64_t ticks = 0;
    uint64_t startTicks = 0;
    if (!readProcessTicks(&ticks, &startTicks))
        return -1.0f;
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0)
        return -1.0f;
    uint64_t now = qsys_time_nsec();

    std::lock_guard lock(cpuMutex);
    double cpuSeconds;
    double wallSeconds;
    if (cpuHaveSample) {
        cpuSeconds = static_cast<double>(ticks - cpuLastTicks) / static_cast<double>(ticksPerSecond);
        wallSeconds = static_cast<double>(now - cpuLastTimeNsec) / 1e9;
    } else {
        // Since the process started: the boot-time clock is the one /proc's start time uses.
        struct timespec boot { };
        // Leaving here stores no sample, so the next call again measures from the process start.
        if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
            return -1.0f;
        double uptime = static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9;
        cpuSeconds = static_cast<double>(ticks) / static_cast<double>(ticksPerSecond);
        wallSeconds = uptime - static_cast<double>(startTicks) / static_cast<double>(ticksPerSecond);
    }
    cpuHaveSample = true;
    cpuLastTicks = ticks;
    cpuLastTimeNsec = now;
    // The new sample is already stored, so an empty interval gives 0 without a division and the
    // next call starts from this one.
    if (wallSeconds <= 0)
        return 0.0f;
    return static_cast<float>(cpuSeconds / wallSeconds * 100.0);
}

void qsys_spin_lock(int32_t* word)
{
    std::atomic_ref<int32_t> lock(*word);
    // exchange returns the old value, so reading 0 means this caller took the lock. Acquire pairs
    // with the release in qsys_spin_unlock, making the previous holder's writes visible. The lock
    // is not recursive: a thread that locks it twice spins forever.
    while (lock.exchange(1, std::memory_order_acquire) == 1)
        cpuPause();
}

void qsys_spin_unlock(int32_t* word)
{
    std::atomic_ref<int32_t>(*word).exchange(0, std::memory_order_release);
}

bool qsys_spin_trylock(int32_t* word)
{
    // One attempt only; if the word was already 1, storing 1 again changes nothing for the holder.
    return std::atomic_ref<int32_t>(*word).exchange(1, std::memory_order_acquire) != 1;
}

bool qsys_os_is_10_9_or_later()
{
    return true;
}

bool qsys_os_is_10_10_or_later()
{
    return true;
}

int qsys_apr_initialize()
{
    // The standard library needs no process-wide set-up; the count keeps initialise and
    // terminate calls paired for the layers above.
    qsys_spin_lock(&runtimeLock);
    ++runtimeCount;
    qsys_spin_unlock(&runtimeLock);
    return 0;
}

void qsys_apr_terminate()
{
    qsys_spin_lock(&runtimeLock);
    // A surplus terminate call leaves the count at 0 instead of making it negative.
    if (runtimeCount > 0)
        --runtimeCount;
    qsys_spin_unlock(&runtimeLock);
}

int qsys_env_get_int(const char* name, int default_value)
{
    if (!name)
        return default_value;
    const char* value = getenv(envName(name).c_str());
    if (!value)
        return default_value;
    // atoi's reading, with values beyond int's range held at its limits.
    long parsed = strtol(value, nullptr, 10);
    // Text without a leading number has parsed as 0, not as default_value; "3000000000" ends here
    // as INT_MAX.
    if (parsed > INT_MAX)
        return INT_MAX;
    if (parsed < INT_MIN)
        return INT_MIN;
    return static_cast<int>(parsed);
}

std::optional<std::string> qsys_env_get_string(const char* name, const char* default_value)
{
    const char* value = name ? getenv(envName(name).c_str()) : nullptr;
    // A variable that is set but empty still counts as set, so the default is not used.
    if (value)
        return std::string(value);
    if (default_value)
        return std::string(default_value);
    return std::nullopt;
}

std::string qsys_program_data_folder(const char* name, const char* probe_file, const char* fallback)
{
    char program[PATH_MAX];
    // readlink adds no terminator, so one byte is kept free for the one written below.
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length > 0 && name && probe_file) {
        program[length] = '\0';
        std::string folder(program);
        const size_t slash = folder.rfind('/');
        if (slash != std::string::npos) {
            // The folder is relative to the program, not the working directory: a program in
            // /opt/a/bin looks under /opt/a/share. It is accepted only if it holds probe_file as a
            // regular file.
            folder = folder.substr(0, slash) + "/../share/kivo/" + name;
            struct stat info { };
            if (stat((folder + "/" + probe_file).c_str(), &info) == 0 && S_ISREG(info.st_mode))
                return folder;
        }
    }
    // The fallback is returned without being probed.
    return fallback ? fallback : "";
}
