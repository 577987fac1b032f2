#pragma once

// The user's personal meeting name. Saving a new record creates it; the answer is a conference
// bridge with the name as it is shown. Deleting deletes by id (the user's own name with id 0).
// The service refuses a name with one of four codes (DravoModelError's vanity-name tests).

#include "common/Models/Meetings/ExclusiveConferenceBridge.h"

namespace kivo {

class VanityName : public ExclusiveConferenceBridge {
    KIVO_MODEL(VanityName, ExclusiveConferenceBridge)

public:
    KIVO_PROPERTY(QString, name, setName)
    // Received only.
    KIVO_PROPERTY(QString, displayVanityName, setDisplayVanityName)

    static std::shared_ptr<VanityName> initWithVanityName(const QString& name)
    {
        auto vanityName = std::make_shared<VanityName>();
        vanityName->setName(name);
        return vanityName;
    }

    QString resourcePath() const override { return QStringLiteral("/vanity_names"); }
    QString requestRootKeyPath() const override { return QStringLiteral("vanity_name"); }
    // The base keys and "name", both ways.
    ObjectMapping objectMapping() const override;
    // The bridge's keys and "display_vanity_name".
    ObjectMapping responseMapping() const override;
};

} // namespace kivo
