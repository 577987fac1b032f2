#pragma once

// Factories of styled text: one font, one colour and one paragraph alignment over the whole text.
// A styled text is a QTextDocument (what Qt's text views show and KivoGeometrics measures); the
// caller owns it. Main thread only (fonts and documents need the application).

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextBlockFormat>
#include <QTextDocument>

#include <memory>

namespace kivo {

class KivoAttributedString {
public:
    // The default paragraph style with the given horizontal alignment.
    static QTextBlockFormat paragraphStyleWithTextAlignment(Qt::Alignment alignment);
    static QTextBlockFormat centerTextAlignmentParagraphStyle();
    static QTextBlockFormat leftTextAlignmentParagraphStyle();

    // The text in `font` and `foregroundColor`, every paragraph in `paragraphStyle`; nullptr for a
    // null text (the empty text gives an empty document).
    static std::unique_ptr<QTextDocument> attributedStringTextAlignment(const QTextBlockFormat& paragraphStyle,
                                                                        const QString& text, const QFont& font,
                                                                        const QColor& foregroundColor);
    static std::unique_ptr<QTextDocument> attributedStringCenterTextAlignment(const QString& text, const QFont& font,
                                                                              const QColor& foregroundColor);
    static std::unique_ptr<QTextDocument> attributedStringLeftTextAlignment(const QString& text, const QFont& font,
                                                                            const QColor& foregroundColor);
};

} // namespace kivo
