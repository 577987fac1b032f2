#pragma once

// Has the service send the verification message of an e-mail address again. The answer is the address, mapped as an Email.

#include "common/Models/Account/Email.h"
#include "common/Models/Base/DravoModel.h"

namespace kivo {

class Email_Private_Verification : public DravoModel {
    KIVO_MODEL(Email_Private_Verification, DravoModel)

public:
    KIVO_PROPERTY(std::shared_ptr<Email>, email, setEmail)

    static std::shared_ptr<Email_Private_Verification> initWithEmail(const std::shared_ptr<Email>& email)
    {
        auto action = std::make_shared<Email_Private_Verification>();
        action->setEmail(email);
        return action;
    }

    QString resourcePath() const override
    {
        return Email::staticModelClass().prototype().resourcePath()
            + QStringLiteral("/:email.modelId/verification_messages");
    }
    // No body keys.
    ObjectMapping requestMapping() const override { return ObjectMapping(modelClass()).inverseMapping(); }
    ObjectMapping responseMapping() const override { return Email::staticModelClass().prototype().responseMapping(); }
};

} // namespace kivo
