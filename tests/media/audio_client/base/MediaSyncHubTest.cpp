#include "media/audio_client/base/media_sync_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace media_sync_hub_test {

constexpr uint32_t ntpBase = 3900000000u;
constexpr int64_t receiveTime = 10000000;

constexpr uint64_t ntpOf(uint32_t seconds, uint32_t fraction)
{
    return (static_cast<uint64_t>(seconds) << 32) | fraction;
}

// Audio whose current RTP time lies half a second after its first reference (16 kHz clock).
media_sync_audio_ref audioRef(uint32_t profile, int64_t playTime, int64_t delayLimit = 500000)
{
    return {profile, {ntpOf(ntpBase, 0), 16000}, {ntpOf(ntpBase + 1, 0), 32000}, 24000, playTime, delayLimit};
}

// Video whose last packet was sent at the same NTP time as that audio (90 kHz clock), shifted
// by senderShiftSeconds.
media_sync_video_ref videoRef(uint32_t profile, uint32_t senderShiftSeconds = 0)
{
    return {profile,
            "track",
            {ntpOf(ntpBase - senderShiftSeconds, 0), 90000},
            {ntpOf(ntpBase + 1 - senderShiftSeconds, 0), 180000},
            135000,
            receiveTime,
            0,
            0};
}

class MediaSyncHubTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(media_sync_hub_create(&hub), MEDIA_SYNC_HUB_OK); }
    void TearDown() override { hub->destroy(hub); }

    // One round as the speaker stream and the video service drive it: the audio is heard later
    // by the hub's current common offset; `skew` is how far the audio is ahead of the video
    // without that delay (the raw adjustment). Returns the video's adjustment.
    int64_t round(int64_t skew, int64_t delayLimit = 500000)
    {
        media_sync_audio_ref audio = audioRef(7, receiveTime + skew + hub->get_offset(hub), delayLimit);
        EXPECT_EQ(hub->set_audio_timing(hub, &audio, 1), MEDIA_SYNC_HUB_OK);
        media_sync_video_ref video = videoRef(7);
        EXPECT_EQ(hub->compute_offsets(hub, &video, 1), MEDIA_SYNC_HUB_OK);
        return video.adjustment;
    }

    // Brings the common offset to 100,000 µs (five raise requests in a row).
    void raiseOffsetTo100ms()
    {
        for (int i = 0; i < 5; ++i)
            round(-100000);
        ASSERT_EQ(hub->get_offset(hub), 100000);
    }

    media_sync_hub_s* hub = nullptr;
};

TEST_F(MediaSyncHubTest, RaiseIsAppliedOnTheFifthConsecutiveRequest)
{
    for (int call = 1; call <= 4; ++call) {
        EXPECT_EQ(round(-100000), -100000) << call;
        EXPECT_EQ(hub->get_offset(hub), 0) << call;
    }
    EXPECT_EQ(round(-100000), 0);
    EXPECT_EQ(hub->get_offset(hub), 100000);
    // With the audio delayed by the offset, the same skew keeps the offset where it is.
    EXPECT_EQ(round(-100000), 0);
    EXPECT_EQ(hub->get_offset(hub), 100000);
}

TEST_F(MediaSyncHubTest, RequestWithinThresholdInterruptsARaise)
{
    for (int i = 0; i < 3; ++i)
        round(-100000);
    round(0);
    for (int i = 0; i < 4; ++i)
        round(-100000);
    EXPECT_EQ(hub->get_offset(hub), 0);
    round(-100000);
    EXPECT_EQ(hub->get_offset(hub), 100000);
}

TEST_F(MediaSyncHubTest, DropIsAppliedAtOnceButSmallChangesAreIgnored)
{
    raiseOffsetTo100ms();
    // 100,000 -> 80,000: below the 33,333 threshold, nothing changes.
    EXPECT_EQ(round(-80000), 20000);
    EXPECT_EQ(hub->get_offset(hub), 100000);
    // 100,000 -> 20,000: a drop, applied at once.
    EXPECT_EQ(round(-20000), 0);
    EXPECT_EQ(hub->get_offset(hub), 20000);
    // Video no longer behind: the offset goes back to 0.
    EXPECT_EQ(round(10000), 10000);
    EXPECT_EQ(hub->get_offset(hub), 0);
}

TEST_F(MediaSyncHubTest, OffsetIsBoundedByTheDelayLimit)
{
    // Poly client: no delay allowed.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(round(-100000, 0), -100000);
    EXPECT_EQ(hub->get_offset(hub), 0);
    // Far behind: the offset stops at the limit, the adjustment has no lower bound.
    for (int i = 0; i < 5; ++i)
        round(-9000000);
    EXPECT_EQ(hub->get_offset(hub), 500000);
    EXPECT_EQ(round(-9000000), -9000000 + 500000);
}

TEST_F(MediaSyncHubTest, AdjustmentIsCappedAtEightSeconds)
{
    EXPECT_EQ(round(9000000), 8000000);
    EXPECT_EQ(hub->get_offset(hub), 0);
}

TEST_F(MediaSyncHubTest, UnmatchedAndUnusableRecordsGetTheCommonOffset)
{
    raiseOffsetTo100ms();
    media_sync_audio_ref audio = audioRef(7, receiveTime + hub->get_offset(hub) - 100000);
    ASSERT_EQ(hub->set_audio_timing(hub, &audio, 1), MEDIA_SYNC_HUB_OK);
    media_sync_video_ref videos[3] = {videoRef(7), videoRef(8), videoRef(7)};
    videos[2].first.rtp = 0; // no usable sender report yet
    ASSERT_EQ(hub->compute_offsets(hub, videos, 3), MEDIA_SYNC_HUB_OK);
    EXPECT_EQ(videos[0].adjustment, 0);
    EXPECT_EQ(videos[1].adjustment, 100000);
    EXPECT_EQ(videos[2].adjustment, 100000);
}

TEST_F(MediaSyncHubTest, MoreThanSevenMatchedRecordsResetTheOffset)
{
    raiseOffsetTo100ms();
    std::vector<media_sync_audio_ref> audio;
    std::vector<media_sync_video_ref> video;
    for (uint32_t profile = 1; profile <= 9; ++profile) {
        audio.push_back(audioRef(profile, receiveTime + hub->get_offset(hub) - 100000));
        video.push_back(videoRef(profile));
    }
    ASSERT_EQ(hub->set_audio_timing(hub, audio.data(), 7), MEDIA_SYNC_HUB_OK);
    ASSERT_EQ(hub->compute_offsets(hub, video.data(), 9), MEDIA_SYNC_HUB_OK);
    // Seven matched: the offset is still in use.
    EXPECT_EQ(hub->get_offset(hub), 100000);
    EXPECT_EQ(video[0].adjustment, 0);
    EXPECT_EQ(video[8].adjustment, 100000);
    // Eight or nine matched: the offset is turned off, the adjustments stay as measured.
    for (int matched : {8, 9}) {
        raiseOffsetTo100ms();
        ASSERT_EQ(hub->set_audio_timing(hub, audio.data(), matched), MEDIA_SYNC_HUB_OK);
        ASSERT_EQ(hub->compute_offsets(hub, video.data(), 9), MEDIA_SYNC_HUB_OK);
        EXPECT_EQ(hub->get_offset(hub), 0) << matched;
        for (int i = 0; i < matched; ++i)
            EXPECT_EQ(video[i].adjustment, -100000) << matched;
    }
}

TEST_F(MediaSyncHubTest, TimesMoreThanAMinuteApartAreRefused)
{
    raiseOffsetTo100ms();
    media_sync_audio_ref audio = audioRef(7, receiveTime + 100000 + 61000000);
    ASSERT_EQ(hub->set_audio_timing(hub, &audio, 1), MEDIA_SYNC_HUB_OK);
    media_sync_video_ref video = videoRef(7);
    video.adjustment = 123;
    EXPECT_EQ(hub->compute_offsets(hub, &video, 1), MEDIA_SYNC_HUB_LOCAL_TIME_OUT_OF_RANGE);
    EXPECT_EQ(video.adjustment, 0);
    EXPECT_EQ(hub->get_offset(hub), 100000);

    audio = audioRef(7, receiveTime + 100000);
    ASSERT_EQ(hub->set_audio_timing(hub, &audio, 1), MEDIA_SYNC_HUB_OK);
    media_sync_video_ref stale = videoRef(7, 61);
    EXPECT_EQ(hub->compute_offsets(hub, &stale, 1), MEDIA_SYNC_HUB_SENDER_TIME_OUT_OF_RANGE);
    EXPECT_EQ(stale.adjustment, 0);
    EXPECT_EQ(hub->get_offset(hub), 100000);

    // Absurd local times are refused the same way, without overflow.
    audio = audioRef(7, INT64_MAX);
    ASSERT_EQ(hub->set_audio_timing(hub, &audio, 1), MEDIA_SYNC_HUB_OK);
    media_sync_video_ref early = videoRef(7);
    early.receive_time = INT64_MIN;
    EXPECT_EQ(hub->compute_offsets(hub, &early, 1), MEDIA_SYNC_HUB_LOCAL_TIME_OUT_OF_RANGE);
}

TEST_F(MediaSyncHubTest, ClearingTheAudioTimingResetsTheOffset)
{
    raiseOffsetTo100ms();
    EXPECT_EQ(hub->set_audio_timing(hub, nullptr, 0), MEDIA_SYNC_HUB_OK);
    EXPECT_EQ(hub->get_offset(hub), 0);
    media_sync_video_ref video = videoRef(7);
    ASSERT_EQ(hub->compute_offsets(hub, &video, 1), MEDIA_SYNC_HUB_OK);
    EXPECT_EQ(video.adjustment, 0);
    EXPECT_EQ(hub->compute_offsets(hub, nullptr, 0), MEDIA_SYNC_HUB_OK);
}

TEST_F(MediaSyncHubTest, DefaultHooksAndFlags)
{
    uint64_t ntp = 99;
    EXPECT_EQ(hub->get_ntp_time(hub, &ntp), MEDIA_SYNC_HUB_NO_CLOCK);
    EXPECT_EQ(ntp, 0u);
    EXPECT_EQ(hub->get_client_time_usec(hub), 0);
    hub->set_video_sending(hub, 1);
    hub->set_video_receiving(hub, 0);
    EXPECT_EQ(hub->get_video_sending(hub), 1);
    EXPECT_EQ(hub->get_video_receiving(hub), 0);
    hub->set_video_receiving(hub, 1);
    EXPECT_EQ(hub->get_video_receiving(hub), 1);
}

TEST_F(MediaSyncHubTest, ClockHooksAreInstalledWhileAnotherThreadReadsThem)
{
    // The audio side reads the hooks on its own thread while the video client installs its clock.
    std::atomic<bool> sawClock{false};
    std::thread reader([this, &sawClock] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            uint64_t ntp = 0;
            const int status = hub->get_ntp_time(hub, &ntp);
            const int64_t usec = hub->get_client_time_usec(hub);
            if (status == MEDIA_SYNC_HUB_OK) {
                EXPECT_EQ(ntp, ntpOf(ntpBase, 1));
                // Installed second: once it answers, both hooks are the clock's.
                if (usec == 0)
                    continue;
                EXPECT_EQ(usec, 4242);
                sawClock = true;
                return;
            }
            EXPECT_EQ(status, MEDIA_SYNC_HUB_NO_CLOCK);
        }
    });
    hub->get_ntp_time = [](media_sync_hub_s*, uint64_t* ntp) {
        *ntp = ntpOf(ntpBase, 1);
        return int{MEDIA_SYNC_HUB_OK};
    };
    hub->get_client_time_usec = [](media_sync_hub_s*) { return int64_t{4242}; };
    reader.join();
    EXPECT_TRUE(sawClock);
}

TEST_F(MediaSyncHubTest, AudioAndVideoSidesMayRunOnDifferentThreads)
{
    std::thread audioThread([this] {
        for (int i = 0; i < 2000; ++i) {
            media_sync_audio_ref audio = audioRef(7, receiveTime - 100000);
            hub->set_audio_timing(hub, i % 10 == 0 ? nullptr : &audio, 1);
            hub->get_video_receiving(hub);
        }
    });
    std::thread videoThread([this] {
        for (int i = 0; i < 2000; ++i) {
            media_sync_video_ref video = videoRef(7);
            EXPECT_EQ(hub->compute_offsets(hub, &video, 1), MEDIA_SYNC_HUB_OK);
            hub->set_video_receiving(hub, i & 1);
        }
    });
    audioThread.join();
    videoThread.join();
    // The last writes of each side are what the hub holds, and a deterministic round from a
    // cleared timing behaves as on one thread: four raise requests, applied on the fifth.
    EXPECT_EQ(hub->get_video_receiving(hub), 1);
    ASSERT_EQ(hub->set_audio_timing(hub, nullptr, 0), MEDIA_SYNC_HUB_OK);
    EXPECT_EQ(hub->get_offset(hub), 0);
    for (int call = 1; call <= 4; ++call)
        EXPECT_EQ(round(-100000), -100000) << call;
    EXPECT_EQ(round(-100000), 0);
    EXPECT_EQ(hub->get_offset(hub), 100000);
}

} // namespace media_sync_hub_test
