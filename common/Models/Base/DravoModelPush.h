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
//
// The log shows of a message only its klass, its type and, of its record, a few keys that say
// nothing about a person and hold no secret ("id", "uuid", "lock_version", "state",
// "created_at", "updated_at"), each value and the whole capped in length; never the rest of the
// record, which may carry names, messages, pass codes and tokens.

#include "common/Models/Base/ModelProperty.h"

#include <QJsonObject>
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
};

} // namespace kivo
