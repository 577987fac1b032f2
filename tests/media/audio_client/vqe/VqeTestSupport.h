#pragma once

// Helpers of the voice-processing tests: a module owner that records its log lines, modules and
// split buffers made on it, tones, the amplitude of a known frequency in a signal, a private
// folder for files and 16-bit WAV files written into it.

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/vqe/vqe_audio_file.h"
#include "media/audio_client/vqe/vqe_module.h"
#include "media/audio_client/vqe/vqe_split_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace vqe_test {

// Owns a media object and destroys it through its own destroy operation.
template <typename T>
struct Destroy {
    void operator()(T* p) const { p->destroy(p); }
};
template <typename T>
using Ptr = std::unique_ptr<T, Destroy<T>>;

// The owner a voice processor would be: fixed rate and frame size, log lines kept.
struct FakeOwner {
    vqe_owner ops{};
    int rate = 16000;
    int frame = 160;
    std::vector<std::pair<int, std::string>> lines;

    FakeOwner(int sampleRate = 16000, int frameSize = 160) : rate(sampleRate), frame(frameSize)
    {
        ops.log = &FakeOwner::log;
        ops.get_sample_rate = [](vqe_owner* o) { return reinterpret_cast<FakeOwner*>(o)->rate; };
        ops.get_frame_size = [](vqe_owner* o) { return reinterpret_cast<FakeOwner*>(o)->frame; };
    }
    vqe_owner* owner() { return &ops; }

    static void log(vqe_owner* o, int level, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        char text[512];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        reinterpret_cast<FakeOwner*>(o)->lines.emplace_back(level, text);
    }

    bool logged(int level, const std::string& text) const
    {
        for (const auto& [l, t] : lines)
            if (l == level && t == text)
                return true;
        return false;
    }
};

// A module made with its create function and initialised on the owner (switched off, as the
// contract has it).
template <typename T, typename Create>
Ptr<T> makeModule(FakeOwner& owner, Create create)
{
    T* raw = nullptr;
    EXPECT_EQ(create(&raw), 0);
    Ptr<T> module(raw);
    EXPECT_EQ(module->init(owner.owner(), raw), 0);
    EXPECT_EQ(module->get_enabled(raw), 0);
    return module;
}

// A parameter read back through the module's get_param, which must answer 0.
template <typename T>
vqe_param_value getParam(T* module, int which)
{
    vqe_param_value value = -12345;
    EXPECT_EQ(module->get_param(module, which, &value), 0) << which;
    return value;
}

inline Ptr<vqe_split_buffer> makeSplit(FakeOwner& owner)
{
    vqe_split_buffer* raw = nullptr;
    EXPECT_EQ(vqe_split_buffer_create(&raw), 0);
    Ptr<vqe_split_buffer> split(raw);
    EXPECT_EQ(split->init(owner.owner(), raw), 0);
    return split;
}

// Merges the split buffer into frame as its owner does: the int16 view is made current first, so
// what a module wrote into the float view is in the frame.
inline int mergeFrame(vqe_split_buffer* split, int16_t* frame)
{
    if (!split->int16_bands(split))
        return 1;
    return split->merge(split, frame);
}

// amplitude * sin(2 pi f n / rate + phase), n from start.
inline std::vector<double> tone(double frequency, double rate, size_t count, double amplitude, double phase = 0,
                                size_t start = 0)
{
    std::vector<double> out(count);
    for (size_t n = 0; n < count; ++n)
        out[n] = amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n + start) / rate + phase);
    return out;
}

inline std::vector<int16_t> toneInt16(double frequency, double rate, size_t count, double amplitude)
{
    std::vector<int16_t> out;
    for (double v : tone(frequency, rate, count, amplitude))
        out.push_back(static_cast<int16_t>(std::lround(v)));
    return out;
}

// The amplitude of the component at frequency in samples [from, to) (least squares over whole
// periods is close enough for the tolerances used).
template <typename T>
double amplitudeAt(const std::vector<T>& signal, double frequency, double rate, size_t from, size_t to)
{
    double s = 0, c = 0;
    for (size_t n = from; n < to; ++n) {
        const double w = 2 * std::numbers::pi * frequency * static_cast<double>(n) / rate;
        s += static_cast<double>(signal[n]) * std::sin(w);
        c += static_cast<double>(signal[n]) * std::cos(w);
    }
    const double count = static_cast<double>(to - from);
    return 2 * std::sqrt(s * s + c * c) / count;
}

// A logger that keeps its lines.
struct Lines {
    qlog_logger* logger = nullptr;
    std::vector<std::pair<int, std::string>> lines;
    Lines()
    {
        EXPECT_EQ(qlog_logger_create(&logger), 0);
        logger->set_callback(
            logger,
            [](int level, const char* text, void* user) { static_cast<Lines*>(user)->lines.emplace_back(level, text); },
            this);
    }
    ~Lines() { logger->destroy(logger); }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;
    bool has(int level, const std::string& prefix) const
    {
        for (const auto& [l, t] : lines)
            if (l == level && t.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // Lines at any level that start with prefix.
    size_t count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const auto& line : lines)
            n += line.second.rfind(prefix, 0) == 0;
        return n;
    }
};

// Writes a 16-bit WAV file of the samples (interleaved for several channels).
inline void writeWav(const std::string& path, const std::vector<int16_t>& samples, int32_t rate = 16000,
                     int32_t channels = 1)
{
    vqe_audio_file* file = nullptr;
    ASSERT_EQ(vqe_audio_file_create(&file), 0);
    vqe_audio_format format{channels, rate, 16, 0, VQE_AUDIO_FORMAT_PCM};
    ASSERT_EQ(file->init(file, nullptr), 0);
    ASSERT_EQ(
        file->open(file, path.c_str(), VQE_AUDIO_FILE_WRITE | VQE_AUDIO_FILE_CREATE | VQE_AUDIO_FILE_TRUNCATE, &format),
        0);
    auto count = static_cast<uint32_t>(samples.size());
    ASSERT_EQ(file->write(file, samples.data(), &count), 0);
    ASSERT_EQ(file->close(file), 0);
    file->destroy(file);
}

// A private folder, removed with everything in it.
class Folder {
public:
    Folder()
    {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vqe-test-XXXXXX";
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace vqe_test
