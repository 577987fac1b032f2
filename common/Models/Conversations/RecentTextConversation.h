#pragma once

// An entry of the signed-in user's recent conversations ("/recent_text_conversations").

#include "common/Models/Conversations/OpenTextConversation.h"

namespace kivo {

class RecentTextConversation : public OpenTextConversation {
    KIVO_MODEL(RecentTextConversation, OpenTextConversation)

public:
    QString resourcePath() const override { return QStringLiteral("/recent_text_conversations"); }
};

} // namespace kivo
