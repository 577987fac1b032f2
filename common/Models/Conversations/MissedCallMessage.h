#pragma once

// A missed call that the service pushes into a conversation; everywhere else it is the text
// message it is. The client never requests it.

#include "common/Models/Conversations/TextMessage.h"

namespace kivo {

class MissedCallMessage : public TextMessage {
    KIVO_MODEL(MissedCallMessage, TextMessage)

public:
    QString resourcePath() const override { return QStringLiteral("/missed_call_messages"); }
};

} // namespace kivo
