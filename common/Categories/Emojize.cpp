/*
 * Converts message text between codes, emoticons and emoji, driven by tables read once from a
 * property list resource. The forward conversions replace codes first and then search the changed
 * text for emoticons, since the first step moves the positions. Both steps collect their matches
 * up front and apply them from the last to the first, so the starts still to be used stay valid.
 * The reverse conversions walk the code table instead and put each emoji's code back. The plain
 * and the attributed versions follow the same steps, the latter also setting fonts and image
 * attachments.
 */
#include "common/Categories/Emojize.h"

#include "common/Categories/PropertyList.h"
#include "platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>

namespace kivo {

namespace {

const QString kEmojiTablePath = QStringLiteral(":/KivoCommonResources/Emoji.plist");

const QVariantMap& emojiTable()
{
    // The static is filled once, under the language's guard against concurrent first calls. A
    // failed read is therefore logged once and leaves the table empty for the rest of the run.
    static const QVariantMap table = [] {
        QFile file(kEmojiTablePath);
        if (!file.open(QIODevice::ReadOnly)) {
            KLOG_ERROR("the emoji table %s cannot be read", qPrintable(kEmojiTablePath));
            return QVariantMap();
        }
        return readPropertyList(file.readAll()).toMap();
    }();
    return table;
}

// The references returned stay valid while the program runs, as they point to function statics.
// Any key other than the first three names gets the placeholder section, so a new section needs
// its own branch here.
const QVariantMap& tableSection(const char* key)
{
    // One map per section, each made once.
    static const QVariantMap emoji = emojiTable().value(QStringLiteral("EMOJI_HASH")).toMap();
    static const QVariantMap emoticons = emojiTable().value(QStringLiteral("EMOTICON_EMOJI_HASH")).toMap();
    static const QVariantMap custom = emojiTable().value(QStringLiteral("CUSTOM_EMOJI_HASH")).toMap();
    static const QVariantMap placeholders = emojiTable().value(QStringLiteral("CUSTOM_EMOJI_PLACEHOLDER")).toMap();
    const QLatin1String name(key);
    if (name == QLatin1String("EMOJI_HASH"))
        return emoji;
    if (name == QLatin1String("EMOTICON_EMOJI_HASH"))
        return emoticons;
    if (name == QLatin1String("CUSTOM_EMOJI_HASH"))
        return custom;
    return placeholders;
}

const QRegularExpression& codePattern()
{
    // The lookarounds consume nothing, so two codes that share one space between them both match.
    // In "10:30:45" the part ":30:" is refused because a digit stands before it. Group 1 includes
    // both colons, as the table keys do.
    static const QRegularExpression pattern(QStringLiteral("(?<=^|[^a-z0-9])(:[a-z0-9-+_]+:)(?=$|[^a-z0-9])"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QRegularExpression emoticonPattern(const QString& emoticon)
{
    // Escaping is needed because emoticons hold pattern characters, such as the bracket in ":)".
    // The lookahead keeps ":D" from matching at the start of ":Dog". Letter case counts here,
    // unlike in the plain search that comes before it.
    return QRegularExpression(QStringLiteral("(?<=^|\\s)(%1)(?=$|\\W)").arg(QRegularExpression::escape(emoticon)));
}

// Where each emoticon starts in `text`: the keys longest first, a later key at the same place
// taking it.
QMap<qsizetype, QString> emoticonPositions(const QString& text)
{
    // The map keeps the starts in ascending order, which lets the callers walk them backwards.
    QMap<qsizetype, QString> positions;
    for (const QString& emoticon : Emojize::sortedEmoticonEmojiAliasesKeys()) {
        // Most texts hold none of the emoticons: a plain search spares the pattern.
        if (!text.contains(emoticon, Qt::CaseInsensitive))
            continue;
        QRegularExpressionMatchIterator it = emoticonPattern(emoticon).globalMatch(text);
        while (it.hasNext())
            positions.insert(it.next().capturedStart(1), emoticon);
    }
    return positions;
}

// `text` with every occurrence of `from` (in any letter case) replaced by `to`, inside
// [location, location + length) only.
QString replacedInRange(const QString& text, qsizetype location, qsizetype length, const QString& from,
                        const QString& to)
{
    // Only the converted slice is returned, not the whole text; the callers put it in place of the
    // same range.
    QString range = text.mid(location, length);
    range.replace(from, to, Qt::CaseInsensitive);
    return range;
}

QVariantMap emojiFont(double fontSize)
{
    return {{QString::fromLatin1(kFontFamilyAttribute), QString::fromLatin1(kEmojiFontFamily)},
            {QString::fromLatin1(kFontSizeAttribute), fontSize}};
}

} // namespace

QVariantMap EmojiTextAttachmentCell::attributeValue() const
{
    // Only the vertical part of the offset is carried, here -5.
    return {{QStringLiteral("image"), m_imagePath}, {QStringLiteral("baselineOffset"), cellBaselineOffset().y()}};
}

QVariantMap Emojize::emojiDictionary()
{
    return emojiTable();
}

QVariantMap Emojize::emojiAliases()
{
    return tableSection("EMOJI_HASH");
}

QVariantMap Emojize::emoticonEmojiAliases()
{
    return tableSection("EMOTICON_EMOJI_HASH");
}

QVariantMap Emojize::customEmojiAliases()
{
    return tableSection("CUSTOM_EMOJI_HASH");
}

QVariantMap Emojize::customEmojiPlaceHolderDictionary()
{
    return tableSection("CUSTOM_EMOJI_PLACEHOLDER");
}

QVariantList Emojize::specialEmojiKeysArray()
{
    static const QVariantList keys = emojiTable().value(QStringLiteral("SPECIAL_EMOJI_KEYS")).toList();
    return keys;
}

QStringList Emojize::sortedEmoticonEmojiAliasesKeys()
{
    static const QStringList keys = [] {
        QStringList sorted = tableSection("EMOTICON_EMOJI_HASH").keys();
        // keys() comes in ascending order and the sort is stable, so emoticons of equal length
        // keep that order and the result is the same on every run.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const QString& a, const QString& b) { return a.size() > b.size(); });
        return sorted;
    }();
    return keys;
}

QString Emojize::customEmojiImagePath(const QString& name)
{
    // The path is built without a look at whether the image exists; the attributed conversion
    // checks that itself.
    return QStringLiteral(":/KivoCommonResources/CustomEmoji/%1.png").arg(name);
}

QList<QRegularExpressionMatch> Emojize::matchingResultWithString(const QString& text)
{
    // The starts in these matches refer to `text` as passed in, so they hold only until that text
    // is changed.
    QList<QRegularExpressionMatch> matches;
    QRegularExpressionMatchIterator it = codePattern().globalMatch(text);
    while (it.hasNext())
        matches.append(it.next());
    return matches;
}

QString Emojize::emojizedStringWithString(const QString& text)
{
    const QVariantMap& codes = tableSection("EMOJI_HASH");
    QString result = text;
    const QList<QRegularExpressionMatch> matches = matchingResultWithString(text);
    // With codes at 2 and 9, the one at 9 is replaced first, and 2 is still the right start for
    // the other although the lengths differ.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        const QString code = it->captured(1);
        // The lookup is in lower case, so ":SMILE:" finds the entry ":smile:".
        const QVariant emoji = codes.value(code.toLower());
        if (!emoji.isValid())
            continue;
        const qsizetype at = it->capturedStart(1);
        result.replace(at, code.size(), replacedInRange(result, at, code.size(), code, emoji.toString()));
    }
    const QVariantMap& emoticons = tableSection("EMOTICON_EMOJI_HASH");
    const QMap<qsizetype, QString> positions = emoticonPositions(result);
    // The end iterator has no entry, hence the decrement at the top of the body; an empty map
    // makes no pass.
    for (auto it = positions.constEnd(); it != positions.constBegin();) {
        --it;
        const QString& emoticon = it.value();
        result.replace(
            it.key(), emoticon.size(),
            replacedInRange(result, it.key(), emoticon.size(), emoticon, emoticons.value(emoticon).toString()));
    }
    return result;
}

AttributedString Emojize::emojizedAttributeStringWithAttributedString(const AttributedString& text,
                                                                      bool supportAttachment)
{
    return emojizedAttributeStringWithAttributedString(text, 0.0, supportAttachment);
}

AttributedString Emojize::emojizedAttributeStringWithAttributedString(const AttributedString& text, double fontSize,
                                                                      bool supportAttachment)
{
    const QVariantMap& codes = tableSection("EMOJI_HASH");
    const QVariantMap& custom = tableSection("CUSTOM_EMOJI_HASH");
    AttributedString result = text;
    const QList<QRegularExpressionMatch> matches = matchingResultWithString(text.string());
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        const QString code = it->captured(1);
        const qsizetype at = it->capturedStart(1);
        const QString key = code.toLower();
        // The code table is asked first, so a key held by both tables becomes an emoji, not an
        // image. A custom code without `supportAttachment` meets neither branch and stays as
        // written.
        if (const QVariant emoji = codes.value(key); emoji.isValid()) {
            const QString replaced = replacedInRange(result.string(), at, code.size(), code, emoji.toString());
            result.replaceCharacters(at, code.size(), replaced);
            // The range is measured by the emoji and not by the code, because the replacement has
            // already been made. Lengths count UTF-16 units, so one visible emoji often spans two
            // or more.
            result.addAttributes(emojiFont(fontSize), at, emoji.toString().size());
        } else if (supportAttachment && custom.contains(key)) {
            const QString path = customEmojiImagePath(custom.value(key).toString());
            // A missing image still gives the attachment, without an image.
            const EmojiTextAttachmentCell cell(QFileInfo::exists(path) ? path : QString());
            // The whole code shrinks to one character, and the attachment attribute covers exactly
            // that character, from 0 with length 1.
            result.replaceCharacters(
                at, code.size(),
                AttributedString(QString(QChar(kAttachmentCharacter)),
                                 {{0, 1, {{QString::fromLatin1(kAttachmentAttribute), cell.attributeValue()}}}}));
        }
    }
    const QVariantMap& emoticons = tableSection("EMOTICON_EMOJI_HASH");
    const QMap<qsizetype, QString> positions = emoticonPositions(result.string());
    for (auto it = positions.constEnd(); it != positions.constBegin();) {
        --it;
        const QString& emoticon = it.value();
        const QString emoji = emoticons.value(emoticon).toString();
        const QString replaced = replacedInRange(result.string(), it.key(), emoticon.size(), emoticon, emoji);
        result.replaceCharacters(it.key(), emoticon.size(), replaced);
        result.addAttributes(emojiFont(fontSize), it.key(), emoji.size());
    }
    return result;
}

QString Emojize::reverseMappedEmojizedStringWithString(const QString& text)
{
    QString result = text;
    const QVariantMap& codes = tableSection("EMOJI_HASH");
    // The table is walked in key order, and the first code of a shared emoji replaces all its
    // occurrences, leaving none for the later codes.
    for (auto it = codes.constBegin(); it != codes.constEnd(); ++it)
        result.replace(it.value().toString(), it.key(), Qt::CaseInsensitive);
    return result;
}

AttributedString Emojize::reverseMappedEmojizedAttributedStringWithString(const AttributedString& text)
{
    AttributedString result = text;
    const QVariantMap& codes = tableSection("EMOJI_HASH");
    for (auto it = codes.constBegin(); it != codes.constEnd(); ++it) {
        const QString emoji = it.value().toString();
        // An empty text is found at every position, so without this check the loop below would go
        // on inserting the code without end.
        if (emoji.isEmpty())
            continue;
        qsizetype at = result.string().indexOf(emoji, 0, Qt::CaseInsensitive);
        while (at >= 0) {
            result.replaceCharacters(at, emoji.size(), it.key());
            // The search resumes behind the inserted code: after a 7-character code placed at 3 it
            // goes on from 10, so the new code is not searched itself.
            at = result.string().indexOf(emoji, at + it.key().size(), Qt::CaseInsensitive);
        }
    }
    return result;
}

} // namespace kivo
