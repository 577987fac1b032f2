#include "media/screen_client/source/vp8/screen_client_presenter_qos.h"

#include "tests/media/screen_client/vp8/SocketDouble.h"

#include <gtest/gtest.h>

#include <memory>

namespace presenter_qos_test {

constexpr uint64_t kSecond = 1000000;

struct Rig {
    SocketDouble socket;
    uint64_t now = 1000 * kSecond;
    screen_client_presenter_qos_s* qos = nullptr;

    explicit Rig(int kbps)
    {
        EXPECT_EQ(screen_client_presenter_qos_create(&qos, nullptr, &socket.socket, [this] { return now; }), 0);
        qos->notify(qos, SCREEN_CLIENT_QOS_BITRATE_SET, kbps);
        EXPECT_EQ(qos->evaluate(qos), SCREEN_CLIENT_QOS_NONE); // the first window begins
    }
    ~Rig() { qos->destroy(qos); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // One window of `seconds` with `frames` frames: with `good`, every frame is acknowledged;
    // else only the first, whose bytes are 55 % of the window's. Then evaluates.
    int window(double seconds, int frames, bool good)
    {
        const uint64_t start = now;
        const auto step = static_cast<uint64_t>(seconds * kSecond) / static_cast<uint64_t>(frames + 1);
        for (int i = 0; i < frames; ++i) {
            now += step;
            qos->notify(qos, SCREEN_CLIENT_QOS_FRAME_SENT, good || i > 0 ? 90 : 110 * (frames - 1));
            if (good || i == 0) {
                now += step / 4;
                qos->notify(qos, SCREEN_CLIENT_QOS_FRAME_ACKED, 0);
            }
        }
        now = start + static_cast<uint64_t>(seconds * kSecond);
        return qos->evaluate(qos);
    }
    // Acknowledges every frame still in flight.
    void ackAll()
    {
        while (!qos->sent.empty())
            qos->notify(qos, SCREEN_CLIENT_QOS_FRAME_ACKED, 0);
    }
};

TEST(PresenterQos, NoDecisionBeforeFiveSecondsNorOnAnEmptyWindow)
{
    Rig rig(600);
    // 4.9 s: no decision, and the window goes on.
    EXPECT_EQ(rig.window(4.9, 10, true), SCREEN_CLIENT_QOS_NONE);
    rig.now += kSecond / 5;
    EXPECT_EQ(rig.qos->evaluate(rig.qos), SCREEN_CLIENT_QOS_INCREASE);

    Rig idle(600);
    idle.now += 30 * kSecond;
    EXPECT_EQ(idle.qos->evaluate(idle.qos), SCREEN_CLIENT_QOS_NONE);
}

// Q = 0.55 lowers the bitrate only below 2 frames a second, and only more than 10 s after the
// last change.
TEST(PresenterQos, DecreaseNeedsFewFramesAndTenSecondsSinceTheLastChange)
{
    struct Case {
        int frames; // in 5.5 s
        int second; // the decision of the second window (11 s after the start)
    };
    for (const Case& c : {Case{14, SCREEN_CLIENT_QOS_NONE}, Case{10, SCREEN_CLIENT_QOS_DECREASE}}) {
        SCOPED_TRACE(c.frames);
        Rig rig(600);
        EXPECT_EQ(rig.window(5.5, c.frames, false), SCREEN_CLIENT_QOS_NONE);
        EXPECT_EQ(rig.qos->history[0].failures, 0);
        EXPECT_EQ(rig.window(5.5, c.frames, false), c.second);
        EXPECT_EQ(rig.qos->history[0].failures, c.second == SCREEN_CLIENT_QOS_DECREASE ? 1 : 0);
    }
}

// After two failures at 800 kbps, raising from 600 kbps waits min(5 × 2², 120) = 20 s; with no
// failures, 5 s.
TEST(PresenterQos, IncreaseBacksOffAfterFailuresAtTheHigherBitrate)
{
    Rig rig(800);
    std::vector<int> decisions;
    for (int i = 0; i < 4; ++i)
        decisions.push_back(rig.window(5.5, 10, false));
    EXPECT_EQ(decisions,
              (std::vector<int>{SCREEN_CLIENT_QOS_NONE, SCREEN_CLIENT_QOS_DECREASE, SCREEN_CLIENT_QOS_NONE,
                                SCREEN_CLIENT_QOS_DECREASE}));
    rig.qos->notify(rig.qos, SCREEN_CLIENT_QOS_BITRATE_SET, 600);
    rig.ackAll();
    decisions.clear();
    for (int i = 0; i < 4; ++i)
        decisions.push_back(rig.window(5.5, 10, true));
    EXPECT_EQ(decisions,
              (std::vector<int>{SCREEN_CLIENT_QOS_NONE, SCREEN_CLIENT_QOS_NONE, SCREEN_CLIENT_QOS_NONE,
                                SCREEN_CLIENT_QOS_INCREASE}));
    // The failures at or below the bitrate raised from are forgotten; 800's stay.
    for (const auto& h : rig.qos->history)
        EXPECT_EQ(h.failures, h.kbps == 800 ? 2 : 0) << h.kbps;

    Rig fresh(600);
    EXPECT_EQ(fresh.window(5.5, 10, true), SCREEN_CLIENT_QOS_INCREASE);
}

TEST(PresenterQos, AcknowledgementWithNothingInFlightIsIgnored)
{
    Rig rig(600);
    rig.qos->notify(rig.qos, SCREEN_CLIENT_QOS_FRAME_ACKED, 0);
    EXPECT_EQ(rig.qos->acked_bytes, 0);
    rig.qos->notify(rig.qos, SCREEN_CLIENT_QOS_FRAME_SENT, 1000);
    rig.now += kSecond / 10;
    rig.qos->notify(rig.qos, SCREEN_CLIENT_QOS_FRAME_ACKED, 0);
    rig.qos->notify(rig.qos, SCREEN_CLIENT_QOS_FRAME_ACKED, 0);
    EXPECT_EQ(rig.qos->acked_bytes, 1000);
    EXPECT_DOUBLE_EQ(rig.qos->min_rtt, 100.0);
    ASSERT_EQ(rig.qos->samples.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.qos->samples[0], 80.0); // 1000 bytes in 0.1 s
}

} // namespace presenter_qos_test
