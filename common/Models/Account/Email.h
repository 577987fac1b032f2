#pragma once

// One e-mail address of the signed-in account.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelDelegate.h"

namespace kivo {

class Email : public DravoModel, public DravoModelDelegate {
    KIVO_MODEL(Email, DravoModel)

public:
    using VerificationSuccess = std::function<void(const ModelPtr& loaded)>;
    using VerificationFailure = std::function<void(const DravoModelError& error)>;

    KIVO_PROPERTY(QString, address, setAddress)
    KIVO_PROPERTY_ACCESSORS(bool, primary, isPrimary, setPrimary)
    KIVO_PROPERTY_ACCESSORS(bool, pending, isPending, setPending)
    KIVO_PROPERTY(QString, verificationStatus, setVerificationStatus)

    QString resourcePath() const override { return QStringLiteral("/emails"); }
    QString requestRootKeyPath() const override { return QStringLiteral("email"); }
    // Requests carry "address".
    ObjectMapping requestMapping() const override;
    ObjectMapping responseMapping() const override;

    // The verification status is "verified".
    bool isVerified() const;

    // Has the service send the verification message again; `success` receives the answer.
    void resendEmailVerificationWithSuccess(VerificationSuccess success, VerificationFailure failure);
    // Makes a saved address that is not primary the primary one. The record's delegate hears the
    // result: didLoadObject with this record and the answer, or didFailWithError.
    void makePrimary();

    // The primary action's results; results of other records are ignored.
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override;
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override;

private:
    // The request keeps the action alive until its result.
    std::weak_ptr<DravoModel> m_primaryAction;
};

} // namespace kivo
