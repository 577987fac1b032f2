/*
 * Runs the screen streamer with a real encoder but a doubled socket, a scripted capturer and a
 * clock that the tests move by hand. Each tick may capture, encode and send one frame through the
 * link's callback, which here only records the length. Events reach the streamer through notify,
 * and their effects are read from its level, the encoder's bitrate and the rate limits the socket
 * double recorded. The last test also reads the streamer's dump file back and decodes it.
 */
#include "media/screen_client/source/vp8/screen_client_input_decoder.h"
#include "media/screen_client/source/vp8/screen_client_screen_streamer.h"

#include "tests/media/screen_client/vp8/SocketDouble.h"
#include "tests/media/screen_client/vp8/SyntheticCapturer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace screen_streamer_test {

constexpr uint64_t kSecond = 1000000;

// The link's callbacks and the clock capture this object's address, so it can be neither copied
// nor moved.
struct Rig {
    SyntheticCapturer capturer;
    SocketDouble socket;
    uint64_t now = 1000 * kSecond;
    bool grantsQos = false;
    int sendResult = 0;
    std::vector<size_t> sent;
    screen_client_output_encoder_s* encoder = nullptr;
    screen_client_screen_streamer_s* streamer = nullptr;
    screen_client_source_s source{0, 0, 0, 40, 64, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 1.0f};

    explicit Rig(int fps = 3)
    {
        EXPECT_EQ(screen_client_output_encoder_init(&encoder, fps, &capturer, nullptr), 0);
        screen_client_streamer_link_s link;
        link.socket = &socket.socket;
        link.send_frame = [this](const uint8_t*, size_t length) {
            sent.push_back(length);
            return sendResult;
        };
        link.has_capability = [this](uint32_t capability) {
            return grantsQos && capability == SCREEN_CLIENT_CAPABILITY_QOS;
        };
        EXPECT_EQ(screen_client_screen_streamer_create(&streamer, nullptr, encoder, link, fps, [this] { return now; }),
                  0);
    }
    ~Rig()
    {
        // The streamer goes first because it works on the encoder, which the rig owns and destroys
        // itself. The capturer and the socket are members and outlive both.
        if (streamer)
            streamer->destroy(streamer);
        encoder->destroy(encoder);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    int tick()
    {
        float scale = 1.0f;
        return streamer->tick(streamer, &source, 0, nullptr, false, &scale);
    }
};

// Level 2 at 3 frames a second: 600 kbps gives a budget of 25,000 bytes a frame and a write rate
// of 97,500 bytes a second; frames are skipped while the socket holds more than the budget.
TEST(ScreenStreamer, BudgetRateLimitAndFrameSkip)
{
    Rig rig;
    EXPECT_EQ(rig.streamer->level, 2);
    // 600 kbps are 75,000 bytes a second, a third of which is 25,000 a frame. The write rate adds
    // 30 %, the burst is twice that rate, and the read limits are ten times the write limits.
    EXPECT_EQ(rig.streamer->frame_budget, 25000);
    EXPECT_TRUE(rig.socket.limited);
    EXPECT_EQ(rig.socket.writeRate, 97500u);
    EXPECT_EQ(rig.socket.writeBurst, 195000u);
    EXPECT_EQ(rig.socket.readRate, 975000u);
    EXPECT_EQ(rig.socket.readBurst, 1950000u);
    EXPECT_EQ(rig.socket.ticks, 200);

    // One byte above the budget skips the frame, while exactly 25,000 still sends. A skipped frame
    // is no error, so both ticks return 0 and only the list of sent frames tells them apart.
    rig.socket.pending = 25001;
    EXPECT_EQ(rig.tick(), 0);
    EXPECT_TRUE(rig.sent.empty());
    rig.socket.pending = 25000;
    EXPECT_EQ(rig.tick(), 0);
    EXPECT_EQ(rig.sent.size(), 1u);

    // A failed send ends the tick with its result.
    rig.sendResult = 7;
    EXPECT_EQ(rig.tick(), 7);
    // The send would still return 7, so a result of -1 shows that a failed capture ends the tick
    // before anything is sent.
    rig.capturer.fail = true;
    EXPECT_EQ(rig.tick(), -1);
}

// Under quality control, well-acknowledged windows raise the level (at most to 3); a relay
// without the capability never changes it.
TEST(ScreenStreamer, QualityControlOnlyWithTheCapability)
{
    for (bool grants : {false, true}) {
        SCOPED_TRACE(grants);
        Rig rig;
        // Set before the connection opens, as the streamer has to find the capability when it
        // handles that event.
        rig.grantsQos = grants;
        rig.streamer->notify(rig.streamer, SCREEN_CLIENT_STREAMER_CONNECTION_OPEN, nullptr);
        // 16 rounds of 0.4 s make 6.4 s, enough to pass the five seconds that quality control
        // waits for before it decides.
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(rig.tick(), 0);
            rig.streamer->notify(rig.streamer, SCREEN_CLIENT_STREAMER_FRAME_ACKED, nullptr);
            rig.now += kSecond * 2 / 5;
        }
        EXPECT_EQ(rig.streamer->level, grants ? 3 : 2);
        EXPECT_EQ(rig.encoder->target_bitrate(rig.encoder), grants ? 800 : 600);
    }
}

// Remote control lifts the rate limit at level 5; its end restores the level before it; an
// unshare returns to level 2.
TEST(ScreenStreamer, RemoteControlAndUnshare)
{
    Rig rig;
    // Encoder and streamer each hold a level of their own, so both are set by hand to start from
    // the same state.
    ASSERT_EQ(rig.encoder->set_quality_level(rig.encoder, 1), 0);
    rig.streamer->level = 1;
    rig.streamer->notify(rig.streamer, REMOTE_CONTROLLED_BEGIN, nullptr);
    ASSERT_EQ(rig.tick(), 0);
    EXPECT_FALSE(rig.socket.limited);
    // Levels 3 and 5 share a bitrate of 800, so the minimum quantiser of 20 is what identifies
    // level 5.
    EXPECT_EQ(rig.encoder->level_min_q, 20);
    EXPECT_EQ(rig.encoder->target_bitrate(rig.encoder), 800);

    rig.streamer->notify(rig.streamer, REMOTE_CONTROLLED_END, nullptr);
    ASSERT_EQ(rig.tick(), 0);
    EXPECT_TRUE(rig.socket.limited);
    EXPECT_EQ(rig.encoder->target_bitrate(rig.encoder), 400);
    // Level 1 has 400 kbps, or 50,000 bytes a second, plus 30 %.
    EXPECT_EQ(rig.socket.writeRate, 65000u);
    EXPECT_EQ(rig.streamer->remote_phase, SCREEN_CLIENT_REMOTE_NONE);

    rig.streamer->notify(rig.streamer, SCREEN_CLIENT_STREAMER_RESET, nullptr);
    // The reset takes effect within notify; no tick is needed.
    EXPECT_EQ(rig.streamer->level, 2);
    EXPECT_EQ(rig.encoder->target_bitrate(rig.encoder), 600);
    EXPECT_EQ(rig.socket.writeRate, 97500u);
}

// The dump file holds each frame as a native 32-bit size and its bytes, readable by its owner
// only, and decodes back.
TEST(ScreenStreamer, DumpFileReadsBackAndDecodes)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kivo-screen-dump-" + std::to_string(getpid()))).string();
    ASSERT_EQ(setenv("KIVO_ENV_SCREEN_DUMP", path.c_str(), 1), 0);
    // The dump path is read while the streamer is created, so the variable can be removed right
    // after.
    auto rig = std::make_unique<Rig>();
    unsetenv("KIVO_ENV_SCREEN_DUMP");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(rig->tick(), 0);
    // Copied before the rig goes. Destroying the rig ends the streamer's writing, so the file is
    // complete when it is read below.
    const std::vector<size_t> sent = rig->sent;
    rig.reset();

    struct stat info { };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());

    screen_client_input_decoder_s* decoder = nullptr;
    ASSERT_EQ(screen_client_input_decoder_init(&decoder), 0);
    std::vector<uint8_t> pool;
    std::vector<size_t> read;
    size_t at = 0;
    // Walks the records by their sizes: frames of 100 and 50 bytes would start at 0 and 104 and
    // end at 158. The size is copied out with memcpy because a record may begin at an unaligned
    // offset.
    while (at + 4 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at, 4);
        at += 4;
        ASSERT_LE(at + size, bytes.size());
        read.push_back(size);
        EXPECT_EQ(decoder->decode(decoder, bytes.data() + at, size), 0);
        screen_client_decoded_frame_s frame;
        EXPECT_EQ(decoder->next_frame(decoder, &frame, &pool), 0);
        EXPECT_EQ(frame.width, 64u);
        at += size;
    }
    decoder->destroy(decoder);
    // Ending exactly at the file's size rules out a cut-off record or stray bytes after the last
    // one.
    EXPECT_EQ(at, bytes.size());
    EXPECT_EQ(read, sent);
    EXPECT_EQ(read.size(), 3u);

    // A dump path that cannot be opened makes the creation fail. The encoder still belongs to the
    // caller then and is destroyed here.
    ASSERT_EQ(setenv("KIVO_ENV_SCREEN_DUMP", "/nonexistent-dir/dump", 1), 0);
    SyntheticCapturer capturer;
    SocketDouble socket;
    screen_client_output_encoder_s* encoder = nullptr;
    ASSERT_EQ(screen_client_output_encoder_init(&encoder, 3, &capturer, nullptr), 0);
    screen_client_streamer_link_s link;
    link.socket = &socket.socket;
    screen_client_screen_streamer_s* streamer = nullptr;
    EXPECT_EQ(screen_client_screen_streamer_create(&streamer, nullptr, encoder, link, 3), -1);
    unsetenv("KIVO_ENV_SCREEN_DUMP");
    encoder->destroy(encoder);
}

} // namespace screen_streamer_test
