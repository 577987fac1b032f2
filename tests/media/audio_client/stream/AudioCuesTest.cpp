#include "media/audio_client/stream/audio_cues.h"

#include "tests/media/audio_client/vqe/VqeTestSupport.h"
#include "tests/support/media/LogTestSupport.h"

#include "media/audio_client/engine/audio_client.h"
#include "media/audio_client/vqe/vqe_audio_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace audio_cues_test {

using vqe_test::Folder;
using vqe_test::writeWav;

// 0, 1, 2, ... count - 1: a mixed sample names the position it came from.
std::vector<int16_t> ramp(int count, int16_t start = 1)
{
    std::vector<int16_t> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<size_t>(i)] = static_cast<int16_t>(start + i);
    return samples;
}

class AudioCuesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(audio_cues_create(&player, log.logger()), 0); }
    void TearDown() override { audio_cues_destroy(player); }

    // Mixes n samples into silence.
    std::vector<int16_t> mix(uint32_t n)
    {
        std::vector<int16_t> out(n, 0);
        EXPECT_EQ(player->mix(player, out.data(), n), 0);
        return out;
    }
    int32_t state(int32_t id) const { return player->cues[id].state.load(); }
    std::string load(int32_t id, const std::vector<int16_t>& samples, const char* name = "cue.wav")
    {
        const std::string path = folder.file(name);
        writeWav(path, samples);
        EXPECT_EQ(player->load_file(player, id, path.c_str()), 0);
        return path;
    }

    CollectingLogger log;
    Folder folder;
    audio_cues* player = nullptr;
};

// The program's own sounds: every preloaded cue of the table loads as 16 kHz mono; the
// diagnostic cue waits for its own load; a second load of a cue is refused.
TEST_F(AudioCuesTest, PreloadsTheProgramsOwnCueSounds)
{
    EXPECT_EQ(player->play(player, AUDIO_CUE_DIAGNOSTIC, 0, 0), AUDIO_CUES_ERR_EMPTY);
    ASSERT_EQ(player->preload(player, nullptr), 0) << audio_cues_resource_folder();
    for (int32_t id = 0; id < AUDIO_CUES_MAX_CUES; ++id) {
        SCOPED_TRACE(audio_cues_file_name(id));
        EXPECT_EQ(state(id) == AUDIO_CUE_STATE_LOADED, id != AUDIO_CUE_DIAGNOSTIC);
        if (id == AUDIO_CUE_DIAGNOSTIC)
            continue;
        EXPECT_EQ(player->cues[id].sample_rate, 16000);
        EXPECT_EQ(player->cues[id].channels, 1);
        // Between 0.1 s and 3 s, starting and ending quietly (no click).
        const audio_cue& cue = player->cues[id];
        EXPECT_GE(cue.count, 1600u);
        EXPECT_LE(cue.count, 48000u);
        EXPECT_LT(std::abs(cue.samples[0]), 200);
        EXPECT_LT(std::abs(cue.samples[cue.count - 1]), 200);
    }
    EXPECT_EQ(player->play(player, AUDIO_CUE_DIAGNOSTIC, 0, 0), AUDIO_CUES_ERR_EMPTY);
    EXPECT_EQ(player->load(player, AUDIO_CUE_DIAGNOSTIC, nullptr), 0);
    EXPECT_EQ(player->play(player, AUDIO_CUE_DIAGNOSTIC, 0, 0), 0);
    EXPECT_EQ(player->load(player, AUDIO_CUE_DIAGNOSTIC, nullptr), AUDIO_CUES_ERR_NOT_EMPTY);
    EXPECT_TRUE(log.has("audio cues: cue not empty"));
    EXPECT_TRUE(log.has("audio cues: diagnostic.wav err: 5"));

    // A folder without the files: each missing cue is logged, the last failure returned.
    audio_cues* other = nullptr;
    ASSERT_EQ(audio_cues_create(&other, nullptr), 0);
    EXPECT_EQ(other->preload(other, folder.path().c_str()), AUDIO_CUES_ERR_NO_RESOURCE);
    EXPECT_EQ(other->play(other, AUDIO_CUE_OTHERS_JOINED, 0, 0), AUDIO_CUES_ERR_EMPTY);
    audio_cues_destroy(other);
}

TEST_F(AudioCuesTest, RefusesFilesThatAreNotSixteenKilohertzMono)
{
    struct Case {
        const char* name;
        int32_t rate;
        int32_t channels;
        const char* line;
    } cases[] = {
        {"cd.wav", 44100, 1, "audio cues: info.sample_rate != AUDIO_CLIENT_SAMPLE_RATE err: 1"},
        {"stereo.wav", 16000, 2, "audio cues: info.channels != 1 err: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        writeWav(path, ramp(640), c.rate, c.channels);
        EXPECT_EQ(player->load_file(player, 3, path.c_str()), AUDIO_CUES_ERR_FAILED);
        EXPECT_TRUE(log.has(c.line));
        EXPECT_EQ(state(3), AUDIO_CUE_STATE_EMPTY);
        EXPECT_EQ(player->play(player, 3, 0, 0), AUDIO_CUES_ERR_EMPTY);
    }
    // Not a WAV file at all, a missing file, a descriptor that is not open, ids out of range.
    const std::string text = folder.file("text.wav");
    FILE* f = fopen(text.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("no sound here", f);
    fclose(f);
    EXPECT_EQ(player->load_file(player, 3, text.c_str()), AUDIO_CUES_ERR_FAILED);
    EXPECT_EQ(player->load_file(player, 3, folder.file("none.wav").c_str()), AUDIO_CUES_ERR_OPEN);
    EXPECT_EQ(player->load_fd(player, 3, -1), AUDIO_CUES_ERR_FAILED);
    EXPECT_TRUE(log.has("audio cues: lseek error"));
    EXPECT_EQ(state(3), AUDIO_CUE_STATE_EMPTY);
    for (int32_t id : {-1, 12}) {
        EXPECT_EQ(player->load_file(player, id, text.c_str()), AUDIO_CUES_ERR_BAD_ID);
        EXPECT_EQ(player->play(player, id, 0, 0), AUDIO_CUES_ERR_BAD_ID);
        EXPECT_EQ(player->stop(player, id), AUDIO_CUES_ERR_BAD_ID);
        EXPECT_EQ(player->get_samples(player, id), nullptr);
    }
    // The descriptor is closed on every path: a load of an open descriptor leaves none behind.
    int fd = open(text.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(player->load_fd(player, 3, fd), AUDIO_CUES_ERR_FAILED);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// A single play mixes the cue once and falls silent in the middle of a buffer; a play without
// retrigger resumes where a stop left it, with retrigger it starts again.
TEST_F(AudioCuesTest, PlaysOnceResumesAndRetriggers)
{
    load(0, ramp(100));
    ASSERT_EQ(player->play(player, 0, 0, 0), 0);
    EXPECT_EQ(state(0), AUDIO_CUE_STATE_PLAY);
    std::vector<int16_t> out = mix(60);
    EXPECT_EQ(out, ramp(60));
    EXPECT_EQ(state(0), AUDIO_CUE_STATE_PLAYING);
    out = mix(60);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 40), ramp(40, 61));
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 40, out.end()), std::vector<int16_t>(20, 0));
    EXPECT_EQ(state(0), AUDIO_CUE_STATE_LOADED);
    EXPECT_EQ(mix(10), std::vector<int16_t>(10, 0));

    // Stopped halfway: the stop takes effect at the next mix; play resumes at 30.
    ASSERT_EQ(player->play(player, 0, 0, 1), 0);
    EXPECT_EQ(mix(30), ramp(30));
    ASSERT_EQ(player->stop(player, 0), 0);
    EXPECT_EQ(state(0), AUDIO_CUE_STATE_STOP);
    EXPECT_EQ(mix(10), std::vector<int16_t>(10, 0));
    EXPECT_EQ(state(0), AUDIO_CUE_STATE_LOADED);
    ASSERT_EQ(player->stop(player, 0), 0);
    EXPECT_EQ(state(0), AUDIO_CUE_STATE_LOADED) << "a silent cue stays silent";
    ASSERT_EQ(player->play(player, 0, 0, 0), 0);
    EXPECT_EQ(mix(5), ramp(5, 31));
    ASSERT_EQ(player->stop(player, 0), 0);
    mix(1);
    ASSERT_EQ(player->play(player, 0, 0, 1), 0);
    EXPECT_EQ(mix(5), ramp(5, 1));
}

// A loop goes on across buffers, wrapping, until a stop; stop-all silences every cue at once.
TEST_F(AudioCuesTest, LoopsUntilStopped)
{
    load(2, ramp(7), "loop.wav");
    load(4, ramp(3, 100), "other.wav");
    ASSERT_EQ(player->play(player, 2, 1, 1), 0);
    EXPECT_EQ(state(2), AUDIO_CUE_STATE_LOOP_FROM_START);
    std::vector<int16_t> expected;
    for (int i = 0; i < 30; ++i)
        expected.push_back(static_cast<int16_t>(1 + i % 7));
    std::vector<int16_t> out = mix(12);
    std::vector<int16_t> more = mix(18);
    out.insert(out.end(), more.begin(), more.end());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(state(2), AUDIO_CUE_STATE_LOOPING);

    ASSERT_EQ(player->play(player, 4, 1, 0), 0);
    ASSERT_EQ(player->stop_all(player), 0);
    EXPECT_EQ(state(2), AUDIO_CUE_STATE_LOADED);
    EXPECT_EQ(state(4), AUDIO_CUE_STATE_LOADED);
    EXPECT_EQ(mix(8), std::vector<int16_t>(8, 0));
    EXPECT_EQ(state(0), AUDIO_CUE_STATE_EMPTY) << "stop-all leaves empty cues empty";
}

// Two cues at full scale saturate at the 16-bit limits instead of wrapping, also over what the
// buffer already held.
TEST_F(AudioCuesTest, MixingSaturates)
{
    load(0, std::vector<int16_t>(16, 30000), "high.wav");
    load(1, std::vector<int16_t>(16, 30000), "high2.wav");
    load(5, std::vector<int16_t>(16, -30000), "low.wav");
    load(6, std::vector<int16_t>(16, -30000), "low2.wav");
    for (int32_t id : {0, 1})
        ASSERT_EQ(player->play(player, id, 0, 0), 0);
    std::vector<int16_t> out(16, 1000);
    ASSERT_EQ(player->mix(player, out.data(), 16), 0);
    EXPECT_EQ(out, std::vector<int16_t>(16, 32767));
    for (int32_t id : {5, 6})
        ASSERT_EQ(player->play(player, id, 0, 0), 0);
    out.assign(16, -1000);
    ASSERT_EQ(player->mix(player, out.data(), 16), 0);
    EXPECT_EQ(out, std::vector<int16_t>(16, -32768));
    // One loud and one quiet cue still add exactly.
    ASSERT_EQ(player->play(player, 0, 0, 1), 0);
    ASSERT_EQ(player->play(player, 5, 0, 1), 0);
    out.assign(16, 7);
    ASSERT_EQ(player->mix(player, out.data(), 16), 0);
    EXPECT_EQ(out, std::vector<int16_t>(16, 7));
}

// The audio client's default cue part is this player: preloaded from the program's sounds, a cue
// plays through the client's operations.
TEST(AudioCuesClientTest, TheClientPlaysCuesThroughItsDefaultPart)
{
    CollectingLogger log;
    audio_client_s* client = nullptr;
    ASSERT_EQ(audio_client_create(&client, nullptr, nullptr), 0);
    EXPECT_EQ(audio_client_play_cue(client, AUDIO_CUE_RING_BACK, 1, 1), AUDIO_CUES_ERR_EMPTY);
    EXPECT_EQ(audio_client_preload_cues(client, nullptr), 0);
    EXPECT_EQ(audio_client_play_cue(client, AUDIO_CUE_RING_BACK, 1, 1), 0);
    audio_cues* cues = audio_client_get_cues(client);
    ASSERT_NE(cues, nullptr);
    std::vector<int16_t> out(320, 0);
    ASSERT_EQ(cues->mix(cues, out.data(), 320), 0);
    EXPECT_NE(out, std::vector<int16_t>(320, 0));
    EXPECT_EQ(audio_client_stop_cue(client, AUDIO_CUE_RING_BACK), 0);
    EXPECT_EQ(cues->cues[AUDIO_CUE_RING_BACK].state.load(), AUDIO_CUE_STATE_STOP);
    audio_client_destroy(client);
}

} // namespace audio_cues_test
