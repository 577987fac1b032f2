/*
 * Supplies a record's default mappings and carries request results, failures, push events and
 * pushed records to its delegates, the primary one directly and the further ones through a
 * multicast. Delivery starts from weak_from_this, so a record that no shared_ptr holds reports
 * nothing. The channel and the delegate pointers are guarded by m_propertyMutex; the pointers are
 * copied out under it and the delegates are called after it is released, so a delegate may call
 * back into the record. Polling repeats find on the main queue until it is stopped or the record
 * goes away.
 */
#include "common/Models/Base/DravoModel.h"

#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Models/Base/DravoModelPush.h"
#include "common/Models/Rest/ObjectRequestOperation.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "push/Juggernaut/Juggernaut.h"

#include <chrono>

namespace kivo {

const ModelClass& DravoModel::staticModelClass()
{
    // The local static makes the class object once, on first use, even with several threads
    // calling; the null parent marks the root of the record classes.
    static const ModelClass& modelClass = ModelClass::define<DravoModel>("DravoModel", nullptr);
    return modelClass;
}

DravoModel::DravoModel() = default;

DravoModel::~DravoModel()
{
    if (m_pollTimer)
        m_pollTimer->cancel();
}

QString DravoModel::channel() const
{
    std::lock_guard lock(m_propertyMutex);
    // Only a null channel falls back to the uuid; one set to an empty, non-null text is returned
    // as it is. The fields are read directly because the accessors take this same non-recursive
    // mutex and would deadlock here.
    return m_channel.isNull() ? m_uuid : m_channel;
}

void DravoModel::setChannel(const QString& channel)
{
    std::lock_guard lock(m_propertyMutex);
    m_channel = channel;
}

ObjectMapping DravoModel::objectMapping() const
{
    ObjectMapping mapping(modelClass());
    // Pairs run from the response's key to the property: {"id": 7} sets modelId to 7. The virtual
    // modelClass() makes the mapping one for the subclass.
    mapping.addAttributeMappings({{"uuid", "uuid"}, {"id", "modelId"}, {"lock_version", "lockVersion"}});
    return mapping;
}

ObjectMapping DravoModel::responseMapping() const
{
    // Starts from the virtual objectMapping(), so keys that a subclass adds there are received as
    // well as sent.
    ObjectMapping mapping = objectMapping();
    mapping.addAttributeMappings({{"channel", "channel"}, {"created_at", "createdAt"}, {"updated_at", "updatedAt"}});
    return mapping;
}

ObjectMapping DravoModel::requestMapping() const
{
    // Built from objectMapping() and not from responseMapping(), which keeps the receive-only keys
    // out of the request; modelId goes out as "id".
    return objectMapping().inverseMapping();
}

QString DravoModel::resourcePath(const QString& pattern) const
{
    // With a call whose modelId is 12, "/calls/:call.modelId/shared_screens" becomes
    // "/calls/12/shared_screens".
    return pathpattern::interpolate(pattern.isEmpty() ? resourcePath() : pattern, *this);
}

// Delegates

std::shared_ptr<DravoModelDelegate> DravoModel::delegate() const
{
    std::lock_guard lock(m_propertyMutex);
    return m_delegate;
}

void DravoModel::setDelegate(std::shared_ptr<DravoModelDelegate> delegate)
{
    std::lock_guard lock(m_propertyMutex);
    m_delegate = std::move(delegate);
}

void DravoModel::addDelegate(const std::shared_ptr<DravoModelDelegate>& delegate)
{
    addDelegate(delegate, nullptr);
}

void DravoModel::addDelegate(const std::shared_ptr<DravoModelDelegate>& delegate, std::shared_ptr<DispatchQueue> queue)
{
    std::shared_ptr<MulticastDelegate<DravoModelDelegate>> multicast;
    {
        std::lock_guard lock(m_propertyMutex);
        if (!m_multicastDelegate)
            m_multicastDelegate = std::make_shared<MulticastDelegate<DravoModelDelegate>>();
        // The multicast, once made, is not replaced, so the copied pointer stays the right one
        // after the lock is released.
        multicast = m_multicastDelegate;
    }
    multicast->addDelegate(delegate, std::move(queue));
}

void DravoModel::removeDelegate(const std::shared_ptr<DravoModelDelegate>& delegate)
{
    if (const auto multicast = multicastDelegate())
        multicast->removeDelegate(delegate);
}

void DravoModel::removeAllDelegates()
{
    // The primary delegate stays; setDelegate with null removes that one.
    if (const auto multicast = multicastDelegate())
        multicast->removeAllDelegates();
}

std::shared_ptr<MulticastDelegate<DravoModelDelegate>> DravoModel::multicastDelegate() const
{
    std::lock_guard lock(m_propertyMutex);
    return m_multicastDelegate;
}

DravoModel::OperationSuccessBlock DravoModel::delegateDidLoadObjectsObjectSuccessBlock()
{
    return objectsDeliveryBlock(&DravoModelDelegate::didLoadObjects, &DravoModelDelegate::didLoadObject);
}

DravoModel::OperationSuccessBlock DravoModel::delegateDidReloadObjectsObjectSuccessBlock()
{
    return objectsDeliveryBlock(&DravoModelDelegate::didReloadObjects, &DravoModelDelegate::didReloadObject);
}

DravoModel::OperationSuccessBlock DravoModel::objectsDeliveryBlock(ObjectsMethod objectsMethod,
                                                                   ObjectMethod objectMethod)
{
    // The block holds the record strongly, so the record lives at least as long as the request
    // keeps the block.
    const ModelPtr record = weak_from_this().lock();
    if (!record)
        return [](const ObjectRequestOperation&, const MappingResult&) {};
    return [record, objectsMethod, objectMethod](const ObjectRequestOperation&, const MappingResult& result) {
        const ModelList objects = result.array;
        const ModelPtr object = result.firstObject();
        // Delegates are looked up when the result arrives, not when the block is made, so one set
        // while the request is under way still hears of it. The list is delivered before its first
        // object, which is null for an empty result.
        if (const auto primary = record->delegate()) {
            ((*primary).*objectsMethod)(record, objects);
            ((*primary).*objectMethod)(record, object);
        }
        if (const auto multicast = record->multicastDelegate()) {
            // Everything is captured by value, since a further delegate's queue may run this after
            // the block has returned.
            multicast->invoke([record, objects, objectsMethod](DravoModelDelegate& delegate) {
                (delegate.*objectsMethod)(record, objects);
            });
            multicast->invoke([record, object, objectMethod](DravoModelDelegate& delegate) {
                (delegate.*objectMethod)(record, object);
            });
        }
    };
}

DravoModel::OperationSuccessBlock DravoModel::delegateDidDeleteObjectSuccessBlock()
{
    const ModelPtr record = weak_from_this().lock();
    if (!record)
        return [](const ObjectRequestOperation&, const MappingResult&) {};
    return [record](const ObjectRequestOperation&, const MappingResult& result) {
        const ModelPtr object = result.firstObject();
        if (const auto primary = record->delegate())
            primary->didDeleteObject(record, object);
        if (const auto multicast = record->multicastDelegate())
            multicast->invoke(
                [record, object](DravoModelDelegate& delegate) { delegate.didDeleteObject(record, object); });
    };
}

DravoModel::OperationFailureBlock DravoModel::delegateDidFailWithErrorBlock()
{
    const ModelPtr record = weak_from_this().lock();
    if (!record)
        return [](const ObjectRequestOperation&, const Error&) {};
    return [record](const ObjectRequestOperation&, const Error& error) {
        const auto primary = record->delegate();
        const auto multicast = record->multicastDelegate();
        // The multicast outlives the removal of its last delegate, so its count is checked as well
        // as the pointer.
        if (!primary && (!multicast || multicast->count() == 0))
            return;
        const DravoModelError wrapped = dravoModelErrorWithError(error);
        if (primary)
            primary->didFailWithError(record, wrapped);
        if (multicast)
            multicast->invoke(
                [record, wrapped](DravoModelDelegate& delegate) { delegate.didFailWithError(record, wrapped); });
    };
}

// Failures

bool DravoModel::useCommonHandlingForError(const Error& error)
{
    const DravoModelError wrapped = dravoModelErrorWithError(error);
    // Takes only a 403, and not the one that asks for a verified e-mail address; the caller must
    // report whatever is answered with false.
    if (shouldExcludeFromCommonErrorHandling() || !wrapped.isHTTPForbidden() || wrapped.isEmailNeedsVerificationError())
        return false;
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(KivoNotificationDravoModel403Response),
                                                             weak_from_this().lock());
    commonErrorHandlingDidConsumeError(wrapped);
    return true;
}

void DravoModel::commonErrorHandlingDidConsumeError(const DravoModelError& error)
{
    (void)error;
}

DravoModelError DravoModel::dravoModelErrorWithError(const Error& error)
{
    // A REST failure that carries a response with status 404 becomes an error of kHTTPErrorDomain
    // with code 404 and the same user info. Without a response in the user info, the error keeps
    // its own domain and code.
    if (error.domain() == QLatin1String(kRestErrorDomain)) {
        const QVariant response = error.userInfo().value(kFailingURLResponseErrorKey);
        if (response.typeId() == qMetaTypeId<HTTPResponse>())
            return DravoModelError(
                Error(kHTTPErrorDomain, response.value<HTTPResponse>().statusCode, error.userInfo()));
    }
    return DravoModelError(error);
}

// Push

void DravoModel::subscribe()
{
    const QString name = channel();
    // The name is empty when the record has neither a channel nor a uuid, and there is then
    // nothing to subscribe to.
    if (!isPushEnabled() || name.isEmpty())
        return;
    if (const ModelPtr record = weak_from_this().lock())
        Juggernaut::sharedInstance()->subscribe(name, record);
}

void DravoModel::unsubscribe()
{
    // The channel is read anew here, so it must still be the one the record subscribed to.
    if (const ModelPtr record = weak_from_this().lock())
        Juggernaut::sharedInstance()->unsubscribe(channel(), record);
}

void DravoModel::tellDelegates(const std::function<void(DravoModelDelegate& delegate, const ModelPtr& record)>& call)
{
    const ModelPtr record = weak_from_this().lock();
    if (!record)
        return;
    if (const auto primary = delegate())
        call(*primary, record);
    // The call is copied into the block because the further delegates may run it after this method
    // has returned.
    if (const auto multicast = multicastDelegate())
        multicast->invoke([record, call](DravoModelDelegate& each) { call(each, record); });
}

void DravoModel::didConnect(Juggernaut& juggernaut)
{
    // Set before the delegates are told, so that a request sent from modelDidConnect already names
    // the push session.
    DravoModelObjectManager::sharedManager()->httpClient().setDefaultHeader("X-Session-ID", juggernaut.sessionId());
    tellDelegates([](DravoModelDelegate& each, const ModelPtr& record) { each.modelDidConnect(record); });
}

void DravoModel::didDisconnect(Juggernaut& /*juggernaut*/, bool abnormal)
{
    tellDelegates(
        [abnormal](DravoModelDelegate& each, const ModelPtr& record) { each.modelDidDisconnect(record, abnormal); });
}

void DravoModel::didSubscribe(Juggernaut& /*juggernaut*/, const QString& name)
{
    if (name == channel())
        tellDelegates([](DravoModelDelegate& each, const ModelPtr& record) { each.modelDidSubscribe(record); });
}

void DravoModel::didUnsubscribe(Juggernaut& /*juggernaut*/, const QString& name)
{
    if (name == channel())
        tellDelegates([](DravoModelDelegate& each, const ModelPtr& record) { each.modelDidUnsubscribe(record); });
}

void DravoModel::didReceiveData(const QJsonObject& message, const QString& name)
{
    if (const ModelPtr record = weak_from_this().lock())
        DravoModelPush::receive(record, message, name);
}

void DravoModel::handlePushObject(const ModelPtr& object, const QJsonObject& /*data*/, const QString& type)
{
    // Virtual call: a subclass that overrides only the shorter form still receives every record
    // that gets this far.
    handlePushObject(object, type);
}

void DravoModel::handlePushObject(const ModelPtr& object, const QString& type)
{
    tellDelegates([object, type](DravoModelDelegate& each, const ModelPtr& record) {
        each.didLoadPushObject(record, object, type);
    });
}

void DravoModel::handlePushObjects(const ModelList& objects, const QString& type)
{
    tellDelegates([objects, type](DravoModelDelegate& each, const ModelPtr& record) {
        each.didLoadPushObjects(record, objects, type);
    });
}

// Polling

void DravoModel::pollWithTimeInterval(double interval)
{
    // Cancelling the earlier timer keeps a second call from leaving two running. The timer and the
    // interval are not guarded by m_propertyMutex, so calls that start, stop or query polling must
    // not overlap across threads.
    if (m_pollTimer)
        m_pollTimer->cancel();
    m_pollInterval = interval;
    KLOG_INFO("start polling; self=%s", qPrintable(description()));
    const std::weak_ptr<DravoModel> weakSelf = weak_from_this();
    // Fractions of a second count: 2.5 gives two and a half seconds, cut to the clock's
    // resolution.
    const auto period = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(interval));
    m_pollTimer =
        DravoModelObjectManager::sharedManager()->clock()->repeating(period, DispatchQueue::main(), [weakSelf] {
            // The record owns the timer, so a strong capture would form a cycle and keep the
            // record polling forever; with the weak one, a tick after its end does nothing.
            if (const ModelPtr record = weakSelf.lock())
                record->find();
        });
}

void DravoModel::stopPolling()
{
    KLOG_INFO("stop polling; self=%s", qPrintable(description()));
    if (m_pollTimer)
        m_pollTimer->cancel();
    // isPolling() goes by this pointer, so cancelling alone would still count as polling.
    m_pollTimer.reset();
}

bool DravoModel::isPolling() const
{
    return m_pollTimer != nullptr;
}

double DravoModel::pollInterval() const
{
    // Keeps the last interval after stopPolling; it is 0 only until an interval is first set.
    return m_pollInterval;
}

} // namespace kivo
