#pragma once

// One request of the REST client and the mapping of its answer. It runs on the main thread:
// start() sends the request, and the completion block runs there with either the mapped records
// or the error.
//
// An answer with a status of 200-299 is mapped by the first response descriptor that fits the
// request's path (preferring the one of the requesting class): into the target object when there
// is one and the answer is a JSON object, into new records otherwise. An empty body gives the
// target object (or nothing). Everything else fails: the network (NSURLErrorDomain), a status
// outside 200-299, or a body that is not JSON of the expected shape (kRestErrorDomain).
// A request fails with URLErrorTimedOut when no data moves for its time-out interval, and also
// when it runs longer than a fixed bound in all, however steadily its answer trickles in.
//
// Each operation posts, on the default notification centre with itself as the object, when its
// HTTP request goes out and when it finishes (before its completion block runs);
// it keeps the times of its steps by its clock for whoever reports on it.

#include "common/Models/Base/ModelProperty.h"
#include "common/Models/Rest/ErrorDomains.h"
#include "common/Models/Rest/HTTPResponse.h"
#include "common/Models/Rest/ResponseDescriptor.h"
#include "common/Models/Rest/URLRequest.h"

#include <QByteArray>
#include <QList>
#include <QPointer>

#include <chrono>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace kivo {

// POST, PUT and PATCH send their parameters as a body; the other methods send them in the query.
bool methodHasBody(const QByteArray& method);

class Clock;
class ModelClass;
class ReplyGuard;

// Posted with the operation as object, on the main thread.
inline constexpr const char* HTTPRequestOperationDidStartNotification = "HTTPRequestOperationDidStartNotification";
inline constexpr const char* ObjectRequestOperationDidFinishNotification =
    "ObjectRequestOperationDidFinishNotification";

struct MappingResult {
    ModelList array;

    ModelPtr firstObject() const { return array.isEmpty() ? nullptr : array.first(); }
    qsizetype count() const { return array.size(); }
};

class ObjectRequestOperation : public std::enable_shared_from_this<ObjectRequestOperation> {
public:
    using SuccessBlock = std::function<void(const ObjectRequestOperation&, const MappingResult&)>;
    using FailureBlock = std::function<void(const ObjectRequestOperation&, const Error&)>;
    using TimePoint = std::chrono::steady_clock::time_point;

    // When each step began and ended; a step that did not run has no times.
    struct Timing {
        std::optional<TimePoint> started;
        std::optional<TimePoint> httpStarted;
        std::optional<TimePoint> httpFinished;
        std::optional<TimePoint> mappingStarted;
        std::optional<TimePoint> mappingFinished;
        std::optional<TimePoint> finished;
    };

    // The largest answer body read; a larger one fails with URLErrorDataLengthExceedsMaximum.
    static constexpr qint64 kMaximumAnswerBytes = 16 * 1024 * 1024;

    // `objectClass`: the class the request is made for (may be null).
    ObjectRequestOperation(URLRequest request, QList<ResponseDescriptor> responseDescriptors, ModelPtr targetObject,
                           const ModelClass* objectClass);
    ~ObjectRequestOperation();
    ObjectRequestOperation(const ObjectRequestOperation&) = delete;
    ObjectRequestOperation& operator=(const ObjectRequestOperation&) = delete;

    void setCompletionBlockWithSuccess(SuccessBlock success, FailureBlock failure);

    const URLRequest& request() const { return m_request; }
    ModelPtr targetObject() const { return m_targetObject; }
    // The answer's head, once one arrived.
    const std::optional<HTTPResponse>& response() const { return m_response; }
    QByteArray responseData() const { return m_responseData; }
    bool isFinished() const { return m_finished; }
    // Once finished: the failure, if it failed, and the number of records mapped.
    const std::optional<Error>& error() const { return m_error; }
    qsizetype mappedObjectCount() const { return m_mappedObjectCount; }
    const Timing& timing() const { return m_timing; }

    // Sends the request (main thread). `done` runs after the completion block.
    void start(QNetworkAccessManager& networkAccessManager, std::shared_ptr<Clock> clock, std::function<void()> done);
    // Stops the request; it fails with URLErrorCancelled unless it has already finished.
    void cancel();

private:
    enum class Abort { None, TimedOut, Cancelled, TooLarge };

    void handleReply();
    std::optional<MappingResult> mapResponse(std::optional<Error>& error) const;
    Error urlError(int code, const QString& description) const;
    void finish(const std::optional<MappingResult>& result, const std::optional<Error>& error);
    TimePoint now() const;
    void post(const char* name);

    const URLRequest m_request;
    const QList<ResponseDescriptor> m_responseDescriptors;
    const ModelPtr m_targetObject;
    const ModelClass* const m_objectClass;
    SuccessBlock m_success;
    FailureBlock m_failure;
    std::function<void()> m_done;

    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<ReplyGuard> m_guard;
    QPointer<QNetworkReply> m_reply;
    Abort m_abort = Abort::None;
    bool m_finished = false;
    std::optional<HTTPResponse> m_response;
    QByteArray m_responseData;
    std::optional<Error> m_error;
    qsizetype m_mappedObjectCount = 0;
    Timing m_timing;
};

} // namespace kivo
