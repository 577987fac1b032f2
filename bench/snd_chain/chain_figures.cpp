/*
 * Measures voice chains on a synthetic echo: how much echo they leave, how soon they settle and
 * how long a 10 ms frame pair takes. Chains are registered as a name and a maker, and printing
 * walks that list, building a new chain for each run so that no adaptation carries over between
 * runs. The echo signals are made once per delay and length and then shared by the runs. The
 * signal cache and the list are used without a lock.
 */
#include "bench/snd_chain/chain_figures.h"

#include "support/SpeechSignal.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace snd_chain {

namespace {

// The returned reference stays valid while further signals are added, since inserting into a
// std::map moves no existing element.
const speech_signal::EchoPath& path(int delayMs, double seconds)
{
    static std::map<std::pair<int, double>, speech_signal::EchoPath> paths;
    auto found = paths.find({delayMs, seconds});
    if (found == paths.end())
        found = paths.emplace(std::pair{delayMs, seconds}, speech_signal::echoPath(kRate, seconds, delayMs)).first;
    return found->second;
}

std::vector<std::pair<std::string, MakeChain>>& chains()
{
    // Built on first use, so a chain can be registered from a static initialiser in another file
    // whatever the order of initialisation.
    static std::vector<std::pair<std::string, MakeChain>> list;
    return list;
}

// Pins the calling thread to the core it is on, and gives it back its cores when it goes.
class Pin {
public:
    explicit Pin(bool pin)
    {
        // If the current cores cannot be read, the thread stays unpinned and the destructor
        // restores nothing.
        if (!pin || pthread_getaffinity_np(pthread_self(), sizeof m_saved, &m_saved) != 0)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        // sched_getcpu returns -1 on failure, which would be no valid index into the set; core 0
        // is taken then.
        CPU_SET(std::max(0, sched_getcpu()), &one);
        m_pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    ~Pin()
    {
        if (m_pinned)
            pthread_setaffinity_np(pthread_self(), sizeof m_saved, &m_saved);
    }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

private:
    cpu_set_t m_saved{};
    bool m_pinned = false;
};

std::string optionalText(const std::optional<double>& value, const char* format)
{
    if (!value)
        return "-";
    char text[32];
    snprintf(text, sizeof text, format, *value);
    return text;
}

} // namespace

EchoFigures measureEcho(const MakeChain& make, int delayMs, double seconds)
{
    const speech_signal::EchoPath& p = path(delayMs, seconds);
    Chain chain = make(delayMs);
    // A last partial frame is left out, and the output is sized to whole frames to match.
    const size_t frames = p.far.size() / kFrame;
    std::vector<int16_t> out(frames * kFrame);
    EchoFigures figures;
    for (size_t f = 0; f < frames; ++f) {
        const size_t at = f * kFrame;
        chain.process(&p.far[at], &p.near[at], &out[at]);
        // Keeps the end of the first frame after which the chain reports convergence: for frame 99
        // that is (15840 + 160) / 16000 = 1.00 s. A chain without this callback leaves the figure
        // empty.
        if (chain.converged && !figures.convergedOwnSeconds && chain.converged())
            figures.convergedOwnSeconds = static_cast<double>(at + kFrame) / kRate;
    }
    const size_t end = out.size();
    // The min keeps the unsigned subtraction from wrapping: a run shorter than 5 s is measured
    // whole, while 20 s (320000 samples) starts at 240000.
    const size_t lastFive = end - std::min(end, static_cast<size_t>(5 * kRate));
    figures.erleDb = speech_signal::erleDb(p, out, lastFive, end);
    if (chain.delayErrorMs)
        figures.delayErrorMs = chain.delayErrorMs(delayMs);

    // Slides a 1 s window in steps of 0.1 s and takes the first that comes within 3 dB of the
    // final figure. With 30 dB at the end, a window starting at sample 4800 and reaching 27 dB
    // gives (4800 + 16000) / 16000 = 1.3 s. The end of the window counts, so 1.0 s is the smallest
    // result; later windows are not looked at.
    const size_t window = kRate;
    const size_t step = kRate / 10;
    for (size_t start = 0; start + window <= end; start += step) {
        if (speech_signal::erleDb(p, out, start, start + window) >= figures.erleDb - 3.0) {
            figures.convergedOutputSeconds = static_cast<double>(start + window) / kRate;
            break;
        }
    }
    return figures;
}

TimeFigures measureTime(const MakeChain& make, bool pinned, int delayMs, double seconds)
{
    const speech_signal::EchoPath& p = path(delayMs, seconds);
    // Pinned before the chain is made, so its setup runs on the same core too; the signal was
    // fetched earlier and costs no measured time.
    Pin pin(pinned);
    Chain chain = make(delayMs);
    const size_t frames = p.far.size() / kFrame;
    int16_t out[kFrame];
    std::vector<double> times;
    times.reserve(frames);
    for (size_t f = 0; f < frames; ++f) {
        const size_t at = f * kFrame;
        const auto before = std::chrono::steady_clock::now();
        chain.process(&p.far[at], &p.near[at], out);
        const auto after = std::chrono::steady_clock::now();
        // Keeps the compiler from dropping the work whose output nobody reads.
        benchmark::DoNotOptimize(out);
        times.push_back(std::chrono::duration<double, std::micro>(after - before).count());
    }
    return {percentile(times, 0.50), percentile(times, 0.99)};
}

void benchmarkChain(benchmark::State& state, const MakeChain& make)
{
    const speech_signal::EchoPath& p = path(120, 20.0);
    Chain chain = make(120);
    const size_t frames = p.far.size() / kFrame;
    int16_t out[kFrame];
    size_t f = 0;
    for (auto _ : state) {
        const size_t at = f * kFrame;
        chain.process(&p.far[at], &p.near[at], out);
        benchmark::DoNotOptimize(out);
        // Wraps to the start of the signal while the chain keeps its state, so it meets a jump in
        // the signal every 2000 frames.
        f = (f + 1) % frames;
    }
    state.SetItemsProcessed(state.iterations());
}

void addChain(const std::string& name, MakeChain make)
{
    chains().emplace_back(name, std::move(make));
}

void printFigures()
{
    for (const auto& [name, make] : chains()) {
        const TimeFigures unpinned = measureTime(make, false);
        const TimeFigures pinned = measureTime(make, true);
        printf("\n%s on the synthetic echo (20 s runs, 10 ms frame pairs)\n", name.c_str());
        printf("  time per 10 ms: p50 %.1f us, p99 %.1f us unpinned; p50 %.1f us, p99 %.1f us pinned to one core\n",
               unpinned.p50Us, unpinned.p99Us, pinned.p50Us, pinned.p99Us);
        printf("  %-6s %-16s %-16s %-20s %-20s\n", "delay", "ERLE last 5 s", "delay error", "converged (own)",
               "converged (output)");
        for (int delay : {40, 60, 120, 300}) {
            const EchoFigures echo = measureEcho(make, delay);
            printf("  %3d ms %10.1f dB    %-16s %-20s %-20s\n", delay, echo.erleDb,
                   optionalText(echo.delayErrorMs, "%.0f ms").c_str(),
                   optionalText(echo.convergedOwnSeconds, "%.2f s").c_str(),
                   optionalText(echo.convergedOutputSeconds, "%.2f s").c_str());
        }
    }
}

} // namespace snd_chain
