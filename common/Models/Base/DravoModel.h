#pragma once

// The base of every record the client exchanges with the service's REST API.
//
// A record class declares its fields with KIVO_PROPERTY lines (ModelProperty.h) and a few facts
// about itself by overriding the class-level declarations below (resource path, root keys,
// mappings, switches). The base turns them into routes and mappings of the shared REST client on
// first use and gives every record the same operations: find one record or a list, save (create,
// update, server-side put, multipart upload) and delete, each retried after network failures;
// delivery to completion callbacks and delegates on the main thread; the rule for HTTP 403; the
// session cookie; get/set by name and key path, merge, copy and keyed archiving, all through the
// class's property table.
//
// Records are always held by std::shared_ptr (make them with the class's create functions, its
// ModelClass or std::make_shared); requests keep their record alive until they have finished.

#include "common/Models/Base/DravoModelDelegate.h"
#include "common/Models/Base/KeyValueRecord.h"
#include "common/Models/Base/ModelClass.h"
#include "common/Models/Base/ModelProperty.h"
#include "common/Models/Rest/ObjectMapping.h"
#include "platform/KeyedArchiver.h"
#include "platform/MulticastDelegate.h"
#include "push/Juggernaut/JuggernautDelegate.h"

#include <QDateTime>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kivo {

class DispatchQueue;
class DravoModelError;
class Error;
class MultipartFormData;
class ObjectRequestOperation;
class Timer;
struct MappingResult;

// The name of the notification posted, with the record as its object, when the 403 rule takes a
// failure of a record request.
inline constexpr const char* KivoNotificationDravoModel403Response = "KivoNotificationDravoModel403Response";
// The name of the session cookie of the relay.
inline constexpr const char* kRelaySessionCookieName = "_relay_session";

class DravoModel : public std::enable_shared_from_this<DravoModel>,
                   public KeyValueRecord,
                   public KeyedCoding,
                   public JuggernautDelegate {
public:
    using Self = DravoModel;
    // The first mapped object (null when there is none) and all of them.
    using SuccessBlock = std::function<void(const ModelPtr& object, const ModelList& objects)>;
    using FailureBlock = std::function<void(const DravoModelError& error)>;
    // Appends the file parts of a multipart upload.
    using AppendFileDataBlock = std::function<void(MultipartFormData& formData)>;
    using OperationSuccessBlock = std::function<void(const ObjectRequestOperation&, const MappingResult&)>;
    using OperationFailureBlock = std::function<void(const ObjectRequestOperation&, const Error&)>;

    DravoModel();
    ~DravoModel() override;
    DravoModel(const DravoModel&) = delete;
    DravoModel& operator=(const DravoModel&) = delete;

    static constexpr int kivoModelLine = __LINE__;
    static const ModelClass& staticModelClass();
    const ModelClass& modelClass() const override { return staticModelClass(); }

    // Fields. `channel` answers `uuid` while no channel is stored.
    KIVO_PROPERTY(std::optional<qint64>, modelId, setModelId)
    KIVO_PROPERTY(QString, uuid, setUuid)
    KIVO_PROPERTY(QDateTime, createdAt, setCreatedAt)
    KIVO_PROPERTY(QDateTime, updatedAt, setUpdatedAt)
    QString channel() const;
    void setChannel(const QString& channel);
    KIVO_PROPERTY_STORAGE(QString, channel, channel, setChannel)
    KIVO_PROPERTY(std::optional<qint64>, lockVersion, setLockVersion)

    // Class-level declarations; subclasses override what differs from the base answer.
    // The path pattern P of the resource ("/calls", "/calls/:call.modelId/shared_screens"); a
    // class without one has no REST resource and its requests do nothing.
    virtual QString resourcePath() const { return {}; }
    // The key the request body is nested under; none sends the attributes at the top level.
    virtual QString requestRootKeyPath() const { return {}; }
    // The key (or dotted key path) under which the response holds the record; none maps the body.
    virtual QString responseRootKeyPath() const { return {}; }
    // Keys that travel both ways: "uuid", "id", "lock_version".
    virtual ObjectMapping objectMapping() const;
    // The object mapping plus the keys only received: "channel", "created_at", "updated_at".
    virtual ObjectMapping responseMapping() const;
    // The object mapping the other way round.
    virtual ObjectMapping requestMapping() const;
    virtual bool isPushEnabled() const { return false; }
    // HTTP 403 on this record is an ordinary failure for its callers.
    virtual bool shouldExcludeFromCommonErrorHandling() const { return false; }
    // When set, creating the record is a multipart POST with these file parts.
    virtual AppendFileDataBlock appendFileDataBlock() const { return {}; }
    // Saving is a PUT on P itself, also for a new record.
    virtual bool isServerPutAction() const { return false; }

    bool isNew() const { return !modelId().has_value(); }

    // `pattern` (the class's when empty) with every segment that begins with a colon replaced by
    // the value of the key path after the colon (":modelId", ":call.modelId"), percent-escaped so
    // that a value stays one path segment.
    QString resourcePath(const QString& pattern) const;

    // Find. A new record asks for the list at P (the results are new records, the record itself
    // stays as it is); a saved record asks for P/:modelId and takes the answer into itself.
    void find();
    void findWithParams(const QVariantMap& params);
    void findWithSuccess(SuccessBlock success, FailureBlock failure);
    void findWithParams(const QVariantMap& params, SuccessBlock success, FailureBlock failure);
    void findWithParams(const QVariantMap& params, int retries, SuccessBlock success, FailureBlock failure);

    // Save: POST P for a new record (multipart when the class appends file data), PUT P/:modelId
    // for a saved one, PUT P for a server-side put. A time-out in seconds above zero applies to
    // each attempt.
    void save();
    void saveWithSuccess(SuccessBlock success, FailureBlock failure);
    void saveWithRetries(int retries, SuccessBlock success, FailureBlock failure);
    // Every save ends here; a class that does something before each save overrides it (and brings
    // the other overloads in with a using-declaration).
    virtual void saveWithRetries(int retries, double timeout, SuccessBlock success, FailureBlock failure);

    // Delete: DELETE P/:modelId. A new record sends nothing. A push-enabled record unsubscribes
    // from its channel first.
    void deleteModel();
    void deleteWithSuccess(SuccessBlock success, FailureBlock failure);
    void deleteWithRetries(int retries, SuccessBlock success, FailureBlock failure);

    // Fetches the record again into itself, reporting only to the delegates.
    void reload();

    // The primary delegate, kept alive by the record.
    std::shared_ptr<DravoModelDelegate> delegate() const;
    void setDelegate(std::shared_ptr<DravoModelDelegate> delegate);
    // Further delegates, held weakly and called on their queue (the main queue when none).
    void addDelegate(const std::shared_ptr<DravoModelDelegate>& delegate);
    void addDelegate(const std::shared_ptr<DravoModelDelegate>& delegate, std::shared_ptr<DispatchQueue> queue);
    void removeDelegate(const std::shared_ptr<DravoModelDelegate>& delegate);
    void removeAllDelegates();
    // Null until the first addDelegate.
    std::shared_ptr<MulticastDelegate<DravoModelDelegate>> multicastDelegate() const;

    // Delivery of request results to the delegates: the primary delegate at once, then the further
    // delegates on their queues.
    OperationSuccessBlock delegateDidLoadObjectsObjectSuccessBlock();
    OperationSuccessBlock delegateDidReloadObjectsObjectSuccessBlock();
    OperationSuccessBlock delegateDidDeleteObjectSuccessBlock();
    OperationFailureBlock delegateDidFailWithErrorBlock();

    // The 403 rule: answers whether it took the failure (then it posted
    // KivoNotificationDravoModel403Response and nobody else hears of the failure).
    bool useCommonHandlingForError(const Error& error);
    // The failure as the records report it: an HTTP status failure gets the domain "HTTP" and the
    // status as code.
    static DravoModelError dravoModelErrorWithError(const Error& error);

    // "<class name>/<modelId>".
    virtual QString description() const;
    // A short one-line call stack, for log lines that say where they were called from.
    static QString callStackSymbols();

    // A new record of the same class that took this record's mapped values.
    ModelPtr copy() const;

    // Get and set by property name or dotted key path ("call.modelId"). An unknown name is
    // logged and does nothing (reading gives nothing); no value for a scalar field is logged and
    // leaves it unchanged; a value of another kind is logged and changes nothing.
    QVariant valueForKey(const QString& key) const;
    QVariant valueForKeyPath(const QString& keyPath) const override;
    void setValue(const QVariant& value, const QString& key);
    void setValueForKeyPath(const QVariant& value, const QString& keyPath);
    // As setValueForKeyPath, but straight into the stored field, never through a setter that does
    // more than store; mappings write this way. Answers whether the value was stored.
    bool storeValue(const QVariant& value, const QString& keyPath) override;

    // Identity and merge.
    // Whether this copy is newer than `other` by lock version (true when either has none).
    // Classes that keep a version counter of their own compare by it instead.
    virtual bool isNewerThan(const DravoModel* other) const;
    // Whether `other` is the same record: the same object, or a saved record with the same
    // modelId whose class is this one's (with `sameClass`) or related to it by inheritance.
    // Classes that name one thing in several classes widen it.
    virtual bool isSameModel(const DravoModel* other, bool sameClass = false) const;
    // Takes the mapped values of a newer copy; answers whether it did.
    virtual bool updateModelPropertiesWithModel(const DravoModel& other);

    // Keyed archiving of every field of the property table, the base's first.
    QString archiveClassName() const override { return modelClass().name(); }
    void encodeWithCoder(KeyedArchiver& coder) const override;
    void initWithCoder(KeyedUnarchiver& coder) override;

    // Polling: find every `interval` seconds until stopped.
    void pollWithTimeInterval(double interval);
    void stopPolling();
    bool isPolling() const;
    double pollInterval() const;

    // Push. A push-enabled record with a channel subscribes to it on the shared push channel, which
    // keeps the record until it unsubscribes. Pushed envelopes for the channel are decoded on one
    // serial queue into records of the class they name (DravoModelPush) and handed back here, on
    // the main thread, through the hooks below.
    void subscribe();
    // Leaves the channel, whether or not the record is push-enabled.
    virtual void unsubscribe();

    // As delegate of the push channel: the connection events go to the record's delegates
    // (modelDidConnect, modelDidDisconnect; modelDidSubscribe and modelDidUnsubscribe only for the
    // record's own channel); each connect also names the push session in every later request.
    void didConnect(Juggernaut& juggernaut) override;
    void didDisconnect(Juggernaut& juggernaut, bool abnormal) override;
    void didSubscribe(Juggernaut& juggernaut, const QString& channel) override;
    void didUnsubscribe(Juggernaut& juggernaut, const QString& channel) override;
    // Queues the message for decoding and returns at once.
    void didReceiveData(const QJsonObject& message, const QString& channel) override;

    // Handling hooks, main thread, called in this order for each pushed record: the first with the
    // whole message (subclasses that merge pushed records themselves override it; the base passes
    // it to the second), the class hook didHandlePushObject, then handlePushObjects with the one
    // record and the class hook didHandlePushObjects. `type` is null when the message had none.
    // A subclass that overrides one handlePushObject brings the other in with a using-declaration.
    virtual void handlePushObject(const ModelPtr& object, const QJsonObject& data, const QString& type);
    // Tells the primary delegate (didLoadPushObject), then the further delegates.
    virtual void handlePushObject(const ModelPtr& object, const QString& type);
    // Tells the primary delegate (didLoadPushObjects), then the further delegates.
    virtual void handlePushObjects(const ModelList& objects, const QString& type);
    // Class hooks of the pushed record's class, called on its prototype; nothing in the base.
    virtual void didHandlePushObject(const ModelPtr& /*object*/) const { }
    virtual void didHandlePushObjects(const ModelList& /*objects*/) const { }

    // Basic authorization of every later request.
    static void setUsername(const QString& username, const QString& password);

    // The session cookie "_relay_session" of the relay base URL.
    static std::optional<QNetworkCookie> currentSessionHTTPCookie();
    static QString currentSessionCookie();
    static void setCurrentSessionCookie(const QString& value);
    // Makes the settings store's session token follow the cookie (not for a guest session).
    static void saveCurrentSessionCookie();
    // What the answers of this class's requests do with the session cookie: saveCurrentSessionCookie.
    // A class whose answers must never become the saved session (a guest's session) does nothing.
    virtual void saveCurrentSessionCookieOfClass() const { saveCurrentSessionCookie(); }
    static void deleteCurrentSessionCookie();
    // How the base learns whether the current session is a guest's; unset, it never is.
    static void setGuestSessionTest(std::function<bool()> test);

    // The lock the field accessors take.
    std::mutex& propertyMutex() const { return m_propertyMutex; }

protected:
    // Called on the main thread when the 403 rule has taken a failure of this record's request,
    // so that neither a callback nor a delegate hears of it: a record that keeps state while a
    // request is under way (a message being sent, an action pending) releases it here.
    virtual void commonErrorHandlingDidConsumeError(const DravoModelError& error);

    // Keyed archiving of the given fields of the property table, in that order; a class that
    // archives only some of its fields builds its coding on these.
    void encodeProperties(KeyedArchiver& coder, const std::vector<const PropertyInfo*>& properties) const;
    void decodeProperties(KeyedUnarchiver& coder, const std::vector<const PropertyInfo*>& properties);

    template <class T>
    static std::shared_ptr<T> recordWithId(quint32 modelId)
    {
        auto record = std::make_shared<T>();
        record->setModelId(qint64(modelId));
        return record;
    }
    template <class T>
    static std::shared_ptr<T> findRecord(quint32 modelId, std::shared_ptr<DravoModelDelegate> delegate)
    {
        auto record = recordWithId<T>(modelId);
        record->setDelegate(std::move(delegate));
        record->find();
        return record;
    }
    template <class T>
    static std::shared_ptr<T> findAllRecords(const QVariantMap& params, std::shared_ptr<DravoModelDelegate> delegate)
    {
        auto record = std::make_shared<T>();
        record->setDelegate(std::move(delegate));
        record->findWithParams(params);
        return record;
    }
    template <class T>
    static std::shared_ptr<T> recordWithDictionary(const QJsonObject& dictionary)
    {
        return std::static_pointer_cast<T>(mapNewRecord(T::staticModelClass(), dictionary));
    }
    template <class T>
    static std::shared_ptr<T> createRecord(const QJsonObject& dictionary, std::shared_ptr<DravoModelDelegate> delegate)
    {
        std::shared_ptr<T> record = dictionary.isEmpty() ? nullptr : recordWithDictionary<T>(dictionary);
        if (!record)
            record = std::make_shared<T>();
        record->setDelegate(std::move(delegate));
        record->save();
        return record;
    }

private:
    using ObjectsMethod = void (DravoModelDelegate::*)(const ModelPtr&, const ModelList&);
    using ObjectMethod = void (DravoModelDelegate::*)(const ModelPtr&, const ModelPtr&);

    // Both methods to the primary delegate at once, then to the further delegates on their queues.
    OperationSuccessBlock objectsDeliveryBlock(ObjectsMethod objectsMethod, ObjectMethod objectMethod);
    static ModelPtr mapNewRecord(const ModelClass& modelClass, const QJsonObject& dictionary);
    // The record a request about it goes out for, kept alive until the answer: none, and nothing
    // is sent, when its class has no resource path or nothing holds it.
    ModelPtr requestTarget(const char* operation);
    void scheduleRetry(std::function<void()> attempt);
    // After a failed request: `retry` a second later while retries are left and the failure is
    // the network's; otherwise the common handling (when asked for) or the failure block and the
    // delegates.
    void retryOrReport(const ObjectRequestOperation& operation, const Error& error, int retries, bool commonHandling,
                       const FailureBlock& failure, std::function<void()> retry);
    void reportFailure(const ObjectRequestOperation& operation, const Error& error, const FailureBlock& failure);
    // The primary delegate at once, then the further delegates on their queues.
    void tellDelegates(const std::function<void(DravoModelDelegate& delegate, const ModelPtr& record)>& call);
    bool mergeProperties(const DravoModel& other, std::vector<const DravoModel*>& merged);

    mutable std::mutex m_propertyMutex;
    std::shared_ptr<MulticastDelegate<DravoModelDelegate>> m_multicastDelegate;
    std::shared_ptr<DravoModelDelegate> m_delegate;
    std::shared_ptr<Timer> m_pollTimer;
    double m_pollInterval = 0;
};

} // namespace kivo

// Opens the body of a record class: the declaration of its class object (KIVO_DEFINE_MODEL defines
// it) and its typed class operations.
#define KIVO_MODEL(Class, Super)                                                                                       \
public:                                                                                                                \
    using Self = Class;                                                                                                \
    using KivoSuper = Super;                                                                                           \
    static constexpr const char* kivoModelName = #Class;                                                               \
    static constexpr int kivoModelLine = __LINE__;                                                                     \
    static const ::kivo::ModelClass& staticModelClass();                                                               \
    const ::kivo::ModelClass& modelClass() const override                                                              \
    {                                                                                                                  \
        return staticModelClass();                                                                                     \
    }                                                                                                                  \
    using Super::find;                                                                                                 \
    using Super::resourcePath;                                                                                         \
    static std::shared_ptr<Class> initWithId(quint32 modelId)                                                          \
    {                                                                                                                  \
        return recordWithId<Class>(modelId);                                                                           \
    }                                                                                                                  \
    static std::shared_ptr<Class> find(quint32 modelId, std::shared_ptr<::kivo::DravoModelDelegate> delegate)          \
    {                                                                                                                  \
        return findRecord<Class>(modelId, std::move(delegate));                                                        \
    }                                                                                                                  \
    static std::shared_ptr<Class> findAllWithParams(const QVariantMap& params,                                         \
                                                    std::shared_ptr<::kivo::DravoModelDelegate> delegate)              \
    {                                                                                                                  \
        return findAllRecords<Class>(params, std::move(delegate));                                                     \
    }                                                                                                                  \
    static std::shared_ptr<Class> findAll(std::shared_ptr<::kivo::DravoModelDelegate> delegate)                        \
    {                                                                                                                  \
        return findAllRecords<Class>({}, std::move(delegate));                                                         \
    }                                                                                                                  \
    static std::shared_ptr<Class> create(const QJsonObject& dictionary,                                                \
                                         std::shared_ptr<::kivo::DravoModelDelegate> delegate)                         \
    {                                                                                                                  \
        return createRecord<Class>(dictionary, std::move(delegate));                                                   \
    }                                                                                                                  \
    static std::shared_ptr<Class> modelWithDictionary(const QJsonObject& dictionary)                                   \
    {                                                                                                                  \
        return recordWithDictionary<Class>(dictionary);                                                                \
    }                                                                                                                  \
                                                                                                                       \
public:

// Defines the class object of a record class declared with KIVO_MODEL, once per program: in the
// class's source, or for the library's classes in the unit that lists them all (ModelClasses.cpp).
#define KIVO_DEFINE_MODEL(Class)                                                                                       \
    const ::kivo::ModelClass& Class::staticModelClass()                                                                \
    {                                                                                                                  \
        static const ::kivo::ModelClass& modelClass =                                                                  \
            ::kivo::ModelClass::define<Class>(Class::kivoModelName, &Class::KivoSuper::staticModelClass());            \
        return modelClass;                                                                                             \
    }

// The same for a class declared in a header that has no source of its own (records made up for
// tests): inline, and entered in the registry as the program starts, since look-ups by name do not
// know it.
#define KIVO_DEFINE_MODEL_INLINE(Class)                                                                                \
    inline KIVO_DEFINE_MODEL(Class) inline const bool kivoModelDefined_##Class = (Class::staticModelClass(), true);
