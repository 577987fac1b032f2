// The token field: the widget-free token text with its clean-up and token rules, and the one-line
// text edit that keeps each token's person in its character format.

#include "app/UIKit/TokenTextField.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QTest>

namespace token_field_test {

using namespace kivo;

// The carets and ranges below count on these names being nine and seven characters long, so
// changing a name means recounting them.
const TokenRun ada = TokenText::token(1, QStringLiteral("Ada Quill"));
const TokenRun bo = TokenText::token(2, QStringLiteral("Bo Renn"));
// Takes the token by value, so the shared constants stay whole. Just the shown text changes; the
// rest of the run keeps what the token was made with, and that mismatch is what the clean-up must
// detect.
TokenRun damaged(TokenRun token, const char* text)
{
    token.text = QString::fromUtf8(text);
    return token;
}
TokenRun plain(const char* text)
{
    return TokenText::plain(QString::fromUtf8(text));
}

TEST(TokenTextTest, CleanUpDropsDamagedTokensWholeAndFindsTheSearchText)
{
    struct Case {
        const char* name;
        QList<TokenRun> runs;
        // Carets count characters over the runs in a row. In the first case nine, one and six
        // characters come before the caret, giving 16; dropping the six of "Bo Ren" moves it to
        // 10.
        qsizetype caret;
        QString expectText;
        QList<qint64> expectIds;
        qsizetype expectCaret;
        // An empty string and no value differ: plain text of nothing but spaces before the caret
        // gives an empty search, while a caret straight behind a token gives no search at all.
        std::optional<QString> expectSearch;
        TextRange expectRange;
    };
    // The range handed in as the previous one. No other row expects {3, 4}, so a row that should
    // compute its own range can't pass by getting this one back.
    const TextRange kept{3, 4};
    const Case cases[] = {
        {"a token with one letter deleted goes whole",
         {ada, plain(" "), damaged(bo, "Bo Ren"), plain(" ")},
         16,
         "Ada Quill  ",
         {1},
         10,
         QString(),
         {10, 0}},
        {"a token with a letter typed inside goes whole",
         {damaged(ada, "Ada Quxill"), plain(" bo")},
         13,
         " bo",
         {},
         3,
         "bo",
         {1, 2}},
        {"leading spaces are not searched", {plain("  abc")}, 5, "  abc", {}, 5, "abc", {2, 3}},
        {"the text typed after a token", {ada, plain(" bo")}, 12, "Ada Quill bo", {1}, 12, "bo", {10, 2}},
        {"text after the caret stays and is not searched",
         {ada, plain(" bo cy")},
         12,
         "Ada Quill bo cy",
         {1},
         12,
         "bo",
         {10, 2}},
        {"the search text is its last occurrence",
         {plain("ab "), ada, plain(" ab")},
         15,
         "ab Ada Quill ab",
         {1},
         15,
         "ab",
         {13, 2}},
        {"no plain text before the caret keeps the range",
         {ada, bo},
         9,
         "Ada QuillBo Renn",
         {1, 2},
         9,
         std::nullopt,
         kept},
        {"a damaged token after the caret goes too", {plain("x"), damaged(bo, "Bo enn")}, 1, "x", {}, 1, "x", {0, 1}},
        {"tokens stand in field order",
         {bo, plain(" "), ada, plain(" ")},
         18,
         "Bo Renn Ada Quill ",
         {2, 1},
         18,
         QString(),
         {18, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A range is a start and a length in the cleaned text, not in the runs passed in. For "ab
        // Ada Quill ab" the search starts at 3 + 9 + 1 = 13, although "ab" also stands at 0.
        const TokenText::CleanUp result = TokenText(c.runs).cleanedUp(c.caret, kept);
        EXPECT_EQ(result.text.text(), c.expectText);
        EXPECT_EQ(result.text.profileIds(), c.expectIds);
        EXPECT_EQ(result.caret, c.expectCaret);
        EXPECT_EQ(result.searchText, c.expectSearch);
        EXPECT_EQ(result.searchRange, c.expectRange);
    }
}

// The range {10, 2} cuts "bo" out of "Ada Quill bo" before the token and its space are added. The
// range {1, 5} would end at 6 in a text of two characters, so nothing is cut and the token goes
// behind "bo".
TEST(TokenTextTest, ATokenReplacesTheSearchTextAndEndsWithASpace)
{
    struct Case {
        const char* name;
        QList<TokenRun> runs;
        TextRange searchRange;
        QString expectText;
    };
    const Case cases[] = {
        {"the typed letters go", {ada, plain(" bo")}, {10, 2}, "Ada Quill Bo Renn "},
        {"a range past the end removes nothing", {plain("bo")}, {1, 5}, "boBo Renn "},
        {"an empty field", {}, {0, 0}, "Bo Renn "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TokenText::Added added = TokenText(c.runs).withToken(2, QStringLiteral("Bo Renn"), c.searchRange);
        EXPECT_EQ(added.text.text(), c.expectText);
        EXPECT_EQ(added.text.profileIds().last(), 2);
        // The closing space is a plain run of its own; inside the token's run it would make the
        // token's text differ from its name.
        EXPECT_FALSE(added.text.runs().last().isToken());
        EXPECT_EQ(added.caret, c.expectText.size());
        // The next search starts empty at the caret, so adding another token straight away would
        // cut nothing.
        EXPECT_EQ(added.searchRange, (TextRange{c.expectText.size(), 0}));
    }
}

// Makes the protected paste handler public, so the test can hand it data without touching the
// system clipboard.
struct PastingField : TokenTextField {
    using TokenTextField::insertFromMimeData;
};

TEST(TokenTextFieldTest, KeepsThePersonInTheFormatAndTypesPlainAfterAToken)
{
    PastingField field;
    field.show();
    field.setFocus();
    // Adding to an empty text gives "Cy Moor " with the caret at 8, behind the space.
    const TokenText::Added added = TokenText().withToken(7, QStringLiteral("Cy Moor"), {0, 0});
    int edits = 0;
    QObject::connect(&field, &TokenTextField::textEdited, [&] { ++edits; });
    field.setTokenText(added.text, added.caret);
    EXPECT_EQ(edits, 0) << "setting the text is no edit";
    // The field rebuilds its runs from the document, so equality here shows that the person
    // survived the trip through the character format.
    EXPECT_EQ(field.tokenText(), added.text);

    // Typing right behind the token's name (before its space) still types plain text.
    field.setTokenText(TokenText({TokenText::token(7, QStringLiteral("Cy Moor"))}), 7);
    QTest::keyClicks(&field, QStringLiteral("ab"));
    QTest::keyClick(&field, Qt::Key_Return);
    // One edit for each typed letter. The count runs from the start of the test, so it also shows
    // that the second setTokenText and the Return key signalled nothing.
    EXPECT_EQ(edits, 2);
    const TokenText typed = field.tokenText();
    // Stops the test here if the letters joined the token's run, because the lines below index the
    // second run.
    ASSERT_EQ(typed.runs().size(), 2);
    EXPECT_FALSE(typed.runs()[0].isDamaged());
    EXPECT_EQ(typed.runs()[1], TokenText::plain(QStringLiteral("ab")));
    EXPECT_EQ(field.document()->blockCount(), 1) << "Return breaks no line";

    // Deleting a letter of the token leaves a damaged token that the clean-up removes whole.
    field.setTokenText(typed, 7);
    // With the caret at 7, Backspace takes the "r" and leaves "Cy Moo" followed by "ab". The field
    // itself keeps the damaged token until cleanedUp is called.
    QTest::keyClick(&field, Qt::Key_Backspace);
    const TokenText::CleanUp cleaned = field.tokenText().cleanedUp(field.caret(), {});
    EXPECT_EQ(cleaned.text.text(), "ab");
    EXPECT_TRUE(cleaned.text.profileIds().isEmpty());

    // Pasted lines arrive on one line, plain.
    field.setTokenText(TokenText(), 0);
    QMimeData lines;
    lines.setText(QStringLiteral("a\nb"));
    // The line break has to become a space rather than a second block, as the field holds a single
    // line.
    field.insertFromMimeData(&lines);
    EXPECT_EQ(field.tokenText().text(), "a b");
    EXPECT_TRUE(field.tokenText().profileIds().isEmpty());
}

} // namespace token_field_test
