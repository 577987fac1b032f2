// Emoji in message text with the shipped table: codes and emoticons to emoji and back, where they
// convert and where they do not, and the attributed form with the emoji font and custom images.

#include "common/Categories/Emojize.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace kivo::test {
namespace emojize_test {

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

TEST(EmojizeTest, CodesAndEmoticonsBecomeEmojiWhereTheyStandAlone)
{
    // Letters touching a code or emoticon on either side block the conversion, while brackets,
    // spaces, punctuation and the ends of the text do not: "(:smile:)" converts, "a:smile:" and
    // ":smile:y" stay. Codes match in capitals too, and an unknown code is left as typed.
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {":smile:", "😄"},
        {":SMILE: in capitals", "😄 in capitals"},
        {":nope: stays", ":nope: stays"},
        {"a:smile: after a letter", "a:smile: after a letter"},
        {"(:smile:) in brackets", "(😄) in brackets"},
        {":smile: :wink:", "😄 😉"},
        {"x :smile:y", "x :smile:y"},
        {":+1: and :-1:", "👍 and 👎"},
        {":) at the start", "😃 at the start"},
        {"at the end :)", "at the end 😃"},
        {"in a:)word", "in a:)word"},
        {"smile:)", "smile:)"},
        {"love <3!", "love ❤️!"},
        {"B) cool", "😎 cool"},
        {"tears :'(", "tears 😢"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Emojize::emojizedStringWithString(text(c.given)), text(c.shown)) << c.given;
    EXPECT_EQ(emojizedString(text(":fire: :kivo:")), text("🔥 :kivo:")) << "custom codes stay in plain text";
    // ":c:" runs into the letter d, so it does not count, like "x :smile:y" above; ":a:" and ":e:"
    // are the two matches.
    EXPECT_EQ(Emojize::matchingResultWithString(text(":a: b :c:d :e:")).size(), 2);
}

TEST(EmojizeTest, EmojiGoBackToTheirCodes)
{
    const QVariantMap codes = Emojize::emojiAliases();
    ASSERT_GT(codes.size(), 20);
    // Counts how many codes lead to each emoji. Going back can give only one code per emoji, so
    // the exact round trip is expected just for emoji with a count of 1.
    QMap<QString, int> uses;
    for (const QVariant& emoji : codes)
        ++uses[emoji.toString()];
    int checked = 0;
    for (auto it = codes.constBegin(); it != codes.constEnd(); ++it) {
        if (uses.value(it.value().toString()) != 1)
            continue;
        // arg() fills both %1 places, so each key is tried in the middle and at the end of the
        // text.
        const QString message = QStringLiteral("say %1 twice %1").arg(it.key());
        EXPECT_EQ(Emojize::reverseMappedEmojizedStringWithString(Emojize::emojizedStringWithString(message)), message);
        ++checked;
    }
    // Without this the loop could skip nearly the whole table as shared emoji and the test would
    // still pass.
    EXPECT_GT(checked, 20);
    // An emoticon comes back as the emoji's code, not as typed.
    EXPECT_EQ(Emojize::reverseMappedEmojizedStringWithString(Emojize::emojizedStringWithString(text("ok :)"))),
              text("ok :smiley:"));
    // Two codes of one emoji: the first in the table's order takes it.
    EXPECT_EQ(Emojize::reverseMappedEmojizedStringWithString(text("👍")), text(":+1:"));
    const QStringList emoticons = Emojize::sortedEmoticonEmojiAliasesKeys();
    ASSERT_FALSE(emoticons.isEmpty());
    // Longer emoticons come first, equal lengths in either order. In a first-match search a short
    // emoticon placed ahead of a longer one that begins with it would win.
    for (qsizetype i = 1; i < emoticons.size(); ++i)
        EXPECT_GE(emoticons[i - 1].size(), emoticons[i].size());
}

TEST(EmojizeTest, TheAttributedFormGivesEmojiTheirFontAndCustomCodesAnImage)
{
    // The range starts at 0 with length 2, so bold covers "Hi" and stops before the space at index
    // 2.
    const AttributedString typed(text("Hi :smile: and :kivo: :)"), {{0, 2, {{"bold", true}}}});
    const AttributedString shown = Emojize::emojizedAttributeStringWithAttributedString(typed, 14.0, true);
    const QString smile = text("😄");
    const QString smiley = text("😃");
    // The six characters of ":kivo:" shrink to one attachment character, so positions after it
    // differ from those in the typed text.
    EXPECT_EQ(shown.string(), QStringLiteral("Hi %1 and %2 %3").arg(smile, QChar(kAttachmentCharacter), smiley));
    EXPECT_EQ(shown.attributesAt(0), (QVariantMap{{"bold", true}}));
    EXPECT_EQ(shown.attributesAt(2), QVariantMap());
    const QVariantMap font{{kFontFamilyAttribute, kEmojiFontFamily}, {kFontSizeAttribute, 14.0}};
    // This emoji lies outside the basic plane and takes two QChars. Indexes 3 and 4 both need the
    // font, and index 5 is the plain space after it.
    for (qsizetype i = 3; i < 3 + smile.size(); ++i)
        EXPECT_EQ(shown.attributesAt(i), font) << i;
    EXPECT_EQ(shown.attributesAt(3 + smile.size()), QVariantMap()) << "only the emoji's own characters";
    const qsizetype image = shown.string().indexOf(QChar(kAttachmentCharacter));
    // The image travels as a nested map in the attributes of the attachment character, holding the
    // file path and the vertical offset.
    const QVariantMap attachment = shown.attributesAt(image).value(kAttachmentAttribute).toMap();
    EXPECT_TRUE(QFileInfo::exists(attachment.value("image").toString()))
        << attachment.value("image").toString().toStdString();
    EXPECT_EQ(attachment.value("baselineOffset").toDouble(), -5.0);
    EXPECT_EQ(shown.attributesAt(shown.string().size() - 1), font) << "the emoticon's emoji";

    const AttributedString plain = Emojize::emojizedAttributeStringWithAttributedString(typed, false);
    EXPECT_TRUE(plain.string().contains(":kivo:")) << "custom images off: the code stays";
    EXPECT_EQ(plain.attributesAt(3).value(kFontSizeAttribute).toDouble(), 0.0);

    const AttributedString back = Emojize::reverseMappedEmojizedAttributedStringWithString(shown);
    // Only the emoji turn back into codes: the attachment character stays and does not become
    // ":kivo:" again, while bold on "Hi" survives.
    EXPECT_EQ(back.string(), QStringLiteral("Hi :smile: and %1 :smiley:").arg(QChar(kAttachmentCharacter)));
    EXPECT_EQ(back.attributesAt(0), (QVariantMap{{"bold", true}}));
}

} // namespace emojize_test
} // namespace kivo::test
