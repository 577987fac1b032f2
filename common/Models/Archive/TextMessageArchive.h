#pragma once

// The archived messages of conversations, one row each, looked up by their conversation's id
// ("conversationId"); MessageArchiveKind has the operations.

#include "common/Models/Archive/MessageArchive.h"

namespace kivo {

class TextMessageArchive : public MessageArchiveKind<TextMessageArchive> {
public:
    static QString entityName() { return QStringLiteral("TextMessageArchive"); }
    static QString conversationKey() { return QStringLiteral("conversationId"); }
};

} // namespace kivo
