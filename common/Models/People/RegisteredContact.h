#pragma once

// A contact who has an account with the service; the list is the list find of a new record.

#include "common/Models/People/Contact.h"

namespace kivo {

class RegisteredContact : public Contact {
    KIVO_MODEL(RegisteredContact, Contact)

public:
    QString resourcePath() const override { return QStringLiteral("/v3/registered_contacts"); }
};

} // namespace kivo
