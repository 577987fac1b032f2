#pragma once

// One recipient's delivery state of a text message, as the service reports it: the recipient's
// profile id and "delivered" or "read" (other states are kept but never tested). It has no
// resource of its own and only arrives nested in messages under "text_message_receipts".

#include "common/Models/Base/DravoModel.h"

#include <optional>

namespace kivo {

class TextMessageReceipt : public DravoModel {
    KIVO_MODEL(TextMessageReceipt, DravoModel)

public:
    KIVO_PROPERTY(std::optional<qint64>, profileId, setProfileId)
    KIVO_PROPERTY(QString, state, setState)

    ObjectMapping responseMapping() const override;

    // Keyed archiving keeps "profileId" and "state".
    void encodeWithCoder(KeyedArchiver& coder) const override;
    void initWithCoder(KeyedUnarchiver& coder) override;
};

} // namespace kivo
