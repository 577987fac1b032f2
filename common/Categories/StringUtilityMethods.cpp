/*
 * Provides independent text helpers that take their input by reference and return new values. Two
 * regular expressions are built on first use and shared by later calls. The three code snippet
 * functions all rest on codeSnippetsMarkRange, so they agree on what counts as a marker.
 * hostEnvironmentString alone depends on outside state, reading the relay host from the settings
 * store at each call.
 */
#include "common/Categories/StringUtilityMethods.h"

#include "common/Utilities/DravoSettings.h"
#include "common/Utilities/ServiceConfiguration.h"

#include <QJsonValue>
#include <QRegularExpression>

#include "platform/IntegerValue.h"

namespace kivo {
namespace {

// The widely published RFC 5322 address pattern, matched against the whole text.
const QRegularExpression& emailPattern()
{
    // The \A and \z anchors tie the match to the whole text, so even a trailing newline fails. The
    // classes for unquoted names list only lower-case letters; the case option is what admits
    // upper case.
    static const QRegularExpression pattern(
        QStringLiteral(
            R"(\A(?:)"
            R"((?:[a-z0-9!#$%\&'*+/=?\^_`{|}~-]+(?:\.[a-z0-9!#$%\&'*+/=?\^_`{|}~-]+)*)"
            R"(|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*"))"
            R"(@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)"
            R"(|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3})"
            R"((?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)"
            R"(|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))"
            R"()\z)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// The chat marker that starts a code snippet: "^" anchors at the start of the whole text only.
const QRegularExpression& codeSnippetsMark()
{
    // The space after the word belongs to the marker, so "/code" alone does not match. Only spaces
    // may come before it, not tabs.
    static const QRegularExpression pattern(QStringLiteral("^ */code "), QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

bool isConformingEmailAddress(const QString& text)
{
    return emailPattern().match(text).hasMatch();
}

QString stringWithNonBreakingSpaces(const QString& text)
{
    QString result = text;
    result.replace(QChar(u' '), QChar(0x00A0));
    return result;
}

QString stringWithNumericChars(const QString& text)
{
    QString result;
    for (const QChar c : text) {
        // Compares with ASCII digits because QChar::isDigit would also accept digits of other
        // scripts; "+1 (20)" gives "120".
        if (c >= u'0' && c <= u'9')
            result.append(c);
    }
    return result;
}

QString stringWithFormat(const QString& format, const QStringList& arguments)
{
    static const QString placeholder = QStringLiteral("%@");
    QString text;
    qsizetype from = 0;
    qsizetype next = 0;
    // The search runs over the format, never over the text built so far. For "%@ of %@" with the
    // single argument "1", the matches at 0 and 6 give "1 of "; surplus arguments are ignored.
    for (qsizetype at = format.indexOf(placeholder); at >= 0; at = format.indexOf(placeholder, from)) {
        text += QStringView(format).mid(from, at - from);
        if (next < arguments.size())
            text += arguments[next++];
        from = at + placeholder.size();
    }
    text += QStringView(format).mid(from);
    return text;
}

QString stringWithFormsOfNumbers(qint64 count, const QString& singularUnit, const QString& pluralUnit)
{
    // A count of 0 takes the singular. The unit is filled in last, so a "%1" inside it stays as it
    // is.
    return QStringLiteral("%1 %2").arg(count).arg(count > 1 ? pluralUnit : singularUnit);
}

bool isNotEmpty(const QVariant& object)
{
    if (!object.isValid() || object.isNull())
        return false;
    // A JSON null sits inside a valid variant; unwrapping it gives a null variant, which the first
    // check of the nested call rejects.
    if (object.metaType() == QMetaType::fromType<QJsonValue>())
        return isNotEmpty(object.value<QJsonValue>().toVariant());
    if (object.metaType() == QMetaType::fromType<QByteArray>())
        return !object.toByteArray().isEmpty();
    // A number such as 0 becomes "0" and counts as not empty, while a map has no text form and
    // counts as empty.
    return !object.toString().isEmpty();
}

StringRange codeSnippetsMarkRange(const QString& text)
{
    const QRegularExpressionMatch match = codeSnippetsMark().match(text);
    if (!match.hasMatch())
        return {};
    // For "  /code x" this is location 0 and length 8, the leading spaces included.
    return {match.capturedStart(), match.capturedLength()};
}

bool containsCodeSnippets(const QString& text)
{
    return codeSnippetsMarkRange(text).found();
}

QString codeSnippetsString(const QString& text)
{
    const StringRange range = codeSnippetsMarkRange(text);
    if (!range.found())
        return QString();
    QString rest = text.mid(range.location + range.length);
    // Null is reserved for "no marker", so a text that ends right after the marker must give an
    // empty, non-null result.
    if (rest.isNull())
        rest = QString(QLatin1String(""));
    return rest;
}

QString maxLengthSubstring(const QString& text, qsizetype length)
{
    return text.size() > length ? text.left(length) : text;
}

QString formatMeetingPinString(const QString& meetingId)
{
    QString result = meetingId;
    if (integerValue(meetingId) <= 0)
        return result;
    if (result.size() == 10) {
        // Inserting from the back keeps the earlier positions valid: "1234567890" becomes "123456
        // 7890", then "1234 56 7890".
        result.insert(6, u' ');
        result.insert(4, u' ');
    } else if (result.size() == 13) {
        // Back to front again: "1234567890123" ends as "1234 56 7890 123".
        result.insert(10, u' ');
        result.insert(6, u' ');
        result.insert(4, u' ');
    }
    return result;
}

QString hostEnvironmentString()
{
    const QString relayHost = DravoSettings::settings()->relayHost();
    // Only a null host stops here; an empty one goes on to the suffix search.
    if (relayHost.isNull())
        return QString();
    const qsizetype at = relayHost.indexOf(QLatin1String(service::kDomainSuffix));
    return at >= 0 ? relayHost.left(at) : QStringLiteral("www");
}

bool hasCaseInsensitivePrefix(const QString& text, const QString& affix)
{
    // The exact comparison comes first and saves building two upper-case copies when it succeeds.
    return text.startsWith(affix) || text.toUpper().startsWith(affix.toUpper());
}

bool hasCaseInsensitiveSuffix(const QString& text, const QString& affix)
{
    return text.endsWith(affix) || text.toUpper().endsWith(affix.toUpper());
}

} // namespace kivo
