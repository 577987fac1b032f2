#include "media/audio_client/engine/snd_diagnostic.h"

#include "tests/media/audio_client/vqe/VqeTestSupport.h"
#include "tests/support/media/ScriptedSnd.h"

#include "media/audio_client/device/snd_device_monitor.h"
#include "media/audio_client/device/snd_fake_backend.h"
#include "media/audio_client/engine/audio_client_parts.h"
#include "media/audio_client/vqe/vqe_audio_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace snd_diagnostic_test {

namespace fs = std::filesystem;

using vqe_test::writeWav;

constexpr uint32_t kBlock = 320; // 20 ms at 16 kHz

std::vector<int16_t> readWav(const std::string& path)
{
    std::vector<int16_t> samples;
    vqe_audio_file* file = nullptr;
    if (vqe_audio_file_create(&file) != 0)
        return samples;
    vqe_audio_format format{};
    if (file->init(file, nullptr) == 0 && file->open(file, path.c_str(), VQE_AUDIO_FILE_READ, &format) == 0) {
        int16_t block[1024];
        uint32_t count = 1024;
        while (file->read(file, block, &count) == 0 && count > 0) {
            samples.insert(samples.end(), block, block + count);
            count = 1024;
        }
    }
    file->destroy(file);
    return samples;
}

mode_t modeOf(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A working folder of the test's own, left again at the end.
class SndDiagnosticTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        previous = fs::current_path();
        fs::current_path(folder.path());
        // A 3 s test sound whose samples name their position.
        sound.resize(48000);
        for (size_t i = 0; i < sound.size(); ++i)
            sound[i] = static_cast<int16_t>(1 + i % 20000);
        soundPath = folder.file("diagnostic.wav");
        writeWav(soundPath, sound);
        snd.enableDirections();
        parts = {snd.api(), nullptr, nullptr};
    }
    void TearDown() override { fs::current_path(previous); }

    // The run loop: the device layer's cycles for the time asked, each block of the speaker
    // heard back by the microphone at half its level.
    static void runCycles(double seconds, void* user)
    {
        auto* self = static_cast<SndDiagnosticTest*>(user);
        self->askedSeconds = seconds;
        const auto blocks = static_cast<int>(seconds * 16000 / kBlock);
        std::vector<int16_t> played;
        for (int i = 0; i < blocks; ++i) {
            const double time = i * 0.02;
            ASSERT_TRUE(self->snd.render(played, kBlock, time));
            std::vector<int16_t> heard(played);
            for (int16_t& sample : heard)
                sample = static_cast<int16_t>(sample / 2);
            ASSERT_TRUE(self->snd.capture(heard, time));
        }
    }

    // The saved files by stream name ("farend", "nearend", "ec").
    std::map<std::string, std::string> savedFiles() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator("./diagnostic")) {
            const std::string name = entry.path().filename().string();
            const auto mark = name.rfind("__");
            if (mark != std::string::npos && name.size() > 4 && name.ends_with(".wav"))
                files[name.substr(mark + 2, name.size() - mark - 6)] = entry.path().string();
        }
        return files;
    }

    vqe_test::Folder folder;
    fs::path previous;
    std::vector<int16_t> sound;
    std::string soundPath;
    ScriptedSnd snd;
    audio_client_parts parts{};
    double askedSeconds = 0;
};

TEST_F(SndDiagnosticTest, PlaysTheSoundAndSavesTheThreeStreamsForTheOwnerOnly)
{
    snd_diagnostic* context = snd_diagnostic_create_with(soundPath.c_str(), 0, &parts);
    ASSERT_NE(context, nullptr);
    snd_diagnostic_set_run_loop(context, runCycles, this);
    ASSERT_EQ(snd_diagnostic_setup(context), 0);
    EXPECT_EQ(snd.params().at(SND_PARAM_USE_VQE), 0);
    EXPECT_TRUE(snd.micStarted());
    EXPECT_TRUE(snd.spkStarted());
    EXPECT_EQ(modeOf("diagnostic"), 0700u);

    snd_diagnostic_run(context);
    EXPECT_DOUBLE_EQ(askedSeconds, 4.0); // the 3 s sound and one second
    EXPECT_TRUE(context->finished);

    testing::internal::CaptureStdout();
    snd_diagnostic_destroy(context);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(snd.alive());
    EXPECT_FALSE(snd.micStarted());

    const auto files = savedFiles();
    ASSERT_EQ(files.size(), 3u);
    for (const char* name : {"farend", "nearend", "ec"}) {
        ASSERT_EQ(files.count(name), 1u) << name;
        EXPECT_EQ(modeOf(files.at(name)), 0600u) << name;
        EXPECT_NE(output.find("snd_diagnostic: audio diagnostic saved to " + files.at(name)), std::string::npos)
            << output;
    }
    // The speaker played the sound once, then silence; the microphone heard it at half level,
    // and the client took what it heard as it was.
    const std::vector<int16_t> farEnd = readWav(files.at("farend"));
    ASSERT_EQ(farEnd.size(), 64000u);
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), farEnd.begin()));
    EXPECT_TRUE(std::all_of(farEnd.begin() + 48000, farEnd.end(), [](int16_t s) { return s == 0; }));
    const std::vector<int16_t> nearEnd = readWav(files.at("nearend"));
    ASSERT_EQ(nearEnd.size(), farEnd.size());
    for (size_t i = 0; i < nearEnd.size(); i += 997)
        ASSERT_EQ(nearEnd[i], farEnd[i] / 2) << i;
    EXPECT_EQ(readWav(files.at("ec")), nearEnd);
}

TEST_F(SndDiagnosticTest, AnExistingFolderIsUsedAsItIs)
{
    ASSERT_EQ(mkdir("diagnostic", 0750), 0);
    ASSERT_EQ(chmod("diagnostic", 0750), 0);
    snd_diagnostic* context = snd_diagnostic_create_with(soundPath.c_str(), 1, &parts);
    snd_diagnostic_set_run_loop(context, runCycles, this);
    ASSERT_EQ(snd_diagnostic_setup(context), 0);
    EXPECT_EQ(snd.params().at(SND_PARAM_USE_VQE), 1);
    snd_diagnostic_run(context);
    snd_diagnostic_destroy(context);
    EXPECT_EQ(modeOf("diagnostic"), 0750u);
    EXPECT_EQ(savedFiles().size(), 3u);
}

// Set-up failures: the status, nothing left running, the layer destroyed with the handle, and
// the files that were opened still saved.
TEST_F(SndDiagnosticTest, FailedSetUpsUndoWhatWasMade)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int status;
        size_t files;
    };
    const std::vector<Case> cases = {
        {"no layer", [this] { snd.setAllocFails(true); }, 3, 0},
        {"layer refuses init", [this] { snd.setInitStatus(1); }, 1, 0},
        {"use_vqe refused", [this] { snd.setParamStatus(SND_PARAM_USE_VQE, 19); }, 1, 0},
        {"folder is a file",
         [] {
             FILE* f = fopen("diagnostic", "w");
             ASSERT_NE(f, nullptr);
             fclose(f);
         },
         1, 0},
        {"no test sound", [this] { soundPath = folder.file("missing.wav"); }, 1, 0},
        {"microphone refuses to start", [this] { snd.setMicStartStatus(23); }, 1, 3},
    };
    const std::string goodSound = soundPath;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        soundPath = goodSound;
        snd.setAllocFails(false);
        snd.setInitStatus(0);
        snd.setParamStatus(SND_PARAM_USE_VQE, 0);
        snd.setMicStartStatus(0);
        fs::remove_all("diagnostic");
        c.arrange();

        snd_diagnostic* context = snd_diagnostic_create_with(soundPath.c_str(), 0, &parts);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(snd_diagnostic_setup(context), c.status);
        snd_diagnostic_destroy(context);
        EXPECT_FALSE(snd.alive());
        EXPECT_FALSE(snd.micStarted());
        EXPECT_FALSE(snd.spkStarted());
        if (fs::is_directory("diagnostic"))
            EXPECT_EQ(savedFiles().size(), c.files);
        else
            EXPECT_EQ(c.files, 0u);
    }
}

// The diagnostic on the product's parts: the device layer over the scripted sound server, whose
// microphone hears the speaker's echo. The run steps the server's cycles by hand for the time asked;
// after it the server's own IO thread runs them, as a sound server goes on while the layer stops.
TEST_F(SndDiagnosticTest, OnTheDeviceLayerTheThreeStreamsCarryTheSoundAndItsEcho)
{
    // A sound the echo canceller can learn from: 5 s of noise bursts (150 ms on, 100 ms off, at
    // changing levels), whose echo goes on well past the 3 s in which the chain still leans on the
    // echo suppressor, so that the canceller alone is judged too. (Three clicks, all a ramp leaves
    // after the high-pass, teach it too little: whether the last one, at the hand-over, got
    // through depended on where in a cycle the two streams had started.)
    std::vector<int16_t> bursts(5 * 16000);
    uint32_t seed = 12345;
    for (size_t i = 0; i < bursts.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const size_t burst = i / 4000, within = i % 4000;
        const int level = 3000 + int(burst % 4) * 1500;
        bursts[i] = within < 2400 ? static_cast<int16_t>(int(seed >> 16) % (2 * level + 1) - level) : 0;
    }
    soundPath = folder.file("bursts.wav");
    writeWav(soundPath, bursts);

    auto sound = std::make_shared<snd_fake_backend>();
    sound->add_default_pair("spk", "mic");
    sound->set_echo(std::chrono::milliseconds(20), 0.5);
    auto monitor = std::make_shared<snd_device_monitor>(sound);
    ASSERT_EQ(monitor->start(), SND_OK);
    snd_device_monitor::set_shared(monitor);

    snd_diagnostic* context = snd_diagnostic_create(soundPath.c_str(), 1);
    ASSERT_NE(context, nullptr);
    struct Run {
        snd_fake_backend* sound;
        double seconds = 0;
        int status = -1;
    } run{sound.get()};
    snd_diagnostic_set_run_loop(
        context,
        [](double seconds, void* user) {
            auto* r = static_cast<Run*>(user);
            r->seconds = seconds;
            r->status = r->sound->run_cycles(static_cast<int>(seconds * 48000 / 512));
            r->sound->start_paced();
        },
        &run);
    ASSERT_EQ(snd_diagnostic_setup(context), 0);
    snd_diagnostic_run(context);
    EXPECT_DOUBLE_EQ(run.seconds, 6.0);
    EXPECT_EQ(run.status, SND_OK);
    snd_diagnostic_destroy(context);
    sound->stop_paced();
    snd_device_monitor::set_shared(nullptr);
    monitor->stop();

    const auto files = savedFiles();
    ASSERT_EQ(files.size(), 3u);
    // The loudest sample after the first second: the chain's start (finding the delay, its first
    // levels) is left out, as the moment a processed stream may still carry the echo.
    const auto loudest = [](const std::vector<int16_t>& samples) {
        int peak = 0;
        for (size_t i = 16000; i < samples.size(); ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        return peak;
    };
    std::map<std::string, int> peaks;
    for (const char* name : {"farend", "nearend", "ec"}) {
        SCOPED_TRACE(name);
        const std::vector<int16_t> samples = readWav(files.at(name));
        EXPECT_GE(samples.size(), 5u * 16000) << "the whole test sound";
        peaks[name] = loudest(samples);
    }
    EXPECT_GT(peaks["farend"], 1000) << "the test sound went out";
    EXPECT_GT(peaks["nearend"], 1000) << "the microphone heard its echo";
    // The microphone heard nothing but the echo, which the voice chain takes out.
    EXPECT_LT(peaks["ec"], peaks["nearend"] / 4);
}

} // namespace snd_diagnostic_test
