#include "media/audio_client/playout/playout_delay_filter.h"
#include "tests/support/media/LogTestSupport.h"

#include <gtest/gtest.h>

namespace playout_delay_filter_test {

class PlayoutDelayFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(playout_delay_filter_create(&filter, 3, log.logger()), 0);
        ASSERT_NE(filter, nullptr);
    }
    void TearDown() override { filter->destroy(filter); }

    double feed(double value) { return filter->filter(filter, value); }

    CollectingLogger log;
    playout_delay_filter_t* filter = nullptr;
};

TEST_F(PlayoutDelayFilterTest, StabilisesOnTheNinthEqualValueAndLeavesAfterSixFarOnes)
{
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(feed(10.0), 0.0) << "value " << i;
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(feed(10.0), 10.0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "Playout delay filter [3]: stabilized at 10.000000\n");
    EXPECT_EQ(log.lines()[0].level, QLOG_LOGGER_INFO);

    // Five far values, one close one: the far count starts again.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(feed(13.0), 10.0);
    EXPECT_EQ(feed(11.5), 10.0);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(feed(13.0), 10.0);
    EXPECT_EQ(log.lines().size(), 1u);
    // The sixth far value in a row leaves the stable state; the output stays until the filter
    // settles on the new level.
    EXPECT_EQ(feed(13.0), 10.0);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1].text,
              "Playout delay filter [3]: un - stabilized with raw delay 13.000000 delta 3.000000 "
              "current_avg: 10.000000  threshold: 1.000000\n");
    int fed = 0;
    double output = 10.0;
    while (output == 10.0 && fed < 20) {
        output = feed(13.0);
        ++fed;
    }
    EXPECT_EQ(output, 13.0);
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[2].text, "Playout delay filter [3]: stabilized at 13.000000\n");
}

TEST_F(PlayoutDelayFilterTest, ResetRestartsStabilisationAndKeepsTheOutput)
{
    for (int i = 0; i < 9; ++i)
        feed(20.0);
    ASSERT_EQ(feed(20.0), 20.0);
    ASSERT_EQ(log.lines().size(), 1u);
    filter->reset(filter);
    // Unstable again, the stable count (6) and the history (four times 20) kept. The first three
    // values of 30 lie 7.5, 5 and 2.5 from the mean of the history they enter: the count falls to
    // 3. From the fourth the history holds only 30: close values, the count goes to 4 and 5, and
    // the sixth value, counted on 5, stabilises. The old output holds until then; a reset is not
    // an un-stabilisation and is not logged.
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(feed(30.0), 20.0) << "value " << i;
    EXPECT_EQ(feed(30.0), 30.0);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1].text, "Playout delay filter [3]: stabilized at 30.000000\n");

    // Noise below 1 around the level settles as well.
    playout_delay_filter_t* quiet = nullptr;
    ASSERT_EQ(playout_delay_filter_create(&quiet, 0, nullptr), 0);
    double output = 0;
    for (int i = 0; i < 40; ++i)
        output = quiet->filter(quiet, 50.0 + (i % 2 ? 0.3 : -0.3));
    EXPECT_NEAR(output, 50.0, 0.5);
    quiet->destroy(quiet);
    EXPECT_EQ(playout_delay_filter_create(nullptr, 0, nullptr), -1);
}

} // namespace playout_delay_filter_test
