/*
 * Turns the query of a URL into a map of decoded text. paramsDict takes the query still encoded,
 * splits it, and only then passes each side to percentDecoded, so an encoded "&" or "=" inside a
 * value is not taken for a separator. A malformed pair drops out alone and leaves the others in
 * place.
 */
#include "common/Categories/URLParameters.h"

#include <QStringDecoder>

#include <optional>

namespace kivo {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decodes `text` and reads the bytes as UTF-8. Nothing when a "%" is not followed by two
// hex digits or the bytes are not valid UTF-8. A "+" stays a "+".
std::optional<QString> percentDecoded(const QString& text)
{
    const QByteArray encoded = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            bytes.append(encoded[i]);
            continue;
        }
        // Two more bytes must follow: for "%4", i + 2 equals the size, so decoding fails.
        if (i + 2 >= encoded.size())
            return std::nullopt;
        const int high = hexValue(encoded[i + 1]);
        const int low = hexValue(encoded[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "%4A" this is 4 * 16 + 10 = 74, the letter "J".
        bytes.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Decoding waits until all bytes are gathered because one character may span several escapes,
    // as in "%C3%A9". Stateless makes a sequence cut off at the end an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString does the actual decoding, so hasError is meaningful only
    // afterwards.
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace

QMap<QString, QString> paramsDict(const QUrl& url)
{
    QMap<QString, QString> result;
    const QString query = url.query(QUrl::FullyEncoded);
    if (query.isEmpty())
        return result;
    for (const QString& pair : query.split(u'&')) {
        const QStringList parts = pair.split(u'=');
        // Skips "a" (one part) and "a=b=c" (three), but keeps "a=" with an empty value.
        if (parts.size() != 2)
            continue;
        const std::optional<QString> key = percentDecoded(parts[0]);
        const std::optional<QString> value = percentDecoded(parts[1]);
        if (key && value)
            result.insert(*key, *value);
    }
    return result;
}

} // namespace kivo
