#pragma once

// What the preferences' Video pane asks of the video client about cameras: the capture devices,
// the current one, making one the device of new video sessions, and saving its identifier (the
// user default "kVideoClientSavedDeviceId"). The standard one asks the meeting's video client's
// class operations (no cameras until the application installs the video client at launch); tests
// install a double with cameras. Main thread only; nothing is logged.

#include "app/Media/MeetingVideoClient.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace kivo {

class VideoClientDevices {
public:
    virtual ~VideoClientDevices() = default;

    virtual QList<VideoDevice> devices() const;
    // The device of new video sessions: the saved one when it is present, else the first.
    virtual std::optional<VideoDevice> currentDevice() const;
    // Makes `device` the device of new video sessions.
    virtual void setDevice(const VideoDevice& device);
    virtual void setSavedDeviceId(const QString& identifier);
    QString savedDeviceId() const;

    // The process's: the installed one, or the standard one.
    static std::shared_ptr<VideoClientDevices> shared();
    static void setShared(std::shared_ptr<VideoClientDevices> devices);
};

} // namespace kivo
