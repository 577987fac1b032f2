#pragma once

// The account's settings of text conversations: how many participants a group conversation may
// have. It has no resource of its own and arrives nested in the signed-in profile under
// "text_conversation_settings".

#include "common/Models/Base/DravoModel.h"

#include <optional>

namespace kivo {

class TextConversationSettings : public DravoModel {
    KIVO_MODEL(TextConversationSettings, DravoModel)

public:
    KIVO_PROPERTY(std::optional<qint64>, participantLimit, setParticipantLimit)

    ObjectMapping responseMapping() const override
    {
        ObjectMapping mapping = DravoModel::responseMapping();
        mapping.addAttributeMappings({{"participant_limit", "participantLimit"}});
        return mapping;
    }
};

} // namespace kivo
