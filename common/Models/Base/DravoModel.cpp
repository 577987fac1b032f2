#include "common/Models/Base/DravoModel.h"

#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Base/DravoModelPush.h"
#include "common/Models/Base/ModelValue.h"
#include "common/Models/Rest/DravoModelObjectManager.h"
#include "common/Models/Rest/MultipartFormData.h"
#include "common/Models/Rest/ObjectRequestOperation.h"
#include "common/Models/Rest/PathPattern.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/Clock.h"
#include "platform/CookieStorage.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "push/Juggernaut/Juggernaut.h"

#include <QStringList>

#include <execinfo.h>

#include <cfloat>
#include <chrono>
#include <cstdlib>

namespace kivo {

namespace {

constexpr auto kRetryDelay = std::chrono::seconds(1);
constexpr int kDefaultRetries = 1;

// Retries are scheduled here; the retried request only builds and queues its request.
std::shared_ptr<DispatchQueue> retryQueue()
{
    static const auto* queue = new std::shared_ptr<DispatchQueue>(DispatchQueue::createSerial());
    return *queue;
}

struct GuestSessionTest {
    std::mutex mutex;
    std::function<bool()> test;
};

GuestSessionTest& guestSessionTest()
{
    static auto* holder = new GuestSessionTest;
    return *holder;
}

bool isGuestSession()
{
    GuestSessionTest& holder = guestSessionTest();
    std::function<bool()> test;
    {
        std::lock_guard lock(holder.mutex);
        test = holder.test;
    }
    return test && test();
}

ModelPtr recordFromVariant(const QVariant& value)
{
    return value.typeId() == qMetaTypeId<ModelPtr>() ? value.value<ModelPtr>() : nullptr;
}

} // namespace

DravoModel::DravoModel() = default;

DravoModel::~DravoModel()
{
    if (m_pollTimer)
        m_pollTimer->cancel();
}

QString DravoModel::channel() const
{
    std::lock_guard lock(m_propertyMutex);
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
    mapping.addAttributeMappings({{"uuid", "uuid"}, {"id", "modelId"}, {"lock_version", "lockVersion"}});
    return mapping;
}

ObjectMapping DravoModel::responseMapping() const
{
    ObjectMapping mapping = objectMapping();
    mapping.addAttributeMappings({{"channel", "channel"}, {"created_at", "createdAt"}, {"updated_at", "updatedAt"}});
    return mapping;
}

ObjectMapping DravoModel::requestMapping() const
{
    return objectMapping().inverseMapping();
}

QString DravoModel::resourcePath(const QString& pattern) const
{
    return pathpattern::interpolate(pattern.isEmpty() ? resourcePath() : pattern, *this);
}

// Requests

ModelPtr DravoModel::self(const char* operation)
{
    ModelPtr record = weak_from_this().lock();
    if (!record)
        KLOG_ERROR("%s: %s is not held by a shared pointer; nothing is sent", operation, qPrintable(description()));
    return record;
}

void DravoModel::scheduleRetry(std::function<void()> attempt)
{
    DravoModelObjectManager::sharedManager()->clock()->singleShot(kRetryDelay, retryQueue(), std::move(attempt));
}

void DravoModel::reportFailure(const ObjectRequestOperation& operation, const Error& error, const FailureBlock& failure)
{
    if (failure)
        failure(dravoModelErrorWithError(error));
    delegateDidFailWithErrorBlock()(operation, error);
}

void DravoModel::find()
{
    findWithParams(QVariantMap(), kDefaultRetries, nullptr, nullptr);
}

void DravoModel::findWithParams(const QVariantMap& params)
{
    findWithParams(params, kDefaultRetries, nullptr, nullptr);
}

void DravoModel::findWithSuccess(SuccessBlock success, FailureBlock failure)
{
    findWithParams(QVariantMap(), kDefaultRetries, std::move(success), std::move(failure));
}

void DravoModel::findWithParams(const QVariantMap& params, SuccessBlock success, FailureBlock failure)
{
    findWithParams(params, kDefaultRetries, std::move(success), std::move(failure));
}

void DravoModel::findWithParams(const QVariantMap& params, int retries, SuccessBlock success, FailureBlock failure)
{
    const ModelClass& cls = modelClass();
    cls.ensureRegistered();
    if (resourcePath().isEmpty())
        return;
    const ModelPtr record = self(__func__);
    if (!record)
        return;
    const std::shared_ptr<DravoModelObjectManager> manager = DravoModelObjectManager::sharedManager();

    const auto retryOrFail = [record, params, retries, success, failure](const ObjectRequestOperation& operation,
                                                                         const Error& error, bool commonHandling) {
        if (retries > 0 && error.domain() == QLatin1String(NSURLErrorDomain)) {
            record->scheduleRetry([record, params, retries, success, failure] {
                record->findWithParams(params, retries - 1, success, failure);
            });
            return;
        }
        if (commonHandling && record->useCommonHandlingForError(error))
            return;
        record->reportFailure(operation, error, failure);
    };

    if (isNew()) {
        // A list: new records, reported to the delegates before the callback.
        manager->getObjectsAtPath(
            resourcePath(resourcePath()), params, cls,
            [record, success](const ObjectRequestOperation& operation, const MappingResult& result) {
                record->saveCurrentSessionCookieOfClass();
                record->delegateDidLoadObjectsObjectSuccessBlock()(operation, result);
                if (success)
                    success(result.firstObject(), result.array);
            },
            [retryOrFail](const ObjectRequestOperation& operation, const Error& error) {
                retryOrFail(operation, error, false);
            });
        return;
    }

    manager->getObject(
        record, resourcePath(resourcePath() + QStringLiteral("/:modelId")), params,
        [record, success](const ObjectRequestOperation& operation, const MappingResult& result) {
            record->saveCurrentSessionCookieOfClass();
            if (success)
                success(result.firstObject(), result.array);
            record->delegateDidLoadObjectsObjectSuccessBlock()(operation, result);
        },
        [retryOrFail](const ObjectRequestOperation& operation, const Error& error) {
            retryOrFail(operation, error, true);
        });
}

QString DravoModel::callStackSymbols()
{
    void* frames[16];
    const int count = backtrace(frames, 16);
    char** symbols = backtrace_symbols(frames, count);
    QStringList lines;
    for (int i = 1; symbols && i < count; ++i)
        lines.append(QString::fromLocal8Bit(symbols[i]));
    std::free(symbols);
    return QStringLiteral("(") + lines.join(QStringLiteral(" | ")) + QStringLiteral(")");
}

void DravoModel::save()
{
    saveWithRetries(kDefaultRetries, nullptr, nullptr);
}

void DravoModel::saveWithSuccess(SuccessBlock success, FailureBlock failure)
{
    saveWithRetries(kDefaultRetries, std::move(success), std::move(failure));
}

void DravoModel::saveWithRetries(int retries, SuccessBlock success, FailureBlock failure)
{
    saveWithRetries(retries, 0, std::move(success), std::move(failure));
}

void DravoModel::saveWithRetries(int retries, double timeout, SuccessBlock success, FailureBlock failure)
{
    const ModelClass& cls = modelClass();
    cls.ensureRegistered();
    if (resourcePath().isEmpty())
        return;
    const ModelPtr record = self(__func__);
    if (!record)
        return;
    const std::shared_ptr<DravoModelObjectManager> manager = DravoModelObjectManager::sharedManager();

    QVariantMap params;
    if (timeout > DBL_MIN)
        params.insert(QLatin1String(DravoModelRequestTimeoutKey), timeout);

    const ObjectManager::SuccessBlock onSuccess = [record, success](const ObjectRequestOperation& operation,
                                                                    const MappingResult& result) {
        record->saveCurrentSessionCookieOfClass();
        if (success)
            success(result.firstObject(), result.array);
        record->delegateDidLoadObjectsObjectSuccessBlock()(operation, result);
    };
    const ObjectManager::FailureBlock onFailure =
        [record, retries, timeout, success, failure](const ObjectRequestOperation& operation, const Error& error) {
            if (retries > 0 && error.domain() == QLatin1String(NSURLErrorDomain)) {
                record->scheduleRetry([record, retries, timeout, success, failure] {
                    record->saveWithRetries(retries - 1, timeout, success, failure);
                });
                return;
            }
            if (record->useCommonHandlingForError(error))
                return;
            record->reportFailure(operation, error, failure);
        };

    if (!isNew() || isServerPutAction()) {
        const QString pattern = isServerPutAction() ? resourcePath() : resourcePath() + QStringLiteral("/:modelId");
        manager->putObject(record, resourcePath(pattern), params, onSuccess, onFailure);
        return;
    }
    if (const AppendFileDataBlock appendFileData = appendFileDataBlock()) {
        const QString path = manager->pathForObject(*record, "POST");
        const URLRequest request =
            manager->multipartFormRequestWithObject(record, "POST", path, params, appendFileData);
        const auto operation = manager->objectRequestOperationWithRequest(
            request, nullptr, &cls,
            [record, onSuccess](const ObjectRequestOperation& operation, const MappingResult& result) {
                const ModelPtr answer = result.firstObject();
                if (result.count() == 1 && &answer->modelClass() == &record->modelClass())
                    record->updateModelPropertiesWithModel(*answer);
                onSuccess(operation, result);
            },
            onFailure);
        manager->enqueueObjectRequestOperation(operation);
        return;
    }
    manager->postObject(record, resourcePath(resourcePath()), params, onSuccess, onFailure);
}

void DravoModel::deleteModel()
{
    deleteWithRetries(kDefaultRetries, nullptr, nullptr);
}

void DravoModel::deleteWithSuccess(SuccessBlock success, FailureBlock failure)
{
    deleteWithRetries(kDefaultRetries, std::move(success), std::move(failure));
}

void DravoModel::deleteWithRetries(int retries, SuccessBlock success, FailureBlock failure)
{
    modelClass().ensureRegistered();
    if (resourcePath().isEmpty() || isNew())
        return;
    const ModelPtr record = self(__func__);
    if (!record)
        return;
    if (isPushEnabled())
        unsubscribe();
    DravoModelObjectManager::sharedManager()->deleteObject(
        record, resourcePath(resourcePath() + QStringLiteral("/:modelId")), QVariantMap(),
        [record, success](const ObjectRequestOperation& operation, const MappingResult& result) {
            record->saveCurrentSessionCookieOfClass();
            if (success)
                success(result.firstObject(), result.array);
            record->delegateDidDeleteObjectSuccessBlock()(operation, result);
        },
        [record, retries, success, failure](const ObjectRequestOperation& operation, const Error& error) {
            if (retries > 0 && error.domain() == QLatin1String(NSURLErrorDomain)) {
                record->scheduleRetry(
                    [record, retries, success, failure] { record->deleteWithRetries(retries - 1, success, failure); });
                return;
            }
            if (record->useCommonHandlingForError(error))
                return;
            record->reportFailure(operation, error, failure);
        });
}

void DravoModel::reload()
{
    modelClass().ensureRegistered();
    if (resourcePath().isEmpty())
        return;
    const ModelPtr record = self(__func__);
    if (!record)
        return;
    DravoModelObjectManager::sharedManager()->getObject(record, QString(), QVariantMap(),
                                                        delegateDidReloadObjectsObjectSuccessBlock(),
                                                        delegateDidFailWithErrorBlock());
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
    const ModelPtr record = weak_from_this().lock();
    if (!record)
        return [](const ObjectRequestOperation&, const MappingResult&) {};
    return [record, objectsMethod, objectMethod](const ObjectRequestOperation&, const MappingResult& result) {
        const ModelList objects = result.array;
        const ModelPtr object = result.firstObject();
        if (const auto primary = record->delegate()) {
            ((*primary).*objectsMethod)(record, objects);
            ((*primary).*objectMethod)(record, object);
        }
        if (const auto multicast = record->multicastDelegate()) {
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
    if (error.domain() == QLatin1String(kRestErrorDomain)) {
        const QVariant response = error.userInfo().value(kFailingURLResponseErrorKey);
        if (response.typeId() == qMetaTypeId<HTTPResponse>())
            return DravoModelError(
                Error(kHTTPErrorDomain, response.value<HTTPResponse>().statusCode, error.userInfo()));
    }
    return DravoModelError(error);
}

// Description and copy

QString DravoModel::description() const
{
    const std::optional<qint64> id = modelId();
    return modelClass().name() + QLatin1Char('/') + (id ? QString::number(*id) : QStringLiteral("(null)"));
}

ModelPtr DravoModel::copy() const
{
    const ModelPtr copied = modelClass().create();
    copied->updateModelPropertiesWithModel(*this);
    return copied;
}

ModelPtr DravoModel::mapNewRecord(const ModelClass& modelClass, const QJsonObject& dictionary)
{
    QString error;
    const ModelPtr record = modelClass.prototype().responseMapping().mapNewObject(dictionary, &error);
    if (!record)
        KLOG_ERROR("making %s from a dictionary failed: %s", qPrintable(modelClass.name()), qPrintable(error));
    return record;
}

// Get and set by name

QVariant DravoModel::valueForKey(const QString& key) const
{
    const PropertyInfo* info = modelClass().property(key);
    if (!info) {
        KLOG_ERROR("getting undefined key %s in %s %s", qPrintable(key), qPrintable(description()),
                   qPrintable(callStackSymbols()));
        return {};
    }
    return info->get(*this);
}

QVariant DravoModel::valueForKeyPath(const QString& keyPath) const
{
    const QStringList keys = keyPath.split(QLatin1Char('.'));
    QVariant value = valueForKey(keys.first());
    for (qsizetype i = 1; i < keys.size(); ++i) {
        if (const ModelPtr nested = recordFromVariant(value))
            value = nested->valueForKey(keys[i]);
        else if (value.typeId() == QMetaType::QVariantMap)
            value = value.toMap().value(keys[i]);
        else
            return {};
    }
    return value;
}

static void logSetResult(PropertySetResult result, const QString& key, const DravoModel& record, const QVariant& value)
{
    if (result == PropertySetResult::NilToScalar)
        KLOG_ERROR("setting key %s to nil %s", qPrintable(key), qPrintable(DravoModel::callStackSymbols()));
    else if (result == PropertySetResult::Mismatch)
        KLOG_ERROR("setting key %s in %s: a value of type %s does not fit; left unchanged", qPrintable(key),
                   qPrintable(record.description()), value.typeName() ? value.typeName() : "(none)");
}

void DravoModel::setValue(const QVariant& value, const QString& key)
{
    const PropertyInfo* info = modelClass().property(key);
    if (!info) {
        KLOG_ERROR("setting undefined keyPath %s in %s %s", qPrintable(key), qPrintable(description()),
                   qPrintable(callStackSymbols()));
        return;
    }
    logSetResult(info->set(*this, value), key, *this, value);
}

void DravoModel::setValueForKeyPath(const QVariant& value, const QString& keyPath)
{
    const qsizetype dot = keyPath.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        setValue(value, keyPath);
        return;
    }
    const ModelPtr target = recordFromVariant(valueForKeyPath(keyPath.left(dot)));
    if (!target) {
        KLOG_ERROR("setting undefined keyPath %s in %s %s", qPrintable(keyPath), qPrintable(description()),
                   qPrintable(callStackSymbols()));
        return;
    }
    target->setValue(value, keyPath.mid(dot + 1));
}

bool DravoModel::storeValue(const QVariant& value, const QString& keyPath)
{
    const qsizetype dot = keyPath.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const ModelPtr target = recordFromVariant(valueForKeyPath(keyPath.left(dot)));
        if (!target) {
            KLOG_ERROR("setting undefined keyPath %s in %s %s", qPrintable(keyPath), qPrintable(description()),
                       qPrintable(callStackSymbols()));
            return false;
        }
        return target->storeValue(value, keyPath.mid(dot + 1));
    }
    const PropertyInfo* info = modelClass().property(keyPath);
    if (!info) {
        KLOG_ERROR("setting undefined keyPath %s in %s %s", qPrintable(keyPath), qPrintable(description()),
                   qPrintable(callStackSymbols()));
        return false;
    }
    const PropertySetResult result = info->store(*this, value);
    logSetResult(result, keyPath, *this, value);
    return result == PropertySetResult::Set;
}

// Identity and merge

bool DravoModel::isNewerThan(const DravoModel* other) const
{
    if (!other)
        return true;
    const std::optional<qint64> mine = lockVersion();
    const std::optional<qint64> theirs = other->lockVersion();
    if (!mine || !theirs)
        return true;
    return quint32(*mine) > quint32(*theirs);
}

bool DravoModel::isSameModel(const DravoModel* other, bool sameClass) const
{
    if (!other)
        return false;
    if (other == this)
        return true;
    const std::optional<qint64> otherId = other->modelId();
    if (!otherId)
        return false;
    const ModelClass& mine = modelClass();
    const ModelClass& theirs = other->modelClass();
    const bool classFits = sameClass ? &mine == &theirs : (mine.isSubclassOf(theirs) || theirs.isSubclassOf(mine));
    return classFits && modelId() == otherId;
}

bool DravoModel::updateModelPropertiesWithModel(const DravoModel& other)
{
    std::vector<const DravoModel*> merged;
    return mergeProperties(other, merged);
}

bool DravoModel::mergeProperties(const DravoModel& other, std::vector<const DravoModel*>& merged)
{
    if (!other.isNewerThan(this))
        return false;
    const ObjectMapping mapping = other.isNew() ? requestMapping() : responseMapping();
    for (const QString& keyPath : mapping.propertyKeyPaths()) {
        const QVariant theirs = other.valueForKeyPath(keyPath);
        const ModelPtr mineRecord = recordFromVariant(valueForKeyPath(keyPath));
        const ModelPtr theirsRecord = recordFromVariant(theirs);
        if (mineRecord && theirsRecord && mineRecord->isSameModel(theirsRecord.get())
            && theirsRecord->isNewerThan(mineRecord.get())
            && std::find(merged.begin(), merged.end(), mineRecord.get()) == merged.end()) {
            merged.push_back(mineRecord.get());
            mineRecord->mergeProperties(*theirsRecord, merged);
            continue;
        }
        // Straight into the field: taking a copy's values never sets off what a setter may do.
        storeValue(theirs, keyPath);
    }
    return true;
}

// Push

void DravoModel::subscribe()
{
    const QString name = channel();
    if (!isPushEnabled() || name.isEmpty())
        return;
    if (const ModelPtr record = weak_from_this().lock())
        Juggernaut::sharedInstance()->subscribe(name, record);
}

void DravoModel::unsubscribe()
{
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
    if (const auto multicast = multicastDelegate())
        multicast->invoke([record, call](DravoModelDelegate& each) { call(each, record); });
}

void DravoModel::didConnect(Juggernaut& juggernaut)
{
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

// Archiving

void DravoModel::encodeWithCoder(KeyedArchiver& coder) const
{
    encodeProperties(coder, modelClass().properties());
}

void DravoModel::initWithCoder(KeyedUnarchiver& coder)
{
    decodeProperties(coder, modelClass().properties());
}

void DravoModel::encodeProperties(KeyedArchiver& coder, const std::vector<const PropertyInfo*>& properties) const
{
    for (const PropertyInfo* info : properties) {
        const QVariant value = info->get(*this);
        switch (info->kind) {
        case PropertyKind::Value: coder.encodeValue(value, info->name); break;
        case PropertyKind::Record: coder.encodeObject(recordFromVariant(value).get(), info->name); break;
        case PropertyKind::RecordList: coder.encodeObjects(value.value<ModelList>(), info->name); break;
        }
    }
}

void DravoModel::decodeProperties(KeyedUnarchiver& coder, const std::vector<const PropertyInfo*>& properties)
{
    for (const PropertyInfo* info : properties) {
        if (!coder.containsValueForKey(info->name))
            continue;
        QVariant value;
        switch (info->kind) {
        case PropertyKind::Value: value = coder.decodeValue(info->name); break;
        case PropertyKind::Record: {
            const std::shared_ptr<KeyedCoding> object = coder.decodeObject(info->name);
            const ModelPtr record = std::dynamic_pointer_cast<DravoModel>(object);
            if (object && !record) {
                coder.failWithError(QStringLiteral("\"%1\" holds an object that is not a record").arg(info->name));
                return;
            }
            value = record ? QVariant::fromValue(record) : QVariant();
            break;
        }
        case PropertyKind::RecordList: {
            ModelList list;
            for (const auto& object : coder.decodeObjects(info->name)) {
                const ModelPtr record = std::dynamic_pointer_cast<DravoModel>(object);
                if (!record) {
                    coder.failWithError(QStringLiteral("\"%1\" holds an object that is not a record").arg(info->name));
                    return;
                }
                list.append(record);
            }
            value = QVariant::fromValue(list);
            break;
        }
        }
        if (coder.failed())
            return;
        const PropertySetResult result = info->store(*this, value);
        if (result == PropertySetResult::Mismatch) {
            coder.failWithError(QStringLiteral("\"%1\" holds a value of another kind").arg(info->name));
            return;
        }
    }
}

// Polling

void DravoModel::pollWithTimeInterval(double interval)
{
    if (m_pollTimer)
        m_pollTimer->cancel();
    m_pollInterval = interval;
    KLOG_INFO("start polling; self=%s", qPrintable(description()));
    const std::weak_ptr<DravoModel> weakSelf = weak_from_this();
    const auto period = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(interval));
    m_pollTimer =
        DravoModelObjectManager::sharedManager()->clock()->repeating(period, DispatchQueue::main(), [weakSelf] {
            if (const ModelPtr record = weakSelf.lock())
                record->find();
        });
}

void DravoModel::stopPolling()
{
    KLOG_INFO("stop polling; self=%s", qPrintable(description()));
    if (m_pollTimer)
        m_pollTimer->cancel();
    m_pollTimer.reset();
}

bool DravoModel::isPolling() const
{
    return m_pollTimer != nullptr;
}

double DravoModel::pollInterval() const
{
    return m_pollInterval;
}

// Authorization and the session cookie

void DravoModel::setUsername(const QString& username, const QString& password)
{
    DravoModelObjectManager::sharedManager()->httpClient().setAuthorizationHeaderWithUsername(username, password);
}

void DravoModel::setGuestSessionTest(std::function<bool()> test)
{
    GuestSessionTest& holder = guestSessionTest();
    std::lock_guard lock(holder.mutex);
    holder.test = std::move(test);
}

std::optional<QNetworkCookie> DravoModel::currentSessionHTTPCookie()
{
    CookieStorage& cookies = CookieStorage::shared();
    const QString baseURL = DravoSettings::settings()->relayBaseURL();
    if (!baseURL.isEmpty()) {
        const QUrl url(baseURL);
        if (!url.isValid()) {
            KLOG_ERROR("ERROR: currentSessionCookie failed to create URL for \"%s\"", qPrintable(baseURL));
        } else {
            for (const QNetworkCookie& cookie : cookies.cookiesForUrl(url))
                if (cookie.name() == kRelaySessionCookieName)
                    return cookie;
        }
    }
    for (const QNetworkCookie& cookie : cookies.cookies())
        if (cookie.name() == kRelaySessionCookieName)
            return cookie;
    return std::nullopt;
}

QString DravoModel::currentSessionCookie()
{
    const std::optional<QNetworkCookie> cookie = currentSessionHTTPCookie();
    if (!cookie) {
        KLOG_ERROR("ERROR: currentSessionCookie failed to find a useful cookie");
        return {};
    }
    return QString::fromUtf8(cookie->value());
}

void DravoModel::setCurrentSessionCookie(const QString& value)
{
    QNetworkCookie cookie(kRelaySessionCookieName, value.toUtf8());
    cookie.setPath(QStringLiteral("/"));
    CookieStorage::shared().setCookies({cookie}, QUrl(DravoSettings::settings()->relayBaseURL()));
}

void DravoModel::saveCurrentSessionCookie()
{
    if (isGuestSession())
        return;
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    const QString cookie = currentSessionCookie();
    const QString token = settings->sessionToken();
    if (!cookie.isNull() && !token.isNull() && cookie == token)
        return;
    settings->setSessionToken(cookie);
    settings->save();
}

void DravoModel::deleteCurrentSessionCookie()
{
    KLOG_INFO("%s", __func__);
    if (const std::optional<QNetworkCookie> cookie = currentSessionHTTPCookie())
        CookieStorage::shared().deleteCookie(*cookie);
    saveCurrentSessionCookie();
}

} // namespace kivo
