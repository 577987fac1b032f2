#pragma once

// Asks the service to send the password-reset message of an account.

#include "common/Models/Base/DravoModel.h"

namespace kivo {

class ResetPasswordAttempt : public DravoModel {
    KIVO_MODEL(ResetPasswordAttempt, DravoModel)

public:
    KIVO_PROPERTY(QString, email, setEmail)

    QString resourcePath() const override { return QStringLiteral("/profiles/forgot"); }
    ObjectMapping objectMapping() const override
    {
        ObjectMapping mapping = DravoModel::objectMapping();
        mapping.addAttributeMappings({{"email", "email"}});
        return mapping;
    }
};

} // namespace kivo
