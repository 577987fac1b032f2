/*
 * Builds a text document in a single format from a string, font, colour and alignment. The centre
 * and left variants choose the paragraph style and pass on to attributedStringTextAlignment(),
 * which does the work. The caller owns the returned document.
 */
#include "app/UIKit/KivoAttributedString.h"

#include <QTextCharFormat>
#include <QTextCursor>

namespace kivo {

QTextBlockFormat KivoAttributedString::paragraphStyleWithTextAlignment(Qt::Alignment alignment)
{
    QTextBlockFormat style;
    style.setAlignment(alignment);
    return style;
}

QTextBlockFormat KivoAttributedString::centerTextAlignmentParagraphStyle()
{
    return paragraphStyleWithTextAlignment(Qt::AlignHCenter);
}

QTextBlockFormat KivoAttributedString::leftTextAlignmentParagraphStyle()
{
    return paragraphStyleWithTextAlignment(Qt::AlignLeft);
}

std::unique_ptr<QTextDocument> KivoAttributedString::attributedStringTextAlignment(
    const QTextBlockFormat& paragraphStyle, const QString& text, const QFont& font, const QColor& foregroundColor)
{
    // Null and empty differ: a null string gives no document, so callers must check the pointer,
    // while "" gives a document with one empty paragraph.
    if (text.isNull())
        return nullptr;
    auto document = std::make_unique<QTextDocument>();
    document->setDefaultFont(font);
    QTextCharFormat characters;
    characters.setFont(font);
    characters.setForeground(foregroundColor);
    QTextCursor cursor(document.get());
    // Set before the text goes in: insertText() starts a new block at a line feed, and that block
    // takes over this alignment, so "a\nb" gives two paragraphs aligned alike.
    cursor.setBlockFormat(paragraphStyle);
    // Gives an empty paragraph the font too, where no characters carry it.
    cursor.setBlockCharFormat(characters);
    cursor.insertText(text, characters);
    return document;
}

std::unique_ptr<QTextDocument> KivoAttributedString::attributedStringCenterTextAlignment(const QString& text,
                                                                                         const QFont& font,
                                                                                         const QColor& foregroundColor)
{
    return attributedStringTextAlignment(centerTextAlignmentParagraphStyle(), text, font, foregroundColor);
}

std::unique_ptr<QTextDocument> KivoAttributedString::attributedStringLeftTextAlignment(const QString& text,
                                                                                       const QFont& font,
                                                                                       const QColor& foregroundColor)
{
    return attributedStringTextAlignment(leftTextAlignmentParagraphStyle(), text, font, foregroundColor);
}

} // namespace kivo
