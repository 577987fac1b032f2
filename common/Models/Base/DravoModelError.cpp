/*
 * Answers questions about a failed request from the error it ended with: what kind of failure it
 * was, which code the service gave and what to tell the user. Broad tests compare the domain and
 * code of m_underlyingError, and finer ones add a lookup in the JSON response body carried in its
 * userInfo. configureErrorWithTitle builds on the broad tests to choose texts. The body is parsed
 * anew for each lookup, and connectivity is read at the time of the call, so the same error can
 * answer differently later.
 */
#include "common/Models/Base/DravoModelError.h"

#include "common/Categories/CommonStrings.h"
#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Models/Base/ModelValue.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/Reachability.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

namespace kivo {

namespace {

QString text(const char* source)
{
    return applicationString(source);
}

// The status now, not the one at the moment the request failed.
int reachabilityStatus()
{
    return DravoModelObjectManager::sharedManager()->httpClient().networkReachabilityStatus();
}

} // namespace

DravoModelError::DravoModelError(const Error& error) : m_underlyingError(error) { }

QString DravoModelError::errorMessage() const
{
    const QString description =
        m_underlyingError ? m_underlyingError->userInfo().value(Error::LocalizedDescriptionKey).toString() : QString();
    return description.isEmpty() ? text("Unknown Error") : description;
}

// A missing body, one that is not a string, invalid JSON or a top-level array ends as an empty
// object, so the lookups built on this find nothing and need no checks of their own.
QJsonObject DravoModelError::responseObject() const
{
    if (!m_underlyingError)
        return {};
    const QVariant body = m_underlyingError->userInfo().value(NSLocalizedRecoverySuggestionErrorKey);
    if (body.typeId() != QMetaType::QString)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(body.toString().toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

// Reads bodies shaped like {"errors":{"pin":[{"code":6003}]}}, where "pin" and "code" give 6003.
// With several entries the last one holding a non-null value wins: codes 1 and then 2 give 2.
QVariant DravoModelError::responseValueForPrimaryKey(const QString& primaryKey, const QString& secondaryKey) const
{
    const QJsonValue errors = responseObject().value(QLatin1String("errors"));
    const QJsonValue entries = errors.toObject().value(primaryKey);
    if (!entries.isArray())
        return {};
    QVariant found;
    for (const QJsonValue& entry : entries.toArray()) {
        const QJsonObject object = entry.toObject();
        const auto value = object.constFind(secondaryKey);
        // An entry without the key, or with null under it, leaves the value found earlier in
        // place.
        if (value != object.constEnd() && !value->isNull())
            found = modelvalue::fromJSON(*value);
    }
    return found;
}

// Holds one code at most, since the lookup keeps a single value per key.
QVariantList DravoModelError::responseErrorCodesForKey(const QString& key) const
{
    const QVariant code = responseValueForPrimaryKey(key, QStringLiteral("code"));
    return modelvalue::isNil(code) ? QVariantList() : QVariantList{code};
}

bool DravoModelError::hasErrorCode(qint64 code, const QString& key) const
{
    // The conversion gives an optional, and an empty one equals no number, so a code that is not
    // an integer does not match even when 0 is asked for.
    for (const QVariant& value : responseErrorCodesForKey(key))
        if (modelvalue::toInteger(value) == code)
            return true;
    return false;
}

bool DravoModelError::isHTTPError() const
{
    return m_underlyingError && m_underlyingError->domain() == QLatin1String(kHTTPErrorDomain);
}

bool DravoModelError::hasHTTPStatus(int status) const
{
    return isHTTPError() && m_underlyingError->code() == status;
}

// The domain is compared as well because a code has meaning only within its domain.
bool DravoModelError::isURLError(int code) const
{
    return m_underlyingError && m_underlyingError->domain() == QLatin1String(NSURLErrorDomain)
        && m_underlyingError->code() == code;
}

bool DravoModelError::isUnauthorized() const
{
    return hasHTTPStatus(401);
}
bool DravoModelError::isHTTPForbidden() const
{
    return hasHTTPStatus(403);
}
bool DravoModelError::isHTTPNotFound() const
{
    return hasHTTPStatus(404);
}
bool DravoModelError::isHTTPConflict() const
{
    return hasHTTPStatus(409);
}
bool DravoModelError::isHTTPUnprocessableEntity() const
{
    return hasHTTPStatus(422);
}
bool DravoModelError::isHTTPForcedUpgrade() const
{
    return hasHTTPStatus(441);
}
bool DravoModelError::isHTTPServiceUnavailable() const
{
    return hasHTTPStatus(503);
}

bool DravoModelError::isHTTPRequestTimeOut() const
{
    return isURLError(URLErrorTimedOut);
}

// For a URL error, a missing connection, an unknown host or a lost connection is enough, even when
// the network looks reachable now. Any other error, or none, is judged by present reachability
// alone, so a 403 asked about while offline also answers true.
bool DravoModelError::isNotConnectedToInternet() const
{
    const bool notReachable = reachabilityStatus() == Reachability::StatusNotReachable;
    if (m_underlyingError && m_underlyingError->domain() == QLatin1String(NSURLErrorDomain)) {
        const qint64 code = m_underlyingError->code();
        if (code == URLErrorNotConnectedToInternet || code == URLErrorCannotFindHost)
            return true;
        return notReachable || code == URLErrorNetworkConnectionLost;
    }
    return notReachable;
}

// Whatever is not excluded here counts as unexpected: while online, a 403 gives false but a 404,
// 422 or 503 gives true.
bool DravoModelError::isUnexpectedError() const
{
    if (isNotConnectedToInternet() || isHTTPForcedUpgrade() || isHTTPRequestTimeOut())
        return false;
    return !isHTTPForbidden();
}

// Status and code must both fit. The status is tested first, so the body is parsed only for a 422.
bool DravoModelError::isFeaturedDisabledError() const
{
    return isHTTPUnprocessableEntity() && hasErrorCode(8001, QStringLiteral("permissions"));
}

bool DravoModelError::isRecipientMessageDisabledError() const
{
    return isHTTPUnprocessableEntity() && hasErrorCode(8002, QStringLiteral("permissions"));
}

bool DravoModelError::isAttachmentsDisabledError() const
{
    return isHTTPUnprocessableEntity() && hasErrorCode(8003, QStringLiteral("permissions"));
}

// The code may stand under either field, and each field is looked up separately. With 9101 under
// one and 9103 under the other, both the too-short and the taken test are true.
bool DravoModelError::isVanityNameError(qint64 code) const
{
    return isHTTPUnprocessableEntity()
        && (hasErrorCode(code, QStringLiteral("display_vanity_name"))
            || hasErrorCode(code, QStringLiteral("vanity_name")));
}

bool DravoModelError::isVanityNameTooShortError() const
{
    return isVanityNameError(9101);
}
bool DravoModelError::isVanityNameInvalidSyntaxError() const
{
    return isVanityNameError(9102);
}
bool DravoModelError::isVanityNameTakenError() const
{
    return isVanityNameError(9103);
}
bool DravoModelError::isVanityNameConferenceBridgeDisabledError() const
{
    return isVanityNameError(9104);
}

bool DravoModelError::isEmailNeedsVerificationError() const
{
    return isHTTPForbidden() && hasErrorCode(3001, QStringLiteral("base"));
}

bool DravoModelError::isAccountNotRegisteredError() const
{
    return isHTTPForbidden() && hasErrorCode(3002, QStringLiteral("base"));
}

bool DravoModelError::isAccountDeactiviatedError() const
{
    return isHTTPForbidden() && hasErrorCode(3003, QStringLiteral("base"));
}

bool DravoModelError::isAccountSuspendedError() const
{
    return isHTTPForbidden() && hasErrorCode(3004, QStringLiteral("base"));
}

// Expects 422, unlike the neighbouring tests on "base", which expect 403.
bool DravoModelError::isProfileRestrictedOnDeviceError() const
{
    return isHTTPUnprocessableEntity() && hasErrorCode(3006, QStringLiteral("base"));
}

// The dotted key is one member name inside "errors", not a path through nested objects.
bool DravoModelError::isSignUpEmailTaken() const
{
    return isHTTPUnprocessableEntity() && hasErrorCode(1001, QStringLiteral("emails.address"));
}

bool DravoModelError::isAttachmentExceedMaximumSizeError() const
{
    return isHTTPUnprocessableEntity() && hasErrorCode(0, QStringLiteral("attachment_file_size"));
}

bool DravoModelError::isMentionAllError() const
{
    return isHTTPUnprocessableEntity() && hasErrorCode(7001, QStringLiteral("chat_room_mentions"));
}

bool DravoModelError::isMentionPresentError() const
{
    return isHTTPUnprocessableEntity() && hasErrorCode(7002, QStringLiteral("chat_room_mentions"));
}

// Does not check status or code. Code and limit may stand in separate entries:
// [{"code":7001},{"max_in_room":50}] gives 50. A result of 0 can also mean that no limit was sent.
qint64 DravoModelError::mentionErrorMaxCount() const
{
    return modelvalue::toInteger(
               responseValueForPrimaryKey(QStringLiteral("chat_room_mentions"), QStringLiteral("max_in_room")))
        .value_or(0);
}

// Compares the top-level "error" string, not the "errors" object. The match is exact, so this
// literal must stay as the service sends it and must not be translated.
bool DravoModelError::isLastAdmin() const
{
    return isHTTPForbidden()
        && responseObject().value(QStringLiteral("error")).toString()
        == QLatin1String("must include at least one admin");
}

bool DravoModelError::isNotAuthorized() const
{
    return isHTTPForbidden()
        && responseObject().value(QStringLiteral("error")).toString()
        == QLatin1String("You are not authorized to access this page.");
}

bool DravoModelError::isMeetingLockedError() const
{
    return isHTTPUnprocessableEntity() && hasErrorCode(4001, QStringLiteral("meeting"));
}

bool DravoModelError::isMeetingNotStartedError() const
{
    return isHTTPUnprocessableEntity() && hasErrorCode(6001, QStringLiteral("meeting"));
}

bool DravoModelError::isMeetingLockedByOrganizerError() const
{
    return isHTTPUnprocessableEntity() && hasErrorCode(6002, QStringLiteral("meeting"));
}

bool DravoModelError::isPinBelongsToAnotherAttendeeError() const
{
    return isHTTPUnprocessableEntity() && hasErrorCode(6003, QStringLiteral("pin"));
}

// Takes the first non-null value, whereas responseValueForPrimaryKey takes the last. Undefined
// means that no entry had one.
QJsonValue DravoModelError::firstBaseErrorValue(const QString& key) const
{
    const QJsonValue entries = responseObject().value(QLatin1String("errors")).toObject().value(QLatin1String("base"));
    for (const QJsonValue& entry : entries.toArray()) {
        const QJsonValue value = entry.toObject().value(key);
        if (!value.isUndefined() && !value.isNull())
            return value;
    }
    return QJsonValue(QJsonValue::Undefined);
}

std::optional<qint64> DravoModelError::emailIdToVerify() const
{
    if (!isEmailNeedsVerificationError())
        return std::nullopt;
    const QJsonValue value = firstBaseErrorValue(QStringLiteral("email_id"));
    return value.isUndefined() ? std::nullopt : modelvalue::toInteger(modelvalue::fromJSON(value));
}

// Null unless the error is the device restriction and the token is a JSON string.
QString DravoModelError::clientTokenToEnable() const
{
    if (!isProfileRestrictedOnDeviceError())
        return {};
    const QJsonValue value = firstBaseErrorValue(QStringLiteral("client_whitelist_token"));
    return value.isString() ? value.toString() : QString();
}

// The first fitting branch wins, so a 503 while offline shows the connection text. Errors that fit
// none, such as a 404, leave all three arguments untouched, and errorMessageType is written only
// for connection failures and timeouts. The caller must therefore set defaults beforehand.
void DravoModelError::configureErrorWithTitle(QString& title, QString& message, int& errorMessageType) const
{
    if (isNotConnectedToInternet()) {
        title = text("No Internet Connection");
        message = text("Unable to connect to the Internet at this time.");
        errorMessageType = kErrorMessageTypeNetwork;
    } else if (isHTTPForcedUpgrade()) {
        title = text("Upgrade Required");
        message = text("Please upgrade to the latest version to continue using Kivo.");
    } else if (isHTTPRequestTimeOut()) {
        title = text("Unable to Perform Operation");
        message = text("Unable to perform the requested operation. Communication with the Kivo services took too "
                       "long.");
        errorMessageType = kErrorMessageTypeNetwork;
    } else if (isHTTPForbidden()) {
        title = text("Not Authorized");
        message = text("You are not authorized to perform this action.");
    } else if (isHTTPUnprocessableEntity()) {
        // One text for every 422, whatever code the body holds; a caller wanting a specific
        // message has to ask tests such as isMeetingLockedError itself.
        title = text("Internal Error Detected");
        message = text("An internal error (Error 422) was detected and reported to Kivo. Thank you for your "
                       "assistance in finding this error.");
    } else if (isHTTPServiceUnavailable()) {
        title = text("Server Busy");
        message = text("The Kivo server was busy handling other server requests.  Please retry the operation you "
                       "were performing.");
    }
}

} // namespace kivo
