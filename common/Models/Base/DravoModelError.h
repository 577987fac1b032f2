#pragma once

// The failure of a record request as callers receive it. It wraps the REST layer's error and
// answers what the rest of the system asks of a failure: its HTTP status, whether the machine is
// offline or the request timed out, which codes the service put in the body of the answer; and the
// fixed title and text of an alert for the failure (common/Services/ModelErrorAlert shows it).
//
// The body of an error answer is a JSON object; "errors" maps a field or area ("base",
// "permissions", ...) to a list of objects, each with a numeric "code" and for some codes further
// values; "error" may hold a plain message.

#include "common/Models/Rest/ErrorDomains.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class DravoModelError {
public:
    // An error without an underlying error.
    DravoModelError() = default;
    explicit DravoModelError(const Error& error);

    const std::optional<Error>& underlyingError() const { return m_underlyingError; }

    // The underlying error's description, or "Unknown Error".
    QString errorMessage() const;
    // The error body as a JSON object; empty when there is none or it is not a JSON object.
    QJsonObject responseObject() const;
    // Under "errors"[primaryKey], the value of `secondaryKey` of the last element that has one.
    QVariant responseValueForPrimaryKey(const QString& primaryKey, const QString& secondaryKey) const;
    // The "code" of the last element under "errors"[key] that has one, as a list of at most one.
    QVariantList responseErrorCodesForKey(const QString& key) const;
    bool hasErrorCode(qint64 code, const QString& key) const;

    // Status predicates: true only for an "HTTP" error with that status.
    bool isHTTPError() const;
    bool isUnauthorized() const;            // 401
    bool isHTTPForbidden() const;           // 403
    bool isHTTPNotFound() const;            // 404
    bool isHTTPConflict() const;            // 409
    bool isHTTPUnprocessableEntity() const; // 422
    bool isHTTPForcedUpgrade() const;       // 441: the client is too old to be served
    bool isHTTPServiceUnavailable() const;  // 503
    // A network failure: timed out.
    bool isHTTPRequestTimeOut() const;
    // Offline: -1009 or -1003 always, -1005 or any error while the network is not reachable.
    bool isNotConnectedToInternet() const;
    bool isUnexpectedError() const;

    // 422 with the code under "permissions".
    bool isFeaturedDisabledError() const;         // 8001
    bool isRecipientMessageDisabledError() const; // 8002
    bool isAttachmentsDisabledError() const;      // 8003
    // 403 with the code 3001 under "base": the account's e-mail address awaits verification.
    bool isEmailNeedsVerificationError() const;
    // Sign-in and sign-up failures: 403 with 3002, 3003, 3004 under "base"; 422 with 3006 under
    // "base" (the account may not sign in on this device), 1001 under "emails.address", 4001 under
    // "meeting".
    bool isAccountNotRegisteredError() const;
    bool isAccountDeactiviatedError() const;
    bool isAccountSuspendedError() const;
    bool isProfileRestrictedOnDeviceError() const;
    bool isSignUpEmailTaken() const;
    bool isMeetingLockedError() const;
    // Joining by meeting ID: 422 with 6001 (the meeting has not started), 6002 (the host locked
    // it) under "meeting", 6003 under "pin" (the meeting ID is another attendee's own PIN).
    bool isMeetingNotStartedError() const;
    bool isMeetingLockedByOrganizerError() const;
    bool isPinBelongsToAnotherAttendeeError() const;
    // A personal meeting name refused: 422 with the code under "display_vanity_name" or
    // "vanity_name": too short 9101, invalid characters 9102, taken 9103, personal meeting names
    // disabled for the account 9104.
    bool isVanityNameTooShortError() const;
    bool isVanityNameInvalidSyntaxError() const;
    bool isVanityNameTakenError() const;
    bool isVanityNameConferenceBridgeDisabledError() const;
    // Mentions refused in a chat room: 422 with 7001 (all members) or 7002 (members present)
    // under "chat_room_mentions"; the room size up to which the service allows them is that
    // key's "max_in_room" (0 when absent).
    bool isMentionAllError() const;
    bool isMentionPresentError() const;
    qint64 mentionErrorMaxCount() const;
    // 422 with the code 0 under "attachment_file_size": the file is larger than the service takes.
    bool isAttachmentExceedMaximumSizeError() const;
    // Chat-room memberships refused with 403: the room would be left without an administrator, or
    // the user may not change it ("error" of the body).
    bool isLastAdmin() const;
    bool isNotAuthorized() const;
    // For an e-mail that needs verification: the "email_id" of the first "base" entry that has one.
    std::optional<qint64> emailIdToVerify() const;
    // For a profile restricted on this device: the "client_whitelist_token" of the first "base"
    // entry that has one.
    QString clientTokenToEnable() const;

    // Replaces title, message and type for the known kinds of failure.
    void configureErrorWithTitle(QString& title, QString& message, int& errorMessageType) const;

private:
    bool hasHTTPStatus(int status) const;
    bool isVanityNameError(qint64 code) const;
    // The value of `key` in the first entry under "errors"."base" that has one.
    QJsonValue firstBaseErrorValue(const QString& key) const;
    bool isURLError(int code) const;

    std::optional<Error> m_underlyingError;
};

} // namespace kivo
