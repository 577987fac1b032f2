#pragma once

// Small text operations shared by the records and the user interface: e-mail syntax test, digit
// extraction, counted units, the chat "/code " marker, length capping, meeting ID grouping, the
// service environment name and case-insensitive affixes. Lengths and ranges count UTF-16 code
// units, as QString does.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

#include <limits>

namespace kivo {

// A range of a text; `location` is kNotFound when nothing was found.
struct StringRange {
    static constexpr qint64 kNotFound = std::numeric_limits<qint64>::max();

    qint64 location = kNotFound;
    qint64 length = 0;

    bool found() const { return location != kNotFound; }
    bool operator==(const StringRange&) const = default;
};

// Whether the whole text is an e-mail address by the widely published RFC 5322 pattern, letters
// in either case.
bool isConformingEmailAddress(const QString& text);

// Every space replaced by a no-break space.
QString stringWithNonBreakingSpaces(const QString& text);

// Only the digits 0 to 9, in order.
QString stringWithNumericChars(const QString& text);

// The format with each "%@" replaced by the next argument, in order, in one pass (an argument that
// holds "%@" stays as it is); a "%@" without an argument left becomes the empty text.
QString stringWithFormat(const QString& format, const QStringList& arguments);

// "<count> <unit>": the plural unit when the count is above 1, otherwise the singular.
QString stringWithFormsOfNumbers(qint64 count, const QString& singularUnit, const QString& pluralUnit);

// False for nothing (an invalid or null value, JSON null) and for the empty text; true for any
// other text. No trimming: a single space is not empty.
bool isNotEmpty(const QVariant& object);

// The range of the "/code " marker (any spaces before it) at the very start of the text.
StringRange codeSnippetsMarkRange(const QString& text);
bool containsCodeSnippets(const QString& text);
// The text after the marker; a null text when there is no marker.
QString codeSnippetsString(const QString& text);

// The first `length` code units when the text is longer; otherwise the text.
QString maxLengthSubstring(const QString& text, qsizetype length);

// A meeting ID with positive integer value in groups: 10 characters as 4-2-4, 13 characters as
// 4-2-4-3, separated by single spaces. Any other text comes back as it is (null stays null).
QString formatMeetingPinString(const QString& meetingId);

// The environment part of the settings store's relay host: the text before the service's domain
// suffix ("stage" for a staging host), "www" when the host lies outside the service's domain, and
// a null text when there is no relay host.
QString hostEnvironmentString();

// Whether `text` starts (ends) with `affix`, exactly or ignoring letter case.
bool hasCaseInsensitivePrefix(const QString& text, const QString& affix);
bool hasCaseInsensitiveSuffix(const QString& text, const QString& affix);

} // namespace kivo
