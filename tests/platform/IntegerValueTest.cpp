/*
 * Runs a table of texts through kivo::integerValue and compares each result with the 64-bit number
 * expected, printing the text on a mismatch.
 */
#include "platform/IntegerValue.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace integer_value_test {

TEST(IntegerValueTest, LeadingIntegerOfTheText)
{
    // Trailing text is ignored, so "-7:60" gives -7; numbers out of range clamp to the nearest
    // limit.
    const std::vector<std::pair<QString, qint64>> cases{
        {"25", 25},
        {"  25x", 25},
        {"+7", 7},
        {"-7:60", -7},
        {"x25", 0},
        {"", 0},
        {"-", 0},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"99999999999999999999", std::numeric_limits<qint64>::max()},
        {"-99999999999999999999", std::numeric_limits<qint64>::min()},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(kivo::integerValue(text), expected) << text.toStdString();
}

} // namespace integer_value_test
