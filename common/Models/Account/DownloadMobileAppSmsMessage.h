#pragma once

// The text message that sends the link to download the mobile app to a phone number.

#include "common/Models/Account/SmsMessage.h"

namespace kivo {

class DownloadMobileAppSmsMessage : public SmsMessage {
    KIVO_MODEL(DownloadMobileAppSmsMessage, SmsMessage)

public:
    DownloadMobileAppSmsMessage() : SmsMessage(QStringLiteral("download_mobile_app")) { }
};

} // namespace kivo
