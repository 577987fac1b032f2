#pragma once

// A text message the service sends to a phone number; `bodyKey` names the text it sends. Set `to`,
// then save (a POST under "sms_message").

#include "common/Models/Base/DravoModel.h"

namespace kivo {

class SmsMessage : public DravoModel {
    KIVO_MODEL(SmsMessage, DravoModel)

public:
    // The phone number as the user typed it.
    KIVO_PROPERTY(QString, to, setTo)

    // Which text the service sends; none for a plain message. Read-only.
    QString bodyKey() const;

protected:
    // For the subclasses that name their text.
    explicit SmsMessage(const QString& bodyKey);

private:
    void setBodyKey(const QString& bodyKey);
    KIVO_PROPERTY_STORAGE(QString, bodyKey, bodyKey, setBodyKey)

public:
    SmsMessage() = default;

    QString resourcePath() const override { return QStringLiteral("/sms_messages"); }
    QString requestRootKeyPath() const override { return QStringLiteral("sms_message"); }
    // The base keys and "to", both ways.
    ObjectMapping objectMapping() const override;
    // The object mapping's keys and "body_key".
    ObjectMapping requestMapping() const override;
};

} // namespace kivo
