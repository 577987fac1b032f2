#include "app/Preferences/VideoClientDevices.h"

#include "platform/UserDefaults.h"

namespace kivo {

namespace {

std::shared_ptr<VideoClientDevices>& installed()
{
    static std::shared_ptr<VideoClientDevices> devices;
    return devices;
}

} // namespace

QList<VideoDevice> VideoClientDevices::devices() const
{
    return {};
}

std::optional<VideoDevice> VideoClientDevices::currentDevice() const
{
    const QList<VideoDevice> present = devices();
    const QString saved = savedDeviceId();
    for (const VideoDevice& device : present)
        if (device.identifier == saved)
            return device;
    if (present.isEmpty())
        return std::nullopt;
    return present.first();
}

void VideoClientDevices::setDevice(const VideoDevice& device)
{
    setSavedDeviceId(device.identifier);
}

void VideoClientDevices::setSavedDeviceId(const QString& identifier)
{
    UserDefaults::standardUserDefaults().setObject(identifier, QString::fromLatin1(kVideoClientSavedDeviceId));
    UserDefaults::standardUserDefaults().synchronize();
}

QString VideoClientDevices::savedDeviceId() const
{
    return UserDefaults::standardUserDefaults().objectForKey(QString::fromLatin1(kVideoClientSavedDeviceId)).toString();
}

std::shared_ptr<VideoClientDevices> VideoClientDevices::shared()
{
    if (!installed())
        installed() = std::make_shared<VideoClientDevices>();
    return installed();
}

void VideoClientDevices::setShared(std::shared_ptr<VideoClientDevices> devices)
{
    installed() = std::move(devices);
}

} // namespace kivo
