/*
 * Measures text by laying it out in a temporary QTextDocument, so neither function changes what
 * the caller passed in.
 */
#include "app/UIKit/KivoGeometrics.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <memory>

namespace kivo {

qreal KivoGeometrics::heightForWidth(const QTextDocument& text, qreal width, bool autoPadding)
{
    const std::unique_ptr<QTextDocument> copy(text.clone());
    // A new document supplies Qt's default margin, 4, so with padding a width of 100 wraps at 92.
    const qreal padding = autoPadding ? QTextDocument().documentMargin() : 0;
    copy->setDocumentMargin(0);
    // Clamped because a text width of -1 would turn wrapping off.
    copy->setTextWidth(std::max<qreal>(0, width - 2 * padding));
    return copy->size().height();
}

qreal KivoGeometrics::sizeForDrawingString(const QString& text, const QFont& font, float height,
                                           float lineFragmentPadding)
{
    QTextDocument document;
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::NoWrap);
    document.setDefaultTextOption(option);
    document.setPlainText(text);
    document.size(); // lays the document out

    // -1 means that no line has fitted yet, which differs from a fitting empty line of width 0:
    // that one still gets the padding.
    qreal widest = -1;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const qreal blockTop = document.documentLayout()->blockBoundingRect(block).top();
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // Lines run downwards, so the first to overflow ends the search. With 14-pixel lines
            // and a height of 30, two lines count.
            if (blockTop + line.y() + line.height() > height)
                return widest < 0 ? 0 : widest + 2 * lineFragmentPadding;
            widest = std::max(widest, line.naturalTextWidth());
        }
    }
    return widest < 0 ? 0 : widest + 2 * lineFragmentPadding;
}

} // namespace kivo
