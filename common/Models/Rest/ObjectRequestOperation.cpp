/*
 * Runs one HTTP request from sending to completion. start() checks the request, sends it and puts
 * a ReplyGuard on the reply; the reply's finished signal leads to handleReply(), which sorts the
 * outcome into a failure or a body for mapResponse(). Refusals, failures and mapped results alike
 * leave through finish(), which lets only the first outcome through. cancel() and the guard record
 * a cause in m_abort and abort the reply; handleReply() then reports that cause. Completion blocks
 * must be set before start(), because a refused request finishes inside that call.
 */
#include "common/Models/Rest/ObjectRequestOperation.h"

#include "common/Models/Base/KeyValueRecord.h"
#include "common/Models/Base/ModelClass.h"
#include "common/Models/Rest/ReplyGuard.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <chrono>

namespace kivo {

namespace {

// Used when no status arrived or when isNetworkLayerError() holds, so the invalid-operation case
// below applies only to replies without a status.
int urlErrorCode(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::OperationCanceledError: return URLErrorCancelled;
    case QNetworkReply::TimeoutError: return URLErrorTimedOut;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError: return URLErrorCannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError: return URLErrorCannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::ProxyConnectionClosedError: return URLErrorNetworkConnectionLost;
    case QNetworkReply::NetworkSessionFailedError: return URLErrorNotConnectedToInternet;
    case QNetworkReply::SslHandshakeFailedError: return URLErrorSecureConnectionFailed;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError: return URLErrorBadServerResponse;
    case QNetworkReply::ProxyTimeoutError: return URLErrorTimedOut;
    default: return URLErrorUnknown;
    }
}

// Errors of the connection itself, as opposed to a status the server answered with, for a reply
// that has a status. Qt reports an answered 400 as an invalid operation of the protocol.
bool isNetworkLayerError(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::ProtocolInvalidOperationError)
        return false;
    // Covers the connection and proxy codes, which Qt numbers below ContentAccessDenied, and the
    // protocol codes. Content and server errors stay out: a 404 arrives as ContentNotFoundError,
    // gives false, and is later reported by its status and body.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || (error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure);
}

// Whether fewer bytes arrived than the answer announced (for a body sent as it is).
bool isTruncated(const HTTPResponse& response, const QByteArray& body)
{
    // Qt may unpack a compressed body by itself, so its size cannot be held against
    // Content-Length, which counts the packed bytes.
    const QByteArray encoding = response.valueForHeaderField("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return false;
    bool ok = false;
    // A missing or unreadable length leaves `ok` false and counts as complete. With 1000 bytes
    // announced, 600 received give true; 1000 or more give false.
    const qint64 announced = response.valueForHeaderField("Content-Length").trimmed().toLongLong(&ok);
    return ok && announced > body.size();
}

// A request may run this long in all, however steadily bytes trickle in, plus a second for every
// 16 KiB it uploads so that a large attachment on a slow line still goes out.
constexpr double kWholeRequestSeconds = 300.0;
// A 1 MiB body adds 1048576 / 16384 = 64 seconds, so that request may run 364 seconds in all.
constexpr double kUploadBytesPerSecond = 16.0 * 1024;

} // namespace

// The comparison is case-sensitive, so the method must be in capitals. start() hands over the
// request's body only when this answers true.
bool methodHasBody(const QByteArray& method)
{
    return method == "POST" || method == "PUT" || method == "PATCH";
}

ObjectRequestOperation::ObjectRequestOperation(URLRequest request, QList<ResponseDescriptor> responseDescriptors,
                                               ModelPtr targetObject, const ModelClass* objectClass)
    : m_request(std::move(request)), m_responseDescriptors(std::move(responseDescriptors)),
      m_targetObject(std::move(targetObject)), m_objectClass(objectClass)
{
}

ObjectRequestOperation::~ObjectRequestOperation()
{
    if (m_guard)
        m_guard->stop();
}

void ObjectRequestOperation::setCompletionBlockWithSuccess(SuccessBlock success, FailureBlock failure)
{
    m_success = std::move(success);
    m_failure = std::move(failure);
}

// The operation must be owned by a shared_ptr, since shared_from_this() throws otherwise. The
// clock and `done` are stored first because finish() uses both, even for a request refused before
// it is sent.
void ObjectRequestOperation::start(QNetworkAccessManager& networkAccessManager, std::shared_ptr<Clock> clock,
                                   std::function<void()> done)
{
    m_clock = std::move(clock);
    m_done = std::move(done);
    m_timing.started = now();
    if (m_abort == Abort::Cancelled) {
        finish(std::nullopt, urlError(URLErrorCancelled, QStringLiteral("The request was cancelled.")));
        return;
    }
    if (!m_request.url.isValid() || m_request.url.host().isEmpty()) {
        finish(std::nullopt, urlError(URLErrorBadURL, QStringLiteral("The request has no valid URL.")));
        return;
    }
    // The network layer resolves "." and ".." segments, escaped or not: a path holding one would
    // reach another resource than the one it names.
    for (QString segment : m_request.url.path(QUrl::FullyEncoded).split(QLatin1Char('/'))) {
        // Works on a copy, so the URL itself is left unchanged. "%2E%2e" becomes ".." and is
        // refused, while "a%2Eb" becomes "a.b" and passes.
        segment.replace(QLatin1String("%2e"), QLatin1String("."), Qt::CaseInsensitive);
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
            finish(std::nullopt, urlError(URLErrorBadURL, QStringLiteral("The request path holds a dot segment.")));
            return;
        }
    }

    QNetworkRequest request(m_request.url);
    for (const auto& field : m_request.headerFields)
        request.setRawHeader(field.first, field.second);
    m_timing.httpStarted = now();
    post(HTTPRequestOperationDidStartNotification);
    QNetworkReply* reply = methodHasBody(m_request.method)
        ? networkAccessManager.sendCustomRequest(request, m_request.method, m_request.body)
        : networkAccessManager.sendCustomRequest(request, m_request.method);
    m_reply = reply;
    const std::shared_ptr<ObjectRequestOperation> self = shared_from_this();
    // The connection holds the operation until the reply finishes.
    QObject::connect(reply, &QNetworkReply::finished, reply, [self] { self->handleReply(); });

    ReplyGuard::Limits limits;
    limits.idle = std::chrono::duration<double>(m_request.timeoutInterval > 0 ? m_request.timeoutInterval
                                                                              : URLRequest::kDefaultTimeoutInterval);
    limits.whole = std::chrono::duration<double>(kWholeRequestSeconds + m_request.body.size() / kUploadBytesPerSecond);
    limits.maxBodyBytes = kMaximumAnswerBytes;
    // The operation owns the guard and the guard owns this callback; a shared pointer here would
    // form a cycle that keeps both alive.
    const std::weak_ptr<ObjectRequestOperation> weakSelf = weak_from_this();
    m_guard = std::make_shared<ReplyGuard>(m_clock, limits, [weakSelf](ReplyGuard::Reason reason) {
        if (const auto operation = weakSelf.lock())
            operation->m_abort = reason == ReplyGuard::Reason::TooLarge ? Abort::TooLarge : Abort::TimedOut;
    });
    m_guard->watch(reply);
}

void ObjectRequestOperation::cancel()
{
    if (m_finished || m_abort != Abort::None)
        return;
    // The cause is recorded before abort(), because Qt can emit finished from within that call and
    // handleReply() then runs at once. An earlier cause is kept, so a request that has timed out
    // does not turn into a cancelled one.
    m_abort = Abort::Cancelled;
    if (m_reply)
        m_reply->abort();
}

Error ObjectRequestOperation::urlError(int code, const QString& description) const
{
    QVariantMap userInfo;
    userInfo.insert(Error::LocalizedDescriptionKey, description);
    userInfo.insert(kFailingURLErrorKey, m_request.url);
    return Error(NSURLErrorDomain, code, userInfo);
}

void ObjectRequestOperation::handleReply()
{
    QNetworkReply* reply = m_reply.data();
    if (!reply || m_finished)
        return;
    // deleteLater() leaves the reply usable until control returns to the event loop, so the local
    // pointer still serves below. Clearing m_reply makes a second call return early and keeps
    // cancel() from aborting a finished reply.
    reply->deleteLater();
    m_reply.clear();
    if (m_guard)
        m_guard->stop();
    m_timing.httpFinished = now();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError networkError = reply->error();
    // An answer that came in whole, past the limit, before its progress was seen (a busy main
    // thread takes the progress and the end together) is refused all the same.
    if (m_abort == Abort::None && reply->bytesAvailable() > kMaximumAnswerBytes)
        m_abort = Abort::TooLarge;
    // An answer refused for its size is not read at all.
    m_responseData = m_abort == Abort::TooLarge ? QByteArray() : reply->readAll();
    // Without a status, m_response stays empty. It is stored before the checks, so response() and
    // responseData() can also be read on an operation that fails.
    if (status.isValid()) {
        HTTPResponse response;
        response.statusCode = status.toInt();
        response.url = reply->url();
        response.headerFields = reply->rawHeaderPairs();
        m_response = response;
    }

    // An aborted reply carries Qt's OperationCanceledError whatever the reason. m_abort is
    // therefore tested before the network error; otherwise a time-out would be reported as
    // URLErrorCancelled.
    if (m_abort == Abort::TimedOut) {
        finish(std::nullopt, urlError(URLErrorTimedOut, QStringLiteral("The request timed out.")));
        return;
    }
    if (m_abort == Abort::Cancelled) {
        finish(std::nullopt, urlError(URLErrorCancelled, QStringLiteral("The request was cancelled.")));
        return;
    }
    if (m_abort == Abort::TooLarge) {
        finish(std::nullopt,
               urlError(URLErrorDataLengthExceedsMaximum, QStringLiteral("The answer is larger than allowed.")));
        return;
    }
    if (!m_response || isNetworkLayerError(networkError)) {
        finish(std::nullopt, urlError(urlErrorCode(networkError), reply->errorString()));
        return;
    }
    // HEAD answers may announce a length but carry no body, so they are left out. The check
    // precedes the one on the status: a 500 whose body was cut short is reported as a lost
    // connection.
    if (m_request.method != "HEAD" && isTruncated(*m_response, m_responseData)) {
        // The network layer may report an answer cut short by a lost connection as complete.
        finish(std::nullopt,
               urlError(URLErrorNetworkConnectionLost,
                        QStringLiteral("The network connection was lost during the answer.")));
        return;
    }
    if (m_response->statusCode < 200 || m_response->statusCode > 299) {
        QVariantMap userInfo;
        userInfo.insert(Error::LocalizedDescriptionKey,
                        QStringLiteral("Expected status code in (200-299), got %1").arg(m_response->statusCode));
        userInfo.insert(NSLocalizedRecoverySuggestionErrorKey, QString::fromUtf8(m_responseData));
        userInfo.insert(kFailingURLErrorKey, m_request.url);
        userInfo.insert(kFailingURLResponseErrorKey, QVariant::fromValue(*m_response));
        finish(std::nullopt, Error(kRestErrorDomain, RestErrorUnacceptableStatusCode, userInfo));
        return;
    }
    std::optional<Error> mappingError;
    m_timing.mappingStarted = now();
    // mapResponse() fills mappingError exactly when it returns no result, which is the pairing
    // finish() expects.
    const std::optional<MappingResult> result = mapResponse(mappingError);
    m_timing.mappingFinished = now();
    finish(result, mappingError);
}

std::optional<MappingResult> ObjectRequestOperation::mapResponse(std::optional<Error>& error) const
{
    const auto unmappable = [&](const QString& reason) {
        QVariantMap userInfo;
        userInfo.insert(Error::LocalizedDescriptionKey, reason);
        userInfo.insert(kFailingURLErrorKey, m_request.url);
        error = Error(kRestErrorDomain, RestErrorUnmappableResponse, userInfo);
        KLOG_ERROR("%s %s: %s", m_request.method.constData(), qPrintable(m_request.url.path()), qPrintable(reason));
        return std::nullopt;
    };

    MappingResult result;
    // Comes before the descriptor search, so an empty answer, such as a 204, succeeds even where
    // no descriptor fits.
    if (m_responseData.trimmed().isEmpty()) {
        if (m_targetObject)
            result.array.append(m_targetObject);
        return result;
    }

    // The descriptor the requesting class declared, else one whose mapping reads that class, else
    // a superclass of it, else any that fits.
    const QString path = m_request.url.path(QUrl::FullyEncoded);
    const ResponseDescriptor* descriptor = nullptr;
    int bestRank = 0;
    for (const ResponseDescriptor& candidate : m_responseDescriptors) {
        if (!candidate.mapping || !candidate.matches(path, m_response->statusCode))
            continue;
        const ModelClass& mappingClass = candidate.mapping->objectClass();
        // Say class B derives from A and the request is for B: a descriptor owned by B ranks 4,
        // one mapping B ranks 3, one mapping A ranks 2 and one for an unrelated class 1. Without a
        // class each ranks 1.
        const int rank = !m_objectClass                 ? 1
            : candidate.ownerClass == m_objectClass     ? 4
            : &mappingClass == m_objectClass            ? 3
            : m_objectClass->isSubclassOf(mappingClass) ? 2
                                                        : 1;
        // Strictly greater, so the first of equally ranked descriptors stays; starting from 0 lets
        // a rank of 1 be taken.
        if (rank > bestRank) {
            descriptor = &candidate;
            bestRank = rank;
        }
    }
    if (!descriptor)
        return unmappable(QStringLiteral("no response descriptor fits the answer to %1").arg(path));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(m_responseData, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return unmappable(QStringLiteral("the answer is not JSON (%1)").arg(parseError.errorString()));

    QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    if (!descriptor->keyPath.isEmpty()) {
        // With "data.items", {"data":{"items":[]}} yields the empty list. A missing key or a
        // non-object on the way fails; a null under the last key goes on to the null case below.
        for (const QString& key : descriptor->keyPath.split(QLatin1Char('.'))) {
            if (!value.isObject() || !value.toObject().contains(key))
                return unmappable(QStringLiteral("the answer holds nothing under \"%1\"").arg(descriptor->keyPath));
            value = value.toObject().value(key);
        }
    }

    const ObjectMapping& mapping = *descriptor->mapping;
    QString reason;
    // JSON null succeeds with no records and leaves the target untouched, unlike an empty body,
    // which returns the target.
    if (value.isNull())
        return result;
    if (value.isObject()) {
        // The target takes the values only if its class suits the mapping; otherwise the object
        // becomes a new record and the result holds that instead.
        if (m_targetObject && keyValueRecord(*m_targetObject).modelClass().isSubclassOf(mapping.objectClass())) {
            if (!mapping.mapObject(value.toObject(), keyValueRecord(*m_targetObject), &reason))
                return unmappable(reason);
            result.array.append(m_targetObject);
            return result;
        }
        const ModelPtr record = mapping.mapNewObject(value.toObject(), &reason);
        if (!record)
            return unmappable(reason);
        result.array.append(record);
        return result;
    }
    // List elements become new records even when there is a target. An empty list succeeds with no
    // records, and one unsuitable element fails the whole answer.
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            if (!element.isObject())
                return unmappable(QStringLiteral("the answer's list holds something other than objects"));
            const ModelPtr record = mapping.mapNewObject(element.toObject(), &reason);
            if (!record)
                return unmappable(reason);
            result.array.append(record);
        }
        return result;
    }
    return unmappable(QStringLiteral("the answer is neither an object nor a list"));
}

void ObjectRequestOperation::finish(const std::optional<MappingResult>& result, const std::optional<Error>& error)
{
    if (m_finished)
        return;
    // Set before anything is called from here, so that cancel() or a further finish() from an
    // observer or a block does nothing.
    m_finished = true;
    if (m_guard)
        m_guard->stop();
    m_timing.finished = now();
    // Stored before the notification so that observers can already read error() and
    // mappedObjectCount().
    if (result)
        m_mappedObjectCount = result->count();
    else
        m_error = error;
    post(ObjectRequestOperationDidFinishNotification);
    if (result) {
        if (m_success)
            m_success(*this, *result);
    } else if (m_failure && error) {
        m_failure(*this, *error);
    }
    // The blocks hold records and callbacks; release them now rather than with the operation.
    m_success = nullptr;
    m_failure = nullptr;
    // Called through a local, which stays valid even if `done` drops the last reference to the
    // operation. Nothing after this touches a member.
    if (const std::function<void()> done = std::move(m_done))
        done();
}

ObjectRequestOperation::TimePoint ObjectRequestOperation::now() const
{
    return m_clock ? m_clock->now() : std::chrono::steady_clock::now();
}

void ObjectRequestOperation::post(const char* name)
{
    // weak_from_this() gives null instead of throwing when no shared_ptr owns the operation; the
    // notification is then left out.
    if (const std::shared_ptr<ObjectRequestOperation> self = weak_from_this().lock())
        NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(name), self);
}

} // namespace kivo
