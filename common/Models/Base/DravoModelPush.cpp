#include "common/Models/Base/DravoModelPush.h"

#include "common/Categories/DictionaryJSON.h"
#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/ModelClass.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace kivo {
namespace {

// The operation named in the log lines of the decoding.
constexpr const char* kOperation = "didReceiveData";

const QSet<QString>& maskedKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("name"),     QStringLiteral("email"),        QStringLiteral("content"),
        QStringLiteral("jid"),      QStringLiteral("mobile_phone"), QStringLiteral("work_phone"),
        QStringLiteral("passcode"), QStringLiteral("alert_body"),
    };
    return keys;
}

// The masked value as compact JSON text, also when it is not an object.
QString maskedText(const QJsonValue& value)
{
    const QJsonValue masked = DravoModelPush::maskedForLog(value);
    if (masked.isObject())
        return toJSON(masked.toObject());
    const QByteArray text = QJsonDocument(QJsonArray{masked}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

void decode(const ModelPtr& subscribed, const QJsonObject& message, const QString& channel)
{
    const QJsonValue dataValue = message.value(QStringLiteral("data"));
    if (!dataValue.isObject()) {
        KLOG_ERROR("%s data: %s is not a dictionary", kOperation, qUtf8Printable(maskedText(dataValue)));
        return;
    }
    if (channel.isEmpty())
        return;
    const QJsonObject data = dataValue.toObject();
    const QJsonValue typeValue = data.value(QStringLiteral("type"));
    const QString type = typeValue.isString() ? typeValue.toString() : QString();
    const QString klass = data.value(QStringLiteral("klass")).toString();

    if (klass == QLatin1String("ChatRoom")) {
        KLOG_INFO("%s Received <truncated: will appear on next line if debug> for channel %s", kOperation,
                  qUtf8Printable(channel));
    } else {
        KLOG_INFO("%s Received %s for channel %s", kOperation, qUtf8Printable(maskedText(data)),
                  qUtf8Printable(channel));
    }

    if (klass.isEmpty()) {
        KLOG_WARNING("No klass in %s in message %s", kOperation, qUtf8Printable(maskedText(message)));
        return;
    }
    // Only a registered record class may be named: the service cannot make the client build
    // anything else.
    const ModelClass* modelClass = ModelClass::named(klass);
    if (!modelClass) {
        KLOG_WARNING("ignoring unknown klass %s", qUtf8Printable(klass));
        return;
    }

    ModelPtr record;
    const QJsonValue recordValue = data.value(QStringLiteral("record"));
    if (recordValue.isObject()) {
        record = modelClass->prototype().responseMapping().mapNewObject(recordValue.toObject());
        if (!record) {
            KLOG_WARNING("Class %s unmarshallable in %s from message %s", qUtf8Printable(klass), kOperation,
                         qUtf8Printable(maskedText(message)));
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

QJsonValue DravoModelPush::maskedForLog(const QJsonValue& value)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = maskedKeys().contains(it.key()) ? QJsonValue(QStringLiteral("<>")) : maskedForLog(it.value());
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = maskedForLog(*it);
        return array;
    }
    return value;
}

} // namespace kivo
