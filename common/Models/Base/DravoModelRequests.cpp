/*
 * Sends a record's find, save, delete and reload as REST requests through the shared object
 * manager. The short overloads end in one method each that carries a retry count, and that method
 * first asks requestTarget for a shared pointer to the record. The answer closures hold this
 * pointer, so the record lives until its answer or last retry is done. Failures of find, save and
 * delete meet in retryOrReport, which repeats the call with one retry fewer, lets the common
 * handling take the error, or reports it. Success saves the session cookie before any callback or
 * delegate runs; reload hands its answer straight to the delegate blocks.
 */
#include "common/Models/Base/DravoModel.h"

#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Models/Rest/ObjectRequestOperation.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

#include <QStringList>

#include <execinfo.h>

#include <cfloat>
#include <chrono>

namespace kivo {

namespace {

constexpr auto kRetryDelay = std::chrono::seconds(1);
// With 1 retry a request goes out at most twice: the first attempt, then one more a second later,
// called with 0 retries.
constexpr int kDefaultRetries = 1;

// Retries are scheduled here; the retried request only builds and queues its request.
std::shared_ptr<DispatchQueue> retryQueue()
{
    // The pointer is allocated and never freed, so the queue is not destroyed during process exit
    // while a retry may still be pending.
    static const auto* queue = new std::shared_ptr<DispatchQueue>(DispatchQueue::createSerial());
    return *queue;
}

} // namespace

// Requests

ModelPtr DravoModel::requestTarget(const char* operation)
{
    // Every request method passes through here before it builds a request, so the class and its
    // superclasses are registered by then.
    modelClass().ensureRegistered();
    if (resourcePath().isEmpty())
        return nullptr;
    // lock() gives null for a record that no shared pointer owns, where shared_from_this() would
    // throw. Callers must stop on null; an empty resource path gives null too, but without a log
    // line.
    ModelPtr record = weak_from_this().lock();
    if (!record)
        KLOG_ERROR("%s: %s is not held by a shared pointer; nothing is sent", operation, qPrintable(description()));
    return record;
}

void DravoModel::scheduleRetry(std::function<void()> attempt)
{
    // The attempt runs on the retry queue, not on the thread that made the first call, so whatever
    // it captures must be usable from there.
    DravoModelObjectManager::sharedManager()->clock()->singleShot(kRetryDelay, retryQueue(), std::move(attempt));
}

void DravoModel::retryOrReport(const ObjectRequestOperation& operation, const Error& error, int retries,
                               bool commonHandling, const FailureBlock& failure, std::function<void()> retry)
{
    // Only errors of the URL loading domain are repeated. While a retry is pending, neither the
    // failure callback nor the delegates hear of the error; once retries reaches 0 the same error
    // falls through to the reporting below.
    if (retries > 0 && error.domain() == QLatin1String(NSURLErrorDomain)) {
        scheduleRetry(std::move(retry));
        return;
    }
    // When the common handling answers true the error ends here, and neither the callback nor the
    // delegates are told.
    if (commonHandling && useCommonHandlingForError(error))
        return;
    reportFailure(operation, error, failure);
}

void DravoModel::reportFailure(const ObjectRequestOperation& operation, const Error& error, const FailureBlock& failure)
{
    // The callback gets the error converted by dravoModelErrorWithError, the delegates the error
    // as it came. The callback is optional and runs first.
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
    const ModelPtr record = requestTarget(__func__);
    if (!record)
        return;
    const ModelClass& cls = modelClass();
    const std::shared_ptr<DravoModelObjectManager> manager = DravoModelObjectManager::sharedManager();

    // Shared by both kinds of find. The retry calls findWithParams again from the top, so isNew()
    // is asked anew and the list or single request is chosen by the record's state at that moment.
    const auto retryOrFail = [record, params, retries, success, failure](const ObjectRequestOperation& operation,
                                                                         const Error& error, bool commonHandling) {
        record->retryOrReport(operation, error, retries, commonHandling, failure,
                              [record, params, retries, success, failure] {
                                  record->findWithParams(params, retries - 1, success, failure);
                              });
    };

    // A record that is still new stands for its whole collection: with the resource path "calls"
    // it asks for "calls", while an existing record asks for "calls/:modelId".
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
                // List requests pass false, so their errors skip the common handling and are
                // reported once no retry applies.
                retryOrFail(operation, error, false);
            });
        return;
    }

    manager->getObject(
        record, resourcePath(resourcePath() + QStringLiteral("/:modelId")), params,
        [record, success](const ObjectRequestOperation& operation, const MappingResult& result) {
            record->saveCurrentSessionCookieOfClass();
            // For a single record the callback runs before the delegates, the reverse of the list
            // order above. Code that relies on either order must know which request was made.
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
    // At most 16 frames are taken. The loop starts at 1 to leave out this function's own frame, so
    // 5 frames give 4 lines.
    void* frames[16];
    const int count = backtrace(frames, 16);
    char** symbols = backtrace_symbols(frames, count);
    QStringList lines;
    for (int i = 1; symbols && i < count; ++i)
        lines.append(QString::fromLocal8Bit(symbols[i]));
    // backtrace_symbols returns one allocated block that holds the strings as well, so only the
    // array is freed. If it returned null, the loop was skipped, the free does nothing and the
    // result is "()".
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
    const ModelPtr record = requestTarget(__func__);
    if (!record)
        return;
    const ModelClass& cls = modelClass();
    const std::shared_ptr<DravoModelObjectManager> manager = DravoModelObjectManager::sharedManager();

    QVariantMap params;
    // The shorter overload passes 0, which adds no timeout parameter; negative values add none
    // either.
    if (timeout > DBL_MIN)
        params.insert(QLatin1String(DravoModelRequestTimeoutKey), timeout);

    // One pair of handlers serves the PUT, the multipart POST and the plain POST, so all three
    // save the cookie and report in the same order.
    const ObjectManager::SuccessBlock onSuccess = [record, success](const ObjectRequestOperation& operation,
                                                                    const MappingResult& result) {
        record->saveCurrentSessionCookieOfClass();
        if (success)
            success(result.firstObject(), result.array);
        record->delegateDidLoadObjectsObjectSuccessBlock()(operation, result);
    };
    const ObjectManager::FailureBlock onFailure = [record, retries, timeout, success, failure](
                                                      const ObjectRequestOperation& operation, const Error& error) {
        // A retry enters saveWithRetries again with the same timeout, so the choice between PUT
        // and POST is made afresh.
        record->retryOrReport(operation, error, retries, true, failure, [record, retries, timeout, success, failure] {
            record->saveWithRetries(retries - 1, timeout, success, failure);
        });
    };

    // Existing records are updated by PUT under their id. A class with a server put action uses
    // PUT even for a new record, and on the bare resource path, since it may have no id to fill
    // in.
    if (!isNew() || isServerPutAction()) {
        const QString pattern = isServerPutAction() ? resourcePath() : resourcePath() + QStringLiteral("/:modelId");
        manager->putObject(record, resourcePath(pattern), params, onSuccess, onFailure);
        return;
    }
    // Reached only by new records without a server put action: if the class supplies a block that
    // appends file data, the record is sent as a multipart form.
    if (const AppendFileDataBlock appendFileData = appendFileDataBlock()) {
        const QString path = manager->pathForObject(*record, "POST");
        const URLRequest request =
            manager->multipartFormRequestWithObject(record, "POST", path, params, appendFileData);
        const auto operation = manager->objectRequestOperationWithRequest(
            request, nullptr, &cls,
            [record, onSuccess](const ObjectRequestOperation& operation, const MappingResult& result) {
                // The answer's values are merged into this record only when exactly one object
                // came back and its class is the very same, not a subclass. Comparing addresses
                // works because there is one ModelClass object per class. The count is tested
                // first, so an empty answer is never dereferenced. The merge precedes onSuccess,
                // so callbacks see the updated record.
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
    const ModelPtr record = requestTarget(__func__);
    // A new record has nothing to delete on the service: the call returns without a request, a
    // callback or a delegate call.
    if (!record || isNew())
        return;
    // The subscription is ended before the request is queued, without waiting for the answer.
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
            record->retryOrReport(operation, error, retries, true, failure, [record, retries, success, failure] {
                record->deleteWithRetries(retries - 1, success, failure);
            });
        });
}

void DravoModel::reload()
{
    const ModelPtr record = requestTarget(__func__);
    if (!record)
        return;
    // The delegate blocks are fetched now and passed on directly. This method therefore adds no
    // retry, no common handling and no saving of the session cookie, unlike the requests above.
    DravoModelObjectManager::sharedManager()->getObject(record, QString(), QVariantMap(),
                                                        delegateDidReloadObjectsObjectSuccessBlock(),
                                                        delegateDidFailWithErrorBlock());
}

} // namespace kivo
