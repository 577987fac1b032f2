#pragma once

// People the user may know. The find of a new record answers one suggestion record with two lists
// of profiles.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/People/Profile.h"

namespace kivo {

class ContactSuggestion : public DravoModel {
    KIVO_MODEL(ContactSuggestion, DravoModel)

public:
    KIVO_PROPERTY(QList<std::shared_ptr<Profile>>, suggestedProfiles, setSuggestedProfiles)
    KIVO_PROPERTY(QList<std::shared_ptr<Profile>>, otherProfiles, setOtherProfiles)

    QString resourcePath() const override { return QStringLiteral("/contact_suggestions"); }
    // The base keys, "suggestions" and "others", each a list of profiles.
    ObjectMapping responseMapping() const override;
};

} // namespace kivo
