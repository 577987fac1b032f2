#pragma once

// A new account. Creating it saves a copy of the record (the pending creation, at most one at a
// time); the copy's answer comes back into the record.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelDelegate.h"
#include "common/Models/Base/DravoModelError.h"

#include <functional>

namespace kivo {

class SignUp : public DravoModel, public DravoModelDelegate {
    KIVO_MODEL(SignUp, DravoModel)

public:
    using Success = std::function<void()>;
    using Failure = std::function<void(const DravoModelError& error)>;

    KIVO_PROPERTY(QString, email, setEmail)
    KIVO_PROPERTY(QString, firstName, setFirstName)
    KIVO_PROPERTY(QString, lastName, setLastName)
    KIVO_PROPERTY(bool, terms, setTerms)
    KIVO_PROPERTY(QString, password, setPassword)
    KIVO_PROPERTY(QString, companyName, setCompanyName)
    KIVO_PROPERTY(QString, workPhone, setWorkPhone)

    Success success() const;
    void setSuccess(Success success);
    Failure failure() const;
    void setFailure(Failure failure);

    QString resourcePath() const override { return QStringLiteral("/signups"); }
    QString requestRootKeyPath() const override { return QStringLiteral("signup"); }
    ObjectMapping objectMapping() const override;

    // Creates the account (POST "/signups", terms accepted): `success` once the answer is in this
    // record, `failure` with the error. Nothing happens for a saved record or while a creation is
    // pending.
    void createAccountWithSuccess(Success success, Failure failure);

    // The pending creation's results; results of other records are ignored.
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override;
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override;

private:
    // Takes the pending creation away, with its callbacks and delegate cleared.
    std::shared_ptr<SignUp> takePendingCreation(const ModelPtr& model);

    Success m_success;
    Failure m_failure;
    // The request keeps the pending creation alive until its result.
    std::weak_ptr<SignUp> m_pendingCreation;
};

} // namespace kivo
