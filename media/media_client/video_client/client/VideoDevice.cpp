/*
 * Turns a capture device handle of the library into a value that stands alone. Each text is copied
 * into a QString while the handle is read, so the value stays valid after the handle's owner
 * releases it.
 */
#include "media/media_client/video_client/client/VideoDevice.h"

#include "media/media_client/video_client/video_capture_device_manager.h"

#include <utility>

namespace kivo::video {

namespace {

QString textOf(const char* text)
{
    return QString::fromUtf8(text ? text : "");
}

} // namespace

VideoDevice::VideoDevice(const video_capture_device_s* device)
{
    if (!device)
        return;
    // A handle without the id or name function gives an empty text, and one without the flags
    // function gives a camera that is neither default nor built-in.
    m_identifier = textOf(device->id ? device->id(device) : nullptr);
    m_name = textOf(device->name ? device->name(device) : nullptr);
    m_isDefault = device->flags && (device->flags(device) & VIDEO_CAPTURE_DEVICE_DEFAULT) != 0;
    m_isBuiltIn = device->flags && (device->flags(device) & VIDEO_CAPTURE_DEVICE_BUILT_IN) != 0;
}

VideoDevice::VideoDevice(QString identifier, QString name, bool isDefault, bool isBuiltIn)
    : m_identifier(std::move(identifier)), m_name(std::move(name)), m_isDefault(isDefault), m_isBuiltIn(isBuiltIn)
{
}

QString VideoDevice::description() const
{
    return QStringLiteral("<VideoDevice name:\"%1\", uid:\"%2\"").arg(m_name, m_identifier);
}

} // namespace kivo::video
