#pragma once

// The decoding of pushed records. The push channel hands every message of a subscribed record's
// channel to the record; the message is decoded here, one at a time and in the order received, on
// one serial queue, into a record of the class its envelope names:
//
//     {"channel": C, "data": {"type": "create" | "update" | "destroy" | ..., "klass": K, "record": {...}}}
//
// K must name a registered record class; the record is made with that class's response mapping.
// The result goes back to the subscribed record on the main queue, through its handling hooks.
// Malformed envelopes are logged and dropped without any delegate call.

#include "common/Models/Base/ModelProperty.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>

namespace kivo {

class DispatchQueue;

class DravoModelPush {
public:
    // The one serial queue of the process on which pushed messages are decoded.
    static std::shared_ptr<DispatchQueue> decodingQueue();

    // Queues `message` for decoding and returns at once; the decoded record reaches `subscribed`
    // on the main queue.
    static void receive(const ModelPtr& subscribed, const QJsonObject& message, const QString& channel);

    // `value` with every value under a key that may carry personal data ("name", "email",
    // "content", "jid", "mobile_phone", "work_phone", "passcode", "alert_body") replaced by "<>",
    // at every depth.
    static QJsonValue maskedForLog(const QJsonValue& value);
};

} // namespace kivo
