#pragma once

// An entry of the signed-in user's favourite conversations ("/favorite_text_conversations", root
// key "favorite_text_conversation") with its place in the list. The navigator marks a
// conversation as favourite by saving an entry whose id is the conversation's and whose position
// is its place (a save of a record with an id is an update).

#include "common/Models/Conversations/OpenTextConversation.h"

#include <optional>

namespace kivo {

class FavoriteTextConversation : public OpenTextConversation {
    KIVO_MODEL(FavoriteTextConversation, OpenTextConversation)

public:
    KIVO_PROPERTY(std::optional<qint64>, position, setPosition)

    QString resourcePath() const override { return QStringLiteral("/favorite_text_conversations"); }
    QString requestRootKeyPath() const override { return QStringLiteral("favorite_text_conversation"); }
    // That of a conversation and "position".
    ObjectMapping requestMapping() const override
    {
        ObjectMapping mapping = OpenTextConversation::requestMapping();
        mapping.addAttributeMapping(QStringLiteral("position"), QStringLiteral("position"));
        return mapping;
    }
};

} // namespace kivo
