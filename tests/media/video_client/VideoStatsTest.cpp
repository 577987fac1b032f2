/*
 * Feeds hand-made reports to the video statistics and checks the sums, the rates, the log line and
 * the sample frame made from them. Byte totals are summed anew from the candidate pairs at each
 * update, while rates need two bandwidth reports with different timestamps. The three helpers
 * build one report each, with values as text.
 */
#include "media/media_client/video_client/video_stats.h"

#include "media/media_client/video_client/video_control.pb.h"
#include "tests/media/video_client/VideoTestSupport.h"

#include <gtest/gtest.h>

namespace video_stats_test {

// Neither argument may be null, because a std::string is built from each.
KitStatsReport pair(const char* sent, const char* received)
{
    return {"googCandidatePair", 0, {{"bytesSent", sent}, {"bytesReceived", received}}};
}

// The timestamp counts here: rates are taken over the milliseconds between two such reports.
KitStatsReport bandwidth(double timestampMs, std::map<std::string, std::string> values = {})
{
    return {"VideoBwe", timestampMs, std::move(values)};
}

// Takes the map by value and adds the track id, which decides whether the statistics read the
// report.
KitStatsReport camera(const char* track, std::map<std::string, std::string> values)
{
    values["googTrackId"] = track;
    return {"ssrc", 0, std::move(values)};
}

TEST(VideoStatsTest, SumsPairsAndReadsTheCameraReport)
{
    CVideoStats stats;
    // Sent bytes are 1000 + 200 = 1200, received bytes 10 + 5 = 15. A lost fraction of 0.257
    // becomes 25 percent, cut and not rounded up.
    stats.UpdateFromReports(
        {pair("1000", "10"), pair("200", "5"),
         camera("video_cameralabel", {{"packetsLost", "4"}, {"googFrameRateSent", "15"}, {"fractionLost", "0.257"}})});
    EXPECT_EQ(stats.txb(), 1200u);
    EXPECT_EQ(stats.rxb(), 15u);
    EXPECT_EQ(stats.GetFractionLostPercent(), 25);
    EXPECT_EQ(stats.txpl(), 4u);
    EXPECT_EQ(stats.txfps(), 15u);

    // Another track's report changes nothing; the camera's without a loss count gives 0.
    stats.UpdateFromReports({camera("video_fake_label", {{"packetsLost", "9"}, {"googFrameRateSent", "30"}})});
    EXPECT_EQ(stats.txpl(), 4u);
    EXPECT_EQ(stats.txfps(), 15u);
    EXPECT_EQ(stats.GetFractionLostPercent(), 25);
    EXPECT_EQ(stats.txb(), 0u); // re-summed over no pairs
    // Negative values become 0 instead of wrapping round to huge unsigned counts, and the missing
    // frame rate gives 0 too.
    stats.UpdateFromReports({camera("video_cameralabel", {{"packetsLost", "-3"}, {"fractionLost", "-0.5"}})});
    EXPECT_EQ(stats.txpl(), 0u);
    EXPECT_EQ(stats.txfps(), 0u);
    EXPECT_EQ(stats.GetFractionLostPercent(), 0);

    stats.UpdateFromReports({});
    EXPECT_EQ(stats.txpl(), 0u);
}

TEST(VideoStatsTest, RatesOverTheBandwidthReportsInterval)
{
    videotest::VideoLogCapture log;
    CVideoStats stats;
    stats.UpdateFromReports({pair("0", "1000"), bandwidth(10'000, {{"googAvailableSendBandwidth", "300000"}})});
    for (int i = 0; i < 60; ++i)
        stats.CountRemoteFrame();
    for (int i = 0; i < 30; ++i)
        stats.CountLocalFrame();
    // Two seconds after the first report: (251000 - 1000) bytes * 8 / 2 = 1000000 bits per second,
    // 60 / 2 = 30 remote and 30 / 2 = 15 local frames per second.
    stats.UpdateFromReports({pair("0", "251000"), bandwidth(12'000, {{"googAvailableReceiveBandwidth", "900000"}})});
    EXPECT_EQ(stats.rx(), 1'000'000u);
    EXPECT_EQ(stats.rrfps(), 30u);
    EXPECT_EQ(stats.lrfps(), 15u);
    EXPECT_EQ(stats.GetAvailableSendBandwidth(), 300000u); // kept from the earlier report
    EXPECT_EQ(stats.GetAvailableReceiveBandwidth(), 900000u);

    // Same stamp, or no bandwidth report: no rates computed.
    stats.UpdateFromReports({pair("0", "999000"), bandwidth(12'000)});
    EXPECT_EQ(stats.rx(), 1'000'000u);
    EXPECT_EQ(stats.rrfps(), 30u);
    // The byte total follows the pairs even without a bandwidth report, while the rate keeps its
    // last value.
    stats.UpdateFromReports({pair("0", "5000000")});
    EXPECT_EQ(stats.rx(), 1'000'000u);
    EXPECT_EQ(stats.rxb(), 5'000'000u);

    stats.SetReceiveTarget(450'000);
    stats.LogStats();
    const auto lines = log.containing("txest:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, VIDEO_LOG_INFO);
    EXPECT_NE(lines[0].second.find(" thread="), std::string::npos);
    // Bandwidths and rx are printed in thousands, so 450000 shows as 450, but byte totals in full.
    // The thread is checked apart, without its value.
    EXPECT_NE(lines[0].second.find("txest:300 txtar:0 txenc:0 tx:0 txb:0 txfl:0 txpl:0 txrtx:0 txfps:0 txbd:0 "
                                   "rxest:900 rxtar:450 rx:1000 rxb:5000000 lrfps:15 rrfps:30\n"),
              std::string::npos)
        << lines[0].second;

    StatsSampleFrame sample;
    stats.FillStatsSample(&sample);
    EXPECT_EQ(sample.rx(), 1'000'000u);
    EXPECT_EQ(sample.rxtar(), 450'000u);
    EXPECT_EQ(sample.txest(), 300'000u);
    // All fourteen present, zeros too.
    const auto* descriptor = StatsSampleFrame::descriptor();
    // Presence is asked through reflection, because reading a 0 does not tell a set field from an
    // unset one.
    ASSERT_EQ(descriptor->field_count(), 14);
    for (int i = 0; i < descriptor->field_count(); ++i)
        EXPECT_TRUE(sample.GetReflection()->HasField(sample, descriptor->field(i))) << descriptor->field(i)->name();
}

} // namespace video_stats_test
