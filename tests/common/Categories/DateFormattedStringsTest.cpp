/*
 * Checks the wording and the day arithmetic of the date formatting functions against literal
 * results. The fixture makes US English the process-wide default locale before each test and puts
 * the previous one back afterwards, so month and weekday names do not depend on the machine. Dates
 * are built by one helper, and the relative formatters are given a fixed reference time instead of
 * reading the clock.
 */
#include "common/Categories/DateComponentsFormattedStrings.h"
#include "common/Categories/DateUtilityMethods.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace date_formatted_strings_test {

using namespace kivo;

class DateFormattedStringsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A default-constructed QLocale copies the current default, so it has to be taken before
        // setDefault replaces that default.
        previous = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(previous); }

    static QDateTime at(int year, int month, int day, int hour = 0, int minute = 0)
    {
        return QDateTime(QDate(year, month, day), QTime(hour, minute));
    }

    QLocale previous;
};

TEST_F(DateFormattedStringsTest, TwelveHourClockAndMonthNames)
{
    struct Case {
        qint64 hour, minute;
        const char* expected;
    };
    // Hours 0 and 12 both show as 12 and differ only in AM or PM; hour 13 becomes 1 without a
    // leading zero, while minutes keep two digits.
    const Case cases[] = {{0, 5, "12:05 AM"},  {11, 59, "11:59 AM"}, {12, 0, "12:00 PM"},
                          {13, 10, "1:10 PM"}, {23, 59, "11:59 PM"}, {9, 0, "9:00 AM"}};
    for (const Case& c : cases) {
        DateComponents components;
        components.hour = c.hour;
        components.minute = c.minute;
        EXPECT_EQ(timeString(components), c.expected) << c.hour << ":" << c.minute;
    }

    DateComponents components;
    components.month = 1;
    EXPECT_EQ(monthString(components), "JAN");
    components.month = 12;
    EXPECT_EQ(monthString(components), "DEC");
    // Months count from 1, so 0 and 13 are the nearest values outside the range; they and the
    // undefined marker give a null string.
    for (qint64 month : {qint64(0), qint64(13), DateComponents::kUndefinedDateComponent}) {
        components.month = month;
        EXPECT_TRUE(monthString(components).isNull()) << month;
    }
}

TEST_F(DateFormattedStringsTest, RelativeTextsNameTodayAndYesterday)
{
    const QDateTime now = at(2024, 3, 15, 9, 30);
    const QDateTime earlierToday = at(2024, 3, 15, 0, 1);
    // Only 9 hours 31 minutes before now, yet on the previous date: "Yesterday" goes by the
    // calendar, not by elapsed hours.
    const QDateTime lastNight = at(2024, 3, 14, 23, 59);
    const QDateTime tomorrow = at(2024, 3, 16, 8, 0);
    const QDateTime lastWeek = at(2024, 3, 8, 14, 5);

    EXPECT_EQ(stringShorterRelativeDate(earlierToday, now), "");
    // QString compares null and empty as equal, so the check against "" cannot show that the
    // result is non-null.
    EXPECT_FALSE(stringShorterRelativeDate(earlierToday, now).isNull());
    EXPECT_EQ(stringShorterRelativeDate(lastNight, now), "Yesterday");
    // This form has no word for a future day and falls back to the date, whereas
    // stringShortRelativeDateWithTime below says "Tomorrow".
    EXPECT_EQ(stringShorterRelativeDate(tomorrow, now), "Mar 16");
    EXPECT_EQ(stringShorterRelativeDate(lastWeek, now), "Mar 08");

    EXPECT_EQ(stringRelativeDateForSeparator(earlierToday, now), "Today");
    EXPECT_EQ(stringRelativeDateForSeparator(lastNight, now), "Yesterday");
    EXPECT_EQ(stringRelativeDateForSeparator(lastWeek, now), "Friday March 8, 2024");

    EXPECT_EQ(stringShortRelativeDate(earlierToday, now), timeString(earlierToday));
    EXPECT_EQ(stringShortRelativeDate(lastNight, now), "Yesterday");
    EXPECT_EQ(stringShortRelativeDate(lastWeek, now), "Mar 8, 2024");
    EXPECT_EQ(stringShortRelativeDateWithTime(lastWeek, now), "Mar 8, 2024, " + timeString(lastWeek));
    EXPECT_EQ(stringShortRelativeDateWithTime(tomorrow, now), "Tomorrow, " + timeString(tomorrow));
}

TEST_F(DateFormattedStringsTest, FixedFormatsAndCalendarDays)
{
    const QDateTime afternoon = at(2024, 1, 5, 15, 7);
    EXPECT_EQ(dayOfWeekDateString(afternoon), "Fri, Jan 5");
    EXPECT_EQ(dateTimeForCopy(afternoon), "01/05/24 03:07 PM");
    EXPECT_EQ(dateByDiscardingTime(afternoon), at(2024, 1, 5));

    // Calendar days, not 24-hour spans: a minute across midnight is one day.
    EXPECT_EQ(daysDifference(at(2024, 1, 5, 23, 59), at(2024, 1, 6, 0, 0)), 1);
    EXPECT_EQ(daysDifference(at(2024, 1, 6, 0, 0), at(2024, 1, 5, 23, 59)), -1);
    EXPECT_EQ(daysDifference(at(2024, 1, 5, 0, 0), at(2024, 1, 5, 23, 59)), 0);
    // 1 day to 1 January, 31 to 1 February and 29 to 1 March in the leap year 2024 make 61.
    EXPECT_EQ(daysDifference(at(2023, 12, 31), at(2024, 3, 1)), 61);
}

} // namespace date_formatted_strings_test
