#pragma once

// Completion of a name among the registered contacts; shares the one running request with
// ContactAutoComplete.

#include "common/Models/People/ContactAutoComplete.h"

namespace kivo {

class RegisteredContactAutoComplete : public ContactAutoComplete {
    KIVO_MODEL(RegisteredContactAutoComplete, ContactAutoComplete)

public:
    QString resourcePath() const override { return QStringLiteral("/registered_contact_auto_completes"); }
};

} // namespace kivo
