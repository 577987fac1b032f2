#pragma once

// Measures the height a chat-room message's content takes at a width: the content in the system
// font of 12 points, each mention that lies inside it in the bold system font of 12. The height of
// the last width asked is kept and answered again for that width without measuring; another width
// measures again. The kept height follows the width only: a message whose content changes is
// measured again only at another width (or by a new decorator).
//
// Main thread only (fonts); holds its message. Logs nothing.

#include <memory>

namespace kivo {

class ChatRoomMessage;

class ChatRoomMessageDecorator {
public:
    explicit ChatRoomMessageDecorator(std::shared_ptr<ChatRoomMessage> message);

    const std::shared_ptr<ChatRoomMessage>& message() const { return m_message; }
    void setMessage(std::shared_ptr<ChatRoomMessage> message) { m_message = std::move(message); }
    double contentWidth() const { return m_contentWidth; }
    double contentHeight() const { return m_contentHeight; }

    double contentHeightForWidth(double width);

private:
    std::shared_ptr<ChatRoomMessage> m_message;
    double m_contentWidth = 0;
    double m_contentHeight = 0;
};

} // namespace kivo
