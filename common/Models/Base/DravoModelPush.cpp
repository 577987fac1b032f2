#include "common/Models/Base/DravoModelPush.h"

#include "common/Categories/DictionaryJSON.h"
#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/ModelClass.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

#include <QSet>

namespace kivo {
namespace {

// The operation named in the log lines of the decoding.
constexpr const char* kOperation = "didReceiveData";

// What the log shows of a pushed record: keys whose values say nothing about a person and hold no
// secret, enough to follow a record through the log. Everything else of the record stays out.
const QSet<QString>& loggedRecordKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("id"),    QStringLiteral("uuid"),       QStringLiteral("lock_version"),
        QStringLiteral("state"), QStringLiteral("created_at"), QStringLiteral("updated_at"),
    };
    return keys;
}

// Characters of one logged value, of the logged part of a message, and of a logged name.
constexpr qsizetype kMaximumLoggedValue = 64;
constexpr qsizetype kMaximumLoggedMessage = 1024;
constexpr qsizetype kMaximumLoggedName = 128;

QString capped(QString text, qsizetype maximum)
{
    if (text.size() > maximum) {
        text.truncate(maximum);
        text += QStringLiteral("...");
    }
    return text;
}

// A scalar as the log shows it (strings capped); objects and lists are left out.
QJsonValue loggedScalar(const QJsonValue& value)
{
    if (value.isString())
        return capped(value.toString(), kMaximumLoggedValue);
    if (value.isDouble() || value.isBool() || value.isNull())
        return value;
    return QJsonValue::Undefined;
}

// The data of a pushed message as the log shows it: its klass and type, and of its record the
// logged keys only, as compact JSON of bounded length.
QString loggedData(const QJsonObject& data)
{
    QJsonObject shown;
    for (const QString& key : {QStringLiteral("klass"), QStringLiteral("type")}) {
        const QJsonValue value = data.contains(key) ? loggedScalar(data.value(key)) : QJsonValue(QJsonValue::Undefined);
        if (!value.isUndefined())
            shown.insert(key, value);
    }
    const QJsonValue record = data.value(QStringLiteral("record"));
    if (record.isObject()) {
        const QJsonObject fields = record.toObject();
        QJsonObject kept;
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (!loggedRecordKeys().contains(it.key()))
                continue;
            if (const QJsonValue value = loggedScalar(it.value()); !value.isUndefined())
                kept.insert(it.key(), value);
        }
        shown.insert(QStringLiteral("record"), kept);
    }
    return capped(toJSON(shown), kMaximumLoggedMessage);
}

// The kind of a JSON value, for a log line that must not show the value itself.
const char* jsonTypeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool: return "bool";
    case QJsonValue::Double: return "number";
    case QJsonValue::String: return "string";
    case QJsonValue::Array: return "array";
    case QJsonValue::Object: return "object";
    case QJsonValue::Null:
    case QJsonValue::Undefined: break;
    }
    return "null";
}

void decode(const ModelPtr& subscribed, const QJsonObject& message, const QString& channel)
{
    const QJsonValue dataValue = message.value(QStringLiteral("data"));
    if (!dataValue.isObject()) {
        KLOG_ERROR("%s data: %s is not a dictionary", kOperation, jsonTypeName(dataValue));
        return;
    }
    if (channel.isEmpty())
        return;
    const QJsonObject data = dataValue.toObject();
    const QJsonValue typeValue = data.value(QStringLiteral("type"));
    const QString type = typeValue.isString() ? typeValue.toString() : QString();
    const QString klass = data.value(QStringLiteral("klass")).toString();

    const QString loggedChannel = capped(channel, kMaximumLoggedName);
    if (klass == QLatin1String("ChatRoom")) {
        KLOG_INFO("%s Received <truncated: will appear on next line if debug> for channel %s", kOperation,
                  qUtf8Printable(loggedChannel));
    } else {
        KLOG_INFO("%s Received %s for channel %s", kOperation, qUtf8Printable(loggedData(data)),
                  qUtf8Printable(loggedChannel));
    }

    if (klass.isEmpty()) {
        KLOG_WARNING("No klass in %s in message %s", kOperation, qUtf8Printable(loggedData(data)));
        return;
    }
    // Only a registered record class may be named: the service cannot make the client build
    // anything else.
    const ModelClass* modelClass = ModelClass::named(klass);
    if (!modelClass) {
        KLOG_WARNING("ignoring unknown klass %s", qUtf8Printable(capped(klass, kMaximumLoggedName)));
        return;
    }

    ModelPtr record;
    const QJsonValue recordValue = data.value(QStringLiteral("record"));
    if (recordValue.isObject()) {
        record = modelClass->prototype().responseMapping().mapNewObject(recordValue.toObject());
        if (!record) {
            KLOG_WARNING("Class %s unmarshallable in %s from message %s", qUtf8Printable(klass), kOperation,
                         qUtf8Printable(loggedData(data)));
            record = modelClass->create();
        }
    } else {
        record = modelClass->create();
        if (klass != QLatin1String("TypingIndicatorOn") && klass != QLatin1String("TypingIndicatorOff"))
            KLOG_WARNING("%s Received Juggernaut message with klass %s and no record", kOperation,
                         qUtf8Printable(klass));
    }

    DispatchQueue::main()->async([subscribed, record, message, type] {
        const ModelList records{record};
        const DravoModel& recordClass = record->modelClass().prototype();
        subscribed->handlePushObject(record, message, type);
        recordClass.didHandlePushObject(record);
        subscribed->handlePushObjects(records, type);
        recordClass.didHandlePushObjects(records);
    });
}

} // namespace

std::shared_ptr<DispatchQueue> DravoModelPush::decodingQueue()
{
    static const std::shared_ptr<DispatchQueue> queue = DispatchQueue::createSerial();
    return queue;
}

void DravoModelPush::receive(const ModelPtr& subscribed, const QJsonObject& message, const QString& channel)
{
    decodingQueue()->async([subscribed, message, channel] { decode(subscribed, message, channel); });
}

} // namespace kivo
