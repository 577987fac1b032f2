#include "app/UIKit/NumericalString.h"

#include <gtest/gtest.h>

namespace numerical_string_test {

using namespace kivo;

TEST(NumericalStringTest, KeepsTheDigitsAndBeepsOnceWhenAnythingIsTakenOut)
{
    struct Case {
        QString typed;
        QString kept;
        int beeps;
    };
    const Case cases[] = {
        {"555-0199", "5550199", 1},
        {"5550199", "5550199", 0},
        {"a1b2c3 ", "123", 1},                         // several taken out: still one beep
        {QString::fromUtf8("\u0661\u0662 7"), "7", 1}, // other scripts' digits are not 0 to 9
        {QString::fromUtf8("4\U0001F600"), "4", 1},    // both halves of a surrogate pair go
        {"", "", 0},
    };
    for (const Case& c : cases) {
        int beeps = 0;
        EXPECT_EQ(numericalStringFromString(c.typed, [&] { ++beeps; }), c.kept) << c.typed.toStdString();
        EXPECT_EQ(beeps, c.beeps) << c.typed.toStdString();
    }
}

} // namespace numerical_string_test
