/*
 * Maps an address record to and from the service's keys and runs two further requests on it, each
 * through a separate helper record. Resending the verification message answers through callbacks.
 * Making the address primary answers through delegates: the address becomes the helper's delegate,
 * recognises the helper by the weak pointer it kept, and passes the result to its own delegate
 * under its own name.
 */
#include "common/Models/Account/Email.h"

#include "common/Models/Account/Email_Private_Primary.h"
#include "common/Models/Account/Email_Private_Verification.h"
#include "common/Models/Base/DravoModelError.h"

namespace kivo {

ObjectMapping Email::requestMapping() const
{
    ObjectMapping mapping = DravoModel::requestMapping();
    mapping.addAttributeMapping(QStringLiteral("address"), QStringLiteral("address"));
    return mapping;
}

ObjectMapping Email::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({
        {"address", "address"},
        {"primary?", "primary"},
        {"pending?", "pending"},
        {"verification_status", "verificationStatus"},
    });
    return mapping;
}

bool Email::isVerified() const
{
    return verificationStatus() == QLatin1String("verified");
}

void Email::resendEmailVerificationWithSuccess(VerificationSuccess success, VerificationFailure failure)
{
    const auto verification =
        Email_Private_Verification::initWithEmail(std::static_pointer_cast<Email>(shared_from_this()));
    verification->saveWithSuccess(
        [success](const ModelPtr& loaded, const ModelList&) {
            // Either callback may be left empty; calling an empty std::function would throw.
            if (success)
                success(loaded);
        },
        [failure](const DravoModelError& error) {
            if (failure)
                failure(error);
        });
}

void Email::makePrimary()
{
    // For an address that is new or already primary nothing is sent, and the delegate hears
    // nothing.
    if (isPrimary() || isNew())
        return;
    const auto action = Email_Private_Primary::initWithEmail(std::static_pointer_cast<Email>(shared_from_this()));
    action->setDelegate(
        std::shared_ptr<DravoModelDelegate>(shared_from_this(), static_cast<DravoModelDelegate*>(this)));
    // Kept before save(), so that the result is recognised however early it arrives.
    m_primaryAction = action;
    action->save();
}

void Email::didLoadObject(const ModelPtr& model, const ModelPtr& object)
{
    // lock() gives null once the action is gone, so a null model must be turned away first or it
    // would match.
    if (!model || model != m_primaryAction.lock())
        return;
    // The action is let go before the delegate is told, so a delegate that calls makePrimary()
    // again from its callback does not have the new action cleared.
    model->setDelegate(nullptr);
    m_primaryAction.reset();
    if (const std::shared_ptr<DravoModelDelegate> primary = delegate())
        primary->didLoadObject(shared_from_this(), object);
}

void Email::didFailWithError(const ModelPtr& model, const DravoModelError& error)
{
    if (!model || model != m_primaryAction.lock())
        return;
    model->setDelegate(nullptr);
    m_primaryAction.reset();
    if (const std::shared_ptr<DravoModelDelegate> primary = delegate())
        primary->didFailWithError(shared_from_this(), error);
}

} // namespace kivo
