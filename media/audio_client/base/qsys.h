#pragma once

// System helpers shared by the media libraries: monotonic time, sleeping, thread precedence,
// CPU usage, spin locks, the counted runtime initialisation and the environment overrides.

#include <cstdint>
#include <optional>
#include <string>

// Prefix of every environment override: KIVO_ENV_<name>.
#define QSYS_ENV_PREFIX "KIVO_ENV"

// Host absolute time (the monotonic clock's raw count) in nanoseconds, with the remainder of
// the time-base division in *remainder when given. 0 when the time base cannot be read.
uint64_t qsys_abs_to_nsec(uint64_t abs_time, uint64_t* remainder = nullptr);
// The monotonic clock in nanoseconds and in microseconds (truncated). It never decreases and
// does not follow changes of the system clock.
uint64_t qsys_time_nsec();
uint64_t qsys_time_usec();
// Sleeps for that many microseconds (the whole time, also when a signal interrupts it).
void qsys_sleep_usec(uint64_t usec);
// Gives the calling thread a real-time scheduling policy. 0, or the system's error number when
// the system refuses (typically EPERM without privilege); the thread then keeps running with
// its ordinary policy, so callers can go on either way.
int qsys_set_thread_precedence_high();
// The process's CPU usage in percent (summed over its threads, so it may exceed 100) since the
// previous call (the first call: since the process started); -1 when it cannot be read.
float qsys_cpu_usage();

// Spin lock on a 32-bit word, 0 free, 1 held.
void qsys_spin_lock(int32_t* word);
void qsys_spin_unlock(int32_t* word);
// One attempt: true when the lock is now held by the caller.
bool qsys_spin_trylock(int32_t* word);

// Operating-system feature levels the media libraries test for; every supported Linux system
// offers them.
bool qsys_os_is_10_9_or_later();
bool qsys_os_is_10_10_or_later();

// Counted process-wide initialisation of the runtime services: 0 on success; a failed first
// call leaves the count at 0. Each successful initialize is matched by one terminate.
int qsys_apr_initialize();
void qsys_apr_terminate();

// The integer value (as atoi reads it: text that is no number gives 0) of KIVO_ENV_<name>, or
// the default when the variable is not set.
int qsys_env_get_int(const char* name, int default_value);
// The text of KIVO_ENV_<name>, or the default (none when the default is none) when not set.
std::optional<std::string> qsys_env_get_string(const char* name, const char* default_value);

// A folder of the program's data: "share/kivo/<name>" beside the running program's folder when
// it holds the probe file, else the fallback (the copy the build made).
std::string qsys_program_data_folder(const char* name, const char* probe_file, const char* fallback);
