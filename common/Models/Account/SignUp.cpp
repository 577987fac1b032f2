/*
 * Creates an account by saving a separate copy of the record and acting as that copy's delegate.
 * createAccountWithSuccess fills the copy and hands it the two callbacks; the delegate methods
 * claim it through takePendingCreation, then copy the answer back or report the error. The
 * callbacks are read and written under the property mutex, but run outside it.
 */
#include "common/Models/Account/SignUp.h"

namespace kivo {

SignUp::Success SignUp::success() const
{
    std::lock_guard lock(propertyMutex());
    return m_success;
}

void SignUp::setSuccess(Success success)
{
    std::lock_guard lock(propertyMutex());
    m_success = std::move(success);
}

SignUp::Failure SignUp::failure() const
{
    std::lock_guard lock(propertyMutex());
    return m_failure;
}

void SignUp::setFailure(Failure failure)
{
    std::lock_guard lock(propertyMutex());
    m_failure = std::move(failure);
}

ObjectMapping SignUp::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMappings({
        {"email", "email"},
        {"first_name", "firstName"},
        {"last_name", "lastName"},
        {"terms", "terms"},
        {"password", "password"},
        {"company_name", "companyName"},
        {"work_phone", "workPhone"},
    });
    return mapping;
}

void SignUp::createAccountWithSuccess(Success success, Failure failure)
{
    // An expired weak pointer means no creation is under way, so a second call before the result
    // does nothing.
    if (!isNew() || !m_pendingCreation.expired())
        return;
    auto pending = std::make_shared<SignUp>();
    // The pointer shares ownership with this record, so the record must itself be held by a
    // shared_ptr.
    pending->setDelegate(
        std::shared_ptr<DravoModelDelegate>(shared_from_this(), static_cast<DravoModelDelegate*>(this)));
    pending->setEmail(email());
    pending->setFirstName(firstName());
    pending->setLastName(lastName());
    pending->setPassword(password());
    pending->setCompanyName(companyName());
    pending->setWorkPhone(workPhone());
    pending->setTerms(true);
    pending->setSuccess(std::move(success));
    pending->setFailure(std::move(failure));
    // Remembered before save, so that a result can be matched to it however early it comes.
    m_pendingCreation = pending;
    pending->save();
}

std::shared_ptr<SignUp> SignUp::takePendingCreation(const ModelPtr& model)
{
    std::shared_ptr<SignUp> pending = m_pendingCreation.lock();
    if (!pending || model.get() != pending.get())
        return nullptr;
    // Forgotten before a callback runs, so a failure callback may start another creation at once.
    m_pendingCreation.reset();
    return pending;
}

void SignUp::didLoadObject(const ModelPtr& model, const ModelPtr& /*object*/)
{
    const std::shared_ptr<SignUp> pending = takePendingCreation(model);
    if (!pending)
        return;
    const Success success = pending->success();
    pending->setSuccess(nullptr);
    pending->setFailure(nullptr);
    pending->setDelegate(nullptr);
    // Copied before the callback, which can then read the answer from this record.
    updateModelPropertiesWithModel(*pending);
    if (success)
        success();
}

void SignUp::didFailWithError(const ModelPtr& model, const DravoModelError& error)
{
    const std::shared_ptr<SignUp> pending = takePendingCreation(model);
    if (!pending)
        return;
    const Failure failure = pending->failure();
    pending->setSuccess(nullptr);
    pending->setFailure(nullptr);
    pending->setDelegate(nullptr);
    if (failure)
        failure(error);
}

} // namespace kivo
