#pragma once

// The REST client's object manager: bound to a base URL, it holds the routes and the request and
// response descriptors, builds requests from records (JSON bodies by the request descriptors,
// parameters as query or body), and runs object request operations on the main thread.
//
// Requests may be made from any thread; they are sent, and their results delivered, on the main
// thread.

#include "common/Models/Base/ModelProperty.h"
#include "common/Models/Rest/HTTPClient.h"
#include "common/Models/Rest/ObjectRequestOperation.h"
#include "common/Models/Rest/RequestDescriptor.h"
#include "common/Models/Rest/ResponseDescriptor.h"
#include "common/Models/Rest/RouteSet.h"
#include "common/Models/Rest/URLRequest.h"

#include <QList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace kivo {

class Clock;
class DravoModel;
class KeyValueRecord;
class ModelClass;
class MultipartFormData;

class ObjectManager : public std::enable_shared_from_this<ObjectManager> {
public:
    using SuccessBlock = ObjectRequestOperation::SuccessBlock;
    using FailureBlock = ObjectRequestOperation::FailureBlock;
    using ConstructingBodyBlock = std::function<void(MultipartFormData& formData)>;

    explicit ObjectManager(const QUrl& baseURL);
    virtual ~ObjectManager();
    ObjectManager(const ObjectManager&) = delete;
    ObjectManager& operator=(const ObjectManager&) = delete;

    QUrl baseURL() const { return m_baseURL; }
    HTTPClient& httpClient() { return m_httpClient; }
    RouteSet& router() { return m_router; }

    // The clock of request time-outs (the system clock unless set).
    std::shared_ptr<Clock> clock() const;
    void setClock(std::shared_ptr<Clock> clock);

    // Safe from any thread.
    void addResponseDescriptor(const ResponseDescriptor& descriptor);
    void addRequestDescriptor(const RequestDescriptor& descriptor);
    QList<ResponseDescriptor> responseDescriptors() const;
    // The descriptor of the class or of its nearest superclass that has one.
    std::optional<RequestDescriptor> requestDescriptorForClass(const ModelClass& objectClass) const;

    // The path of the route of the record's class for `method`, filled from the record; empty when
    // there is no route.
    QString pathForObject(const KeyValueRecord& object, const QByteArray& method) const;

    // A request for `method` on `path` (relative to the base URL). POST, PUT and PATCH carry the
    // object's request-mapped JSON (nested under the descriptor's root key) with the parameters
    // merged over it; other methods carry the parameters as the query.
    virtual URLRequest requestWithObject(const ModelPtr& object, const QByteArray& method, const QString& path,
                                         const QVariantMap& parameters);
    // A multipart form request: the object's request-mapped values and the parameters as form
    // fields, then the parts `block` appends.
    virtual URLRequest multipartFormRequestWithObject(const ModelPtr& object, const QByteArray& method,
                                                      const QString& path, const QVariantMap& parameters,
                                                      const ConstructingBodyBlock& block);

    // An operation for `request` whose answer is mapped into `targetObject` (or new records of
    // `objectClass`); enqueue it to send it.
    std::shared_ptr<ObjectRequestOperation> objectRequestOperationWithRequest(const URLRequest& request,
                                                                              const ModelPtr& targetObject,
                                                                              const ModelClass* objectClass,
                                                                              SuccessBlock success,
                                                                              FailureBlock failure);
    void enqueueObjectRequestOperation(const std::shared_ptr<ObjectRequestOperation>& operation);
    // Operations enqueued and not yet finished (their completion blocks not yet run).
    qsizetype operationCount() const;

    // GET `path`: the answer as new records of `objectClass`.
    void getObjectsAtPath(const QString& path, const QVariantMap& parameters, const ModelClass& objectClass,
                          SuccessBlock success, FailureBlock failure);
    // Requests for one record, whose answer is mapped into it. An empty path takes the route of
    // the record's class for the method.
    void getObject(const ModelPtr& object, const QString& path, const QVariantMap& parameters, SuccessBlock success,
                   FailureBlock failure);
    void postObject(const ModelPtr& object, const QString& path, const QVariantMap& parameters, SuccessBlock success,
                    FailureBlock failure);
    void putObject(const ModelPtr& object, const QString& path, const QVariantMap& parameters, SuccessBlock success,
                   FailureBlock failure);
    void deleteObject(const ModelPtr& object, const QString& path, const QVariantMap& parameters, SuccessBlock success,
                      FailureBlock failure);

    // The query text of `parameters`, keys in order, nested maps and lists named as form bodies
    // name them ("a[b]=1&ids[]=2").
    static QString queryStringFromParameters(const QVariantMap& parameters);

protected:
    // The URL of `path` relative to the base URL.
    QUrl urlForPath(const QString& path) const;

private:
    void sendObject(const QByteArray& method, const ModelPtr& object, const QString& path,
                    const QVariantMap& parameters, SuccessBlock success, FailureBlock failure);
    void startOperation(const std::shared_ptr<ObjectRequestOperation>& operation);

    const QUrl m_baseURL;
    HTTPClient m_httpClient;
    RouteSet m_router;

    mutable std::mutex m_mutex;
    std::shared_ptr<Clock> m_clock;
    QList<ResponseDescriptor> m_responseDescriptors;
    QList<RequestDescriptor> m_requestDescriptors;
    std::set<std::shared_ptr<ObjectRequestOperation>> m_operations;
};

} // namespace kivo
