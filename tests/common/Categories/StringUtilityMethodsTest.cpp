/*
 * Checks the small text helpers by tables of input and expected output: meeting number grouping,
 * e-mail syntax, counted units, placeholder filling, the code snippet marker and simple string
 * operations. Several tests separate a null string from an empty one, because a null result there
 * means that the input was null or that nothing was found. The tests share no state and can run in
 * any order.
 */
#include "common/Categories/StringUtilityMethods.h"

#include <QJsonValue>

#include <gtest/gtest.h>

namespace string_utility_methods_test {

using namespace kivo;

TEST(StringUtilityMethodsTest, MeetingIdsAreGroupedFourTwoFourAndFourTwoFourThree)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    // Grouping needs 10 or 13 characters and a leading number above zero. "12ab567890" has ten
    // characters and begins with 12, so it is cut by position into "12ab", "56" and "7890",
    // letters included.
    const Case cases[] = {
        {"1234567890", "1234 56 7890"},
        {"1234567890123", "1234 56 7890 123"},
        {"123456789", "123456789"},     // 9 digits
        {"12345678901", "12345678901"}, // 11 digits
        {"0000000000", "0000000000"},   // integer value 0
        {"abcd567890", "abcd567890"},   // does not start with digits
        {"12ab567890", "12ab 56 7890"}, // starts with digits: grouped all the same
        {"-123456789", "-123456789"},   // negative
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatMeetingPinString(c.input), c.expected) << c.input;
    // The space counts as one of the ten characters, so the groups are " 123", "45" and "6789".
    EXPECT_EQ(formatMeetingPinString(" 123456789"), " 123 45 6789");
    EXPECT_TRUE(formatMeetingPinString(QString()).isNull());
}

TEST(StringUtilityMethodsTest, EmailAddressesFollowTheRfc5322Pattern)
{
    struct Case {
        const char* address;
        bool conforming;
    };
    // The whole text must match, with no trimming. The trailing newline has its own case because $
    // in a Perl-style pattern also matches just before a final newline. In an address literal,
    // leading zeros pass but 256 does not, and a plain domain needs a dot.
    const Case cases[] = {
        {"jane.doe@example.com", true},
        {"Jane.Doe@Example.COM", true},
        {"a+tag!#$%&'*/=?^_`{|}~-@mail.example.org", true},
        {"\"quoted..name\"@example.com", true},
        {"\"quoted name\"@example.com", false}, // a bare space is outside the quoted set
        {"user@[192.168.0.1]", true},
        {"user@[001.02.3.255]", true},
        {"user@[1.2.3.tag-1:payload]", true},
        {"user@localhost", false},
        {"jane..doe@example.com", false},
        {".jane@example.com", false},
        {"jane@-example.com", false},
        {"jane@example-.com", false},
        {" jane@example.com", false},
        {"jane@example.com ", false},
        {"jane@example.com\n", false},
        {"user@[256.1.1.1]", false},
        {"jäne@example.com", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isConformingEmailAddress(QString::fromUtf8(c.address)), c.conforming) << c.address;
}

TEST(StringUtilityMethodsTest, CountedUnitsTakeThePluralAboveOneOnly)
{
    struct Case {
        qint64 count;
        const char* expected;
    };
    // The test is "greater than one", not "other than one", so 0 and -3 take the singular form.
    const Case cases[] = {{1, "1 minute"}, {2, "2 minutes"}, {0, "0 minute"}, {-3, "-3 minute"}, {120, "120 minutes"}};
    for (const Case& c : cases)
        EXPECT_EQ(stringWithFormsOfNumbers(c.count, "minute", "minutes"), c.expected);
}

TEST(StringUtilityMethodsTest, FormatFillsPlaceholdersInOrderOnce)
{
    struct Case {
        const char* format;
        QStringList arguments;
        const char* expected;
    };
    // Inserted text is not scanned again: in "%@%@" the argument "%@" stays as it is and "x" goes
    // to the second placeholder. A placeholder without an argument becomes empty, and surplus
    // arguments are ignored.
    const Case cases[] = {
        {"%@ would like %@ minutes %@", {"Ada", "5 min", "before 5 PM"}, "Ada would like 5 min minutes before 5 PM"},
        {"%@%@", {"%@", "x"}, "%@x"},
        {"due %@ and %@", {"today"}, "due today and "},
        {"no placeholder", {"unused"}, "no placeholder"},
        {"%@", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stringWithFormat(c.format, c.arguments), c.expected) << c.format;
}

TEST(StringUtilityMethodsTest, CodeSnippetMarkerOnlyAtTheStartOfTheWholeText)
{
    // The range covers two leading spaces, the five characters of "/CODE" and the space after it,
    // 8 in all, so the snippet starts at index 8.
    EXPECT_EQ(codeSnippetsMarkRange("  /CODE int x;"), (StringRange{0, 8}));
    EXPECT_EQ(codeSnippetsString("  /CODE int x;"), "int x;");
    EXPECT_TRUE(containsCodeSnippets("/code x"));

    // The marker is present with nothing after it, which gives an empty string; null is kept for
    // text without a marker.
    const QString onlyMarker = codeSnippetsString("/code ");
    EXPECT_FALSE(onlyMarker.isNull());
    EXPECT_TRUE(onlyMarker.isEmpty());

    // "/code" lacks the space that completes the marker, "/codex" continues the word, and a marker
    // on the second line does not count.
    for (const char* text : {"see /code x", "/code", "first line\n/code x", "/codex y", ""}) {
        EXPECT_FALSE(codeSnippetsMarkRange(text).found()) << text;
        EXPECT_EQ(codeSnippetsMarkRange(text).location, StringRange::kNotFound);
        EXPECT_FALSE(containsCodeSnippets(text)) << text;
        EXPECT_TRUE(codeSnippetsString(text).isNull()) << text;
    }
}

TEST(StringUtilityMethodsTest, SmallTextOperations)
{
    // Each space is replaced on its own, so the double space becomes two non-breaking ones.
    EXPECT_EQ(stringWithNonBreakingSpaces("a b  c"), QString::fromUtf8("a\u00a0b\u00a0\u00a0c"));
    // The Arabic-Indic digit at the end is dropped: only the ASCII digits 0 to 9 are kept.
    EXPECT_EQ(stringWithNumericChars("+1 (555) 010-9999 ext. ٣"), "15550109999");

    // An invalid variant, a null pointer and a JSON null all count as empty, as does "", but a
    // single space is content.
    EXPECT_FALSE(isNotEmpty(QVariant()));
    EXPECT_FALSE(isNotEmpty(QVariant::fromValue(nullptr)));
    EXPECT_FALSE(isNotEmpty(QVariant::fromValue(QJsonValue(QJsonValue::Null))));
    EXPECT_FALSE(isNotEmpty(QString("")));
    EXPECT_TRUE(isNotEmpty(QString(" ")));
    EXPECT_TRUE(isNotEmpty(QVariant::fromValue(QJsonValue("x"))));

    EXPECT_EQ(maxLengthSubstring("abcdef", 3), "abc");
    EXPECT_EQ(maxLengthSubstring("abc", 3), "abc");
    EXPECT_EQ(maxLengthSubstring("abc", 10), "abc");

    EXPECT_TRUE(hasCaseInsensitivePrefix("Meeting notes", "meeting"));
    EXPECT_TRUE(hasCaseInsensitivePrefix("Meeting notes", "Meet"));
    EXPECT_FALSE(hasCaseInsensitivePrefix("Meeting notes", "notes"));
    EXPECT_TRUE(hasCaseInsensitiveSuffix("report.PDF", ".pdf"));
    EXPECT_FALSE(hasCaseInsensitiveSuffix("report.PDF", "report"));
}

} // namespace string_utility_methods_test
