#pragma once

// Asks the service about an e-mail address before an account is made with it.

#include "common/Models/Base/DravoModel.h"

namespace kivo {

class EmailCheck : public DravoModel {
    KIVO_MODEL(EmailCheck, DravoModel)

public:
    KIVO_PROPERTY(QString, email, setEmail)

    // Saves a check of `email`; `delegate` hears the result.
    static std::shared_ptr<EmailCheck> checkEmail(const QString& email, std::shared_ptr<DravoModelDelegate> delegate)
    {
        auto check = std::make_shared<EmailCheck>();
        check->setEmail(email);
        check->setDelegate(std::move(delegate));
        check->save();
        return check;
    }

    QString resourcePath() const override { return QStringLiteral("/profiles/pre_check"); }
    ObjectMapping objectMapping() const override
    {
        ObjectMapping mapping = DravoModel::objectMapping();
        mapping.addAttributeMappings({{"email", "email"}});
        return mapping;
    }
};

} // namespace kivo
