#pragma once

// Emoji in message text. Messages carry emoji as codes (":name:"); for display the codes become
// emoji, typed emoticons (":)") become emoji too, and in attributed text the codes of the
// application's own custom emoji become inline images; before sending, emoji become codes again.
//
// The tables come from the common library's resource "KivoCommonResources/Emoji.plist" (sections
// "EMOJI_HASH", "EMOTICON_EMOJI_HASH", "CUSTOM_EMOJI_HASH", "CUSTOM_EMOJI_PLACEHOLDER",
// "SPECIAL_EMOJI_KEYS"); custom emoji images are "KivoCommonResources/CustomEmoji/<name>.png".
// Each table and the code pattern is made once, on first use, by whichever thread comes first;
// the conversions may then run on any thread. A missing table converts nothing.
//
// A code is ":" letters, digits, "-", "+" or "_" ":" at the start of the text or after a character
// that is no letter or digit, followed by the end or such a character; codes the table lacks stay
// as written, in any letter case they match. An emoticon converts at the start of the text or
// after whitespace, followed by the end or a non-word character.

#include "common/Utilities/AttributedString.h"

#include <QList>
#include <QPointF>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kivo {

// The family of the colour emoji font the attributed conversion names.
inline constexpr const char* kEmojiFontFamily = "Noto Color Emoji";
// Attribute keys the attributed conversion sets: the font of emoji characters, and the inline
// image of a custom emoji (a map with "image", the resource path or empty when it is missing,
// and "baselineOffset").
inline constexpr const char* kFontFamilyAttribute = "fontFamily";
inline constexpr const char* kFontSizeAttribute = "fontSize";
inline constexpr const char* kAttachmentAttribute = "attachment";
// The character that stands for an inline image.
inline constexpr char16_t kAttachmentCharacter = u'\uFFFC';

// How a custom emoji image sits in the line: 5 points below the default placement.
class EmojiTextAttachmentCell {
public:
    explicit EmojiTextAttachmentCell(QString imagePath) : m_imagePath(std::move(imagePath)) { }
    QString imagePath() const { return m_imagePath; }
    QPointF cellBaselineOffset() const { return {0.0, -5.0}; }
    // As the value of kAttachmentAttribute.
    QVariantMap attributeValue() const;

private:
    QString m_imagePath;
};

class Emojize {
public:
    // Codes and emoticons to emoji.
    static QString emojizedStringWithString(const QString& text);
    // The same on attributed text: emoji get the emoji font of `fontSize` (0: the default size);
    // with `supportAttachment`, custom emoji codes become one image character each.
    static AttributedString emojizedAttributeStringWithAttributedString(const AttributedString& text, double fontSize,
                                                                        bool supportAttachment);
    static AttributedString emojizedAttributeStringWithAttributedString(const AttributedString& text,
                                                                        bool supportAttachment);
    // Every emoji of the code table back to its code (the first code in the table's order when
    // several share one); emoticons and images stay.
    static QString reverseMappedEmojizedStringWithString(const QString& text);
    static AttributedString reverseMappedEmojizedAttributedStringWithString(const AttributedString& text);
    // The code matches over the whole text, in order.
    static QList<QRegularExpressionMatch> matchingResultWithString(const QString& text);

    // The tables.
    static QVariantMap emojiDictionary();
    static QVariantMap emojiAliases();
    static QVariantMap emoticonEmojiAliases();
    static QVariantMap customEmojiAliases();
    static QVariantMap customEmojiPlaceHolderDictionary();
    static QVariantList specialEmojiKeysArray();
    // The emoticons, longest first.
    static QStringList sortedEmoticonEmojiAliasesKeys();
    // The resource path of the custom emoji image `name`.
    static QString customEmojiImagePath(const QString& name);
};

// The text with codes and emoticons turned into emoji.
inline QString emojizedString(const QString& text)
{
    return Emojize::emojizedStringWithString(text);
}

} // namespace kivo
