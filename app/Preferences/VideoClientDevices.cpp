/*
 * Forwards camera queries and choices to MeetingVideoClient's static operations, adding the pick
 * of a current device and a replaceable process-wide instance.
 */
#include "app/Preferences/VideoClientDevices.h"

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
    return MeetingVideoClient::devices();
}

std::optional<VideoDevice> VideoClientDevices::currentDevice() const
{
    // The virtual call takes an override's list, while savedDeviceId() isn't virtual and still
    // reads MeetingVideoClient.
    const QList<VideoDevice> present = devices();
    const QString saved = savedDeviceId();
    for (const VideoDevice& device : present)
        if (device.identifier == saved)
            return device;
    // QList::first() needs a non-empty list; with cameras A and C and B saved, A is returned.
    if (present.isEmpty())
        return std::nullopt;
    return present.first();
}

void VideoClientDevices::setDevice(const VideoDevice& device)
{
    MeetingVideoClient::setDevice(device);
}

void VideoClientDevices::setSavedDeviceId(const QString& identifier)
{
    MeetingVideoClient::setSavedDeviceId(identifier);
}

QString VideoClientDevices::savedDeviceId() const
{
    return MeetingVideoClient::savedDeviceId();
}

std::shared_ptr<VideoClientDevices> VideoClientDevices::shared()
{
    // The slot is null at first and after setShared(nullptr), so the next call here creates a
    // standard instance.
    if (!installed())
        installed() = std::make_shared<VideoClientDevices>();
    return installed();
}

void VideoClientDevices::setShared(std::shared_ptr<VideoClientDevices> devices)
{
    installed() = std::move(devices);
}

} // namespace kivo
