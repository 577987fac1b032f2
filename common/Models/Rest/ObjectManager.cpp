/*
 * Builds requests from records and parameters, wraps them in operations and runs those on the main
 * thread. The verb methods go through sendObject, which settles the path, builds the request and
 * its operation, and enqueues it; startOperation then sends it and drops it from m_operations when
 * it finishes. One mutex guards the clock, both descriptor lists and m_operations, and is not
 * recursive, so methods that take it must not be called while it is held. The manager has to be
 * owned by a shared_ptr, because queued work and completions reach it through weak_from_this().
 */
#include "common/Models/Rest/ObjectManager.h"

#include "common/Models/Base/KeyValueRecord.h"
#include "common/Models/Base/ModelClass.h"
#include "common/Models/Base/ModelValue.h"
#include "common/Models/Rest/MultipartFormData.h"
#include "common/Models/Rest/PathPattern.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace kivo {

namespace {

// `value` nested under the dotted `keyPath` ("a.b" gives {"a": {"b": value}}).
QJsonObject nestedUnderKeyPath(const QString& keyPath, const QJsonObject& value)
{
    const QStringList keys = keyPath.split(QLatin1Char('.'));
    QJsonObject nested = value;
    // Wraps from the last key outwards: for "a.b" the first pass gives {"b": value}, the second
    // {"a": {"b": value}}.
    for (auto it = keys.crbegin(); it != keys.crend(); ++it)
        nested = QJsonObject{{*it, nested}};
    return nested;
}

// The same nesting for the variant maps that multipart fields are made from.
QVariantMap nestedUnderKeyPath(const QString& keyPath, const QVariantMap& value)
{
    const QStringList keys = keyPath.split(QLatin1Char('.'));
    QVariantMap nested = value;
    for (auto it = keys.crbegin(); it != keys.crend(); ++it)
        nested = QVariantMap{{*it, nested}};
    return nested;
}

// Recurses down to single values and adds one pair for each: {"a": {"b": 1}, "ids": [2, 3]} gives
// a[b]=1, ids[]=2 and ids[]=3. An empty map or list adds nothing.
void appendQueryPairs(const QString& name, const QVariant& value, QStringList& pairs)
{
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            appendQueryPairs(name + QLatin1Char('[') + it.key() + QLatin1Char(']'), it.value(), pairs);
        return;
    }
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        for (const QVariant& element : value.toList())
            appendQueryPairs(name + QStringLiteral("[]"), element, pairs);
        return;
    }
    // Stays empty for nil, so the pair is still sent as "name=", whereas a multipart form leaves a
    // nil field out.
    QString text;
    if (value.typeId() == QMetaType::QDateTime)
        text = modelvalue::dateToString(value.toDateTime());
    else if (!modelvalue::isNil(value))
        text = modelvalue::toString(value).value_or(QString());
    // Brackets in the name stay readable because they carry the nesting. The value is encoded in
    // full, so "x&y" becomes "x%26y" and cannot start another pair.
    pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(name, "[]")) + QLatin1Char('=')
                 + QString::fromLatin1(QUrl::toPercentEncoding(text)));
}

} // namespace

ObjectManager::ObjectManager(const QUrl& baseURL) : m_baseURL(baseURL), m_clock(Clock::system()) { }

ObjectManager::~ObjectManager() = default;

std::shared_ptr<Clock> ObjectManager::clock() const
{
    std::lock_guard lock(m_mutex);
    // The caller gets its own reference, so a later setClock() does not take the clock away from
    // it.
    return m_clock;
}

void ObjectManager::setClock(std::shared_ptr<Clock> clock)
{
    std::lock_guard lock(m_mutex);
    // Null puts the system clock back, so m_clock is not left null.
    m_clock = clock ? std::move(clock) : Clock::system();
}

void ObjectManager::addResponseDescriptor(const ResponseDescriptor& descriptor)
{
    std::lock_guard lock(m_mutex);
    m_responseDescriptors.append(descriptor);
}

void ObjectManager::addRequestDescriptor(const RequestDescriptor& descriptor)
{
    std::lock_guard lock(m_mutex);
    m_requestDescriptors.append(descriptor);
}

QList<ResponseDescriptor> ObjectManager::responseDescriptors() const
{
    std::lock_guard lock(m_mutex);
    // A copy made under the lock: an operation is built with the descriptors known at that moment,
    // and ones added later do not reach it.
    return m_responseDescriptors;
}

std::optional<RequestDescriptor> ObjectManager::requestDescriptorForClass(const ModelClass& objectClass) const
{
    std::lock_guard lock(m_mutex);
    // The class loop is the outer one, so a descriptor of the class itself beats one of its
    // superclass whatever the order they were added in. Among descriptors of the same class the
    // first added wins.
    for (const ModelClass* cls = &objectClass; cls; cls = cls->superclass())
        for (const RequestDescriptor& descriptor : m_requestDescriptors)
            if (descriptor.objectClass == cls)
                return descriptor;
    return std::nullopt;
}

QString ObjectManager::pathForObject(const KeyValueRecord& object, const QByteArray& method) const
{
    const std::optional<Route> route = m_router.routeForClass(object.modelClass(), method);
    return route ? pathpattern::interpolate(route->pathPattern, object) : QString();
}

QUrl ObjectManager::urlForPath(const QString& path) const
{
    QUrl url = m_baseURL;
    QString basePath = url.path(QUrl::FullyEncoded);
    // Only the base path gives up its slash, so `path` must bring its own: "/api/" and "/calls"
    // give "/api/calls", while "calls" would give "/apicalls".
    if (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    // The base path was read in encoded form, and tolerant mode keeps its percent escapes as they
    // are.
    url.setPath(basePath + path, QUrl::TolerantMode);
    return url;
}

QString ObjectManager::queryStringFromParameters(const QVariantMap& parameters)
{
    QStringList pairs;
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        appendQueryPairs(it.key(), it.value(), pairs);
    return pairs.join(QLatin1Char('&'));
}

URLRequest ObjectManager::requestWithObject(const ModelPtr& object, const QByteArray& method, const QString& path,
                                            const QVariantMap& parameters)
{
    URLRequest request;
    request.method = method;
    request.url = urlForPath(path);
    request.headerFields = m_httpClient.defaultHeaders();
    // Without a body the object is not serialized; the parameters alone shape the request, as its
    // query.
    if (!methodHasBody(method)) {
        const QString query = queryStringFromParameters(parameters);
        // The text is already percent-encoded. Tolerant mode keeps "%26" as it is, where decoded
        // mode would encode its percent sign again.
        if (!query.isEmpty())
            request.url.setQuery(query, QUrl::TolerantMode);
        return request;
    }

    QJsonObject body;
    if (object) {
        // An object whose class has no request descriptor, not even through a superclass, adds
        // nothing, and the body holds just the parameters.
        if (const std::optional<RequestDescriptor> descriptor =
                requestDescriptorForClass(keyValueRecord(*object).modelClass())) {
            const QJsonObject attributes = descriptor->mapping->serialize(keyValueRecord(*object));
            body = descriptor->rootKeyPath.isEmpty() ? attributes
                                                     : nestedUnderKeyPath(descriptor->rootKeyPath, attributes);
        }
    }
    // The merge replaces whole top-level keys. With the root key "call", attributes {"title": "x"}
    // and a parameter "call" of {"id": 1}, the body is {"call": {"id": 1}} and the title is gone.
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        body.insert(it.key(), modelvalue::toJSON(it.value()));
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.setValueForHTTPHeaderField("application/json; charset=utf-8", "Content-Type");
    return request;
}

URLRequest ObjectManager::multipartFormRequestWithObject(const ModelPtr& object, const QByteArray& method,
                                                         const QString& path, const QVariantMap& parameters,
                                                         const ConstructingBodyBlock& block)
{
    URLRequest request;
    request.method = method;
    request.url = urlForPath(path);
    request.headerFields = m_httpClient.defaultHeaders();

    QVariantMap fields;
    if (object) {
        if (const std::optional<RequestDescriptor> descriptor =
                requestDescriptorForClass(keyValueRecord(*object).modelClass())) {
            // Goes through the same serialization as a JSON body, so the values are converted
            // alike before they become form fields.
            const QVariantMap attributes = descriptor->mapping->serialize(keyValueRecord(*object)).toVariantMap();
            fields = descriptor->rootKeyPath.isEmpty() ? attributes
                                                       : nestedUnderKeyPath(descriptor->rootKeyPath, attributes);
        }
    }
    // Here too a parameter replaces the whole top-level key, nested attributes included.
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        fields.insert(it.key(), it.value());

    MultipartFormData formData;
    formData.appendPartsWithParameters(fields);
    // The block runs before body() is taken, so its parts follow the fields. It gets a reference
    // to a local object and must not keep it.
    if (block)
        block(formData);
    request.body = formData.body();
    // The type comes from the same formData as the body, since it has to name the boundary used
    // there.
    request.setValueForHTTPHeaderField(formData.contentType(), "Content-Type");
    return request;
}

std::shared_ptr<ObjectRequestOperation> ObjectManager::objectRequestOperationWithRequest(const URLRequest& request,
                                                                                         const ModelPtr& targetObject,
                                                                                         const ModelClass* objectClass,
                                                                                         SuccessBlock success,
                                                                                         FailureBlock failure)
{
    auto operation =
        std::make_shared<ObjectRequestOperation>(request, responseDescriptors(), targetObject, objectClass);
    operation->setCompletionBlockWithSuccess(std::move(success), std::move(failure));
    return operation;
}

void ObjectManager::enqueueObjectRequestOperation(const std::shared_ptr<ObjectRequestOperation>& operation)
{
    if (!operation)
        return;
    {
        // Registered before the start, since the completion erases the entry: one added after a
        // quick finish would stay for good. The scope ends here because startOperation() calls
        // clock(), which takes the same mutex.
        std::lock_guard lock(m_mutex);
        m_operations.insert(operation);
    }
    const std::shared_ptr<DispatchQueue> main = DispatchQueue::main();
    // A caller already on the main thread has its operation started before this method returns;
    // from other threads the start is queued.
    if (main->isCurrent()) {
        startOperation(operation);
        return;
    }
    // The queued block keeps the operation alive but not the manager. If the manager is gone when
    // the block runs, the operation is not started.
    const std::weak_ptr<ObjectManager> weakSelf = weak_from_this();
    main->async([weakSelf, operation] {
        if (const auto self = weakSelf.lock())
            self->startOperation(operation);
    });
}

void ObjectManager::startOperation(const std::shared_ptr<ObjectRequestOperation>& operation)
{
    const std::weak_ptr<ObjectManager> weakSelf = weak_from_this();
    // A bare pointer, used only to find the entry by address, so the callback does not itself keep
    // the operation alive.
    const ObjectRequestOperation* const key = operation.get();
    operation->start(m_httpClient.networkAccessManager(), clock(), [weakSelf, key] {
        if (const auto self = weakSelf.lock()) {
            std::lock_guard lock(self->m_mutex);
            std::erase_if(self->m_operations, [key](const auto& running) { return running.get() == key; });
        }
    });
}

qsizetype ObjectManager::operationCount() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_operations.size());
}

void ObjectManager::getObjectsAtPath(const QString& path, const QVariantMap& parameters, const ModelClass& objectClass,
                                     SuccessBlock success, FailureBlock failure)
{
    // There is no object, so the answer is mapped by `objectClass` alone.
    const URLRequest request = requestWithObject(nullptr, "GET", path, parameters);
    enqueueObjectRequestOperation(
        objectRequestOperationWithRequest(request, nullptr, &objectClass, std::move(success), std::move(failure)));
}

void ObjectManager::sendObject(const QByteArray& method, const ModelPtr& object, const QString& path,
                               const QVariantMap& parameters, SuccessBlock success, FailureBlock failure)
{
    // A given path wins; the route is looked up only when the path is empty and there is a record
    // to fill it from.
    const QString resolvedPath = path.isEmpty() && object ? pathForObject(keyValueRecord(*object), method) : path;
    const URLRequest request = requestWithObject(object, method, resolvedPath, parameters);
    // The same object that filled the request is the target of the answer, so values the server
    // sends back land in the caller's record.
    enqueueObjectRequestOperation(
        objectRequestOperationWithRequest(request, object, object ? &keyValueRecord(*object).modelClass() : nullptr,
                                          std::move(success), std::move(failure)));
}

void ObjectManager::getObject(const ModelPtr& object, const QString& path, const QVariantMap& parameters,
                              SuccessBlock success, FailureBlock failure)
{
    sendObject("GET", object, path, parameters, std::move(success), std::move(failure));
}

void ObjectManager::postObject(const ModelPtr& object, const QString& path, const QVariantMap& parameters,
                               SuccessBlock success, FailureBlock failure)
{
    sendObject("POST", object, path, parameters, std::move(success), std::move(failure));
}

void ObjectManager::putObject(const ModelPtr& object, const QString& path, const QVariantMap& parameters,
                              SuccessBlock success, FailureBlock failure)
{
    sendObject("PUT", object, path, parameters, std::move(success), std::move(failure));
}

void ObjectManager::deleteObject(const ModelPtr& object, const QString& path, const QVariantMap& parameters,
                                 SuccessBlock success, FailureBlock failure)
{
    sendObject("DELETE", object, path, parameters, std::move(success), std::move(failure));
}

} // namespace kivo
