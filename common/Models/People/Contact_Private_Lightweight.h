#pragma once

// The user's contacts in the short form the service gives for completing names.

#include "common/Models/People/Contact.h"

namespace kivo {

class Contact_Private_Lightweight : public Contact {
    KIVO_MODEL(Contact_Private_Lightweight, Contact)

public:
    QString resourcePath() const override { return QStringLiteral("/v2/contacts"); }
};

} // namespace kivo
