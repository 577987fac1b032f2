// The zoom steps, the sizes derived from the body size and the saved size.

#include "app/Chat/ChatTableScaling.h"
#include "tests/app/Chat/ChatTestSupport.h"

#include <cmath>
#include <limits>

namespace kivo::test {
namespace chat_table_scaling_test {

using ChatTableScalingTest = ChatTest;

TEST_F(ChatTableScalingTest, LabelSizesFollowTheBodySizeInsideTheRangeOnly)
{
    struct Case {
        double body, dateTime, separator, search;
    };
    // The label sizes keep no fixed distance from the body size: body 12 gives a separator of 13,
    // body 16 one of 18. The last two cases lie outside the range: 30 and 8 stay as body sizes,
    // but their labels are those of body 12.
    const QList<Case> cases{{9, 8, 10, 11},   {10, 9, 11, 12},  {12, 11, 13, 14}, {13, 12, 14, 15}, {16, 14, 18, 18},
                            {18, 16, 20, 20}, {24, 22, 26, 28}, {30, 11, 13, 14}, {8, 11, 13, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const ChatFontMetrics m = ChatTableScaling::fontMetricsFromSize(c.body);
        EXPECT_EQ(m.bodyFontSize, c.body);
        EXPECT_EQ(m.dateTimeLabelFontSize, c.dateTime);
        EXPECT_EQ(m.separatorFontSize, c.separator);
        EXPECT_EQ(m.searchSeparatorFontSize, c.search);
        EXPECT_GT(m.dateTimeLabelHeight, c.dateTime * 0.8) << "a label is at least about as high as its font";
        EXPECT_GT(m.separatorLabelHeight, c.separator * 0.8);
        EXPECT_GT(m.searchSeparatorLabelHeight, c.search * 0.8);
    }
    EXPECT_LT(ChatTableScaling::fontMetricsFromSize(9).dateTimeLabelHeight,
              ChatTableScaling::fontMetricsFromSize(24).dateTimeLabelHeight);
}

TEST_F(ChatTableScalingTest, ZoomStepsAndWhichCommandsAreEnabled)
{
    struct Case {
        double size, in, out;
        bool canIn, canOut, canReset;
    };
    // The steps are 9, 10, 12, 16, 18 and 24. A size between two steps moves to its neighbour, so
    // 13 goes in to 16 and out to 12. Beyond the ends both directions lead to the nearest end, 30
    // to 24 and 5 to 9, and only the command pointing back inside is enabled.
    const QList<Case> cases{
        {12, 16, 10, true, true, false}, {18, 24, 16, true, true, true}, {24, 24, 18, false, true, true},
        {10, 12, 9, true, true, true},   {9, 10, 9, true, false, true},  {13, 16, 12, true, true, true},
        {30, 24, 24, false, true, true}, {5, 9, 9, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(ChatTableScaling::zoomedIn(c.size), c.in);
        EXPECT_EQ(ChatTableScaling::zoomedOut(c.size), c.out);
        EXPECT_EQ(ChatTableScaling::canZoomIn(c.size), c.canIn);
        EXPECT_EQ(ChatTableScaling::canZoomOut(c.size), c.canOut);
        EXPECT_EQ(ChatTableScaling::canResetToActualSize(c.size), c.canReset);
    }
}

TEST_F(ChatTableScalingTest, TheSavedSizeReadsAsAbsentUnlessPositiveAndFinite)
{
    EXPECT_EQ(ChatTableScaling::savedFontSize(), 12) << "nothing saved";
    ChatTableScaling::saveFontSize(13);
    EXPECT_EQ(ChatTableScaling::savedFontSize(), 13);
    // 30 lies above the largest zoom step and is still read back as it was saved.
    ChatTableScaling::saveFontSize(30);
    EXPECT_EQ(ChatTableScaling::savedFontSize(), 30);
    auto& defaults = UserDefaults::standardUserDefaults();
    for (const QVariant& bad : {QVariant(0.0), QVariant(-4.0), QVariant(std::numeric_limits<double>::quiet_NaN()),
                                QVariant(std::numeric_limits<double>::infinity()), QVariant("big")}) {
        // Written straight to the defaults, past saveFontSize. The last good value was 30, so
        // reading 12 shows that the default size is used and not the value saved before.
        defaults.setObject(bad, ChatTableScaling::kSavedFontSizeKey);
        EXPECT_EQ(ChatTableScaling::savedFontSize(), 12) << bad.toString().toStdString();
    }
}

} // namespace chat_table_scaling_test
} // namespace kivo::test
