#pragma once

// VideoDevice: one camera as the application sees it, an immutable value read from a capture
// device handle of the video client library. Its identifier is the library's unique id of the
// camera, the key under which the user's choice is saved; two values are equal when their
// identifiers are. Plain data: no threads, no locks, nothing logged.

#include <QString>

struct video_capture_device_s;

namespace kivo::video {

class VideoDevice {
public:
    VideoDevice() = default;
    // From a capture device handle: the id and the name read as UTF-8, default from bit 0 and
    // built-in from bit 1 of its flags. The handle is not released. None gives an empty value.
    explicit VideoDevice(const video_capture_device_s* device);
    VideoDevice(QString identifier, QString name, bool isDefault, bool isBuiltIn);

    const QString& identifier() const { return m_identifier; }
    const QString& name() const { return m_name; }
    bool isDefault() const { return m_isDefault; }
    bool isBuiltIn() const { return m_isBuiltIn; }

    bool isEqual(const VideoDevice& other) const { return m_identifier == other.m_identifier; }
    bool operator==(const VideoDevice& other) const { return isEqual(other); }
    // <VideoDevice name:"…", uid:"…"
    QString description() const;

private:
    QString m_identifier;
    QString m_name;
    bool m_isDefault = false;
    bool m_isBuiltIn = false;
};

} // namespace kivo::video
