#pragma once

// A person in the user's contacts; its answers are profiles. The full list is the list find of a
// new record; the lightweight list is asked for separately.

#include "common/Models/People/Profile.h"

namespace kivo {

class Contact : public Profile {
    KIVO_MODEL(Contact, Profile)

public:
    QString resourcePath() const override { return QStringLiteral("/v3/contacts"); }

    // The lightweight list (GET "/v2/contacts?autocomplete=1"): success receives the first contact
    // and all of them.
    static void findLightweightWithSuccess(SuccessBlock success, FailureBlock failure);
};

} // namespace kivo
