/*
 * Lays the message's content out in a throwaway text document, plain text first and the mentions
 * set to bold over it, because bold glyphs are wider and can move the line breaks and with them
 * the height.
 */
#include "app/Chat/ChatRoomMessageDecorator.h"

#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoGeometrics.h"
#include "common/Models/ChatRooms/ChatRoomMention.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"

#include <QTextCursor>
#include <QTextDocument>

namespace kivo {

ChatRoomMessageDecorator::ChatRoomMessageDecorator(std::shared_ptr<ChatRoomMessage> message)
    : m_message(std::move(message))
{
}

double ChatRoomMessageDecorator::contentHeightForWidth(double width)
{
    // Width and height both start at 0, so asking for width 0 before any measurement answers 0
    // without building a document.
    if (width == m_contentWidth)
        return m_contentHeight;
    const QString content = m_message ? m_message->content() : QString();
    QTextDocument document;
    document.setDefaultFont(KivoFonts::systemFont(12));
    QTextCharFormat plain;
    plain.setFont(KivoFonts::systemFont(12));
    QTextCursor cursor(&document);
    cursor.insertText(content, plain);
    if (m_message) {
        QTextCharFormat bold;
        bold.setFont(KivoFonts::boldSystemFont(12));
        for (const auto& mention : m_message->mentions()) {
            // A null mention becomes a default range. The end is tested by subtraction so that a
            // huge length cannot overflow a sum: with 10 characters, location 8 and length 3 are
            // skipped because 3 > 10 - 8.
            const MentionRange range = mention ? mention->range() : MentionRange{};
            // Only mentions wholly inside the content.
            if (range.location < 0 || range.length < 0 || range.location > content.size()
                || range.length > content.size() - range.location)
                continue;
            cursor.setPosition(static_cast<int>(range.location));
            cursor.setPosition(static_cast<int>(range.location + range.length), QTextCursor::KeepAnchor);
            cursor.setCharFormat(bold);
        }
    }
    m_contentWidth = width;
    m_contentHeight = KivoGeometrics::heightForWidth(document, width);
    return m_contentHeight;
}

} // namespace kivo
