/*
 * Converts a device layer record into an AudioDevice value and picks sublists out of device lists.
 * The converting constructor reads identifier, name and flags through the record's own operations
 * where they are set, and otherwise from its plain fields. The three list functions share one
 * copying filter and differ only in the flag they test, so the lists passed in stay unchanged.
 */
#include "media/audio_client/device/snd_device.h"

#include "media/audio_client/client/AudioDevice.h"

#include <algorithm>
#include <iterator>

namespace kivo {

AudioDevice::AudioDevice(const snd_device_s* device)
{
    if (!device)
        return;
    // Each operation is optional on its own: a record may supply a name function and still have
    // its identifier read from the field.
    const char* identifier = device->ops.identifier ? device->ops.identifier(device) : device->identifier;
    const char* name = device->ops.name ? device->ops.name(device) : device->name;
    const uint32_t flags = device->ops.flags ? device->ops.flags(device) : device->flags;
    // Either source may yield a null pointer, which becomes an empty string here.
    m_identifier = QString::fromUtf8(identifier ? identifier : "");
    m_name = QString::fromUtf8(name ? name : "");
    m_isInput = flags & SND_DEVICE_FLAG_INPUT;
    m_isOutput = flags & SND_DEVICE_FLAG_OUTPUT;
    m_isDefault = flags & SND_DEVICE_FLAG_DEFAULT;
    m_isBuiltIn = flags & SND_DEVICE_FLAG_BUILT_IN;
    m_isAirplay = flags & SND_DEVICE_FLAG_NETWORK;
}

AudioDevice::AudioDevice(QString identifier, QString name, bool isInput, bool isOutput, bool isDefault, bool isBuiltIn,
                         bool isAirplay)
    : m_identifier(std::move(identifier)), m_name(std::move(name)), m_isInput(isInput), m_isOutput(isOutput),
      m_isDefault(isDefault), m_isBuiltIn(isBuiltIn), m_isAirplay(isAirplay)
{
}

QString AudioDevice::description() const
{
    // Both values go into one arg call, so a device name that itself contains %2 is not expanded a
    // second time.
    return QStringLiteral("<AudioDevice name:\"%1\", uid:\"%2\"").arg(m_name, m_identifier);
}

namespace {

// Appends matches in input order; no match or an empty input gives an empty list.
template <typename Keep>
QList<AudioDevice> filtered(const QList<AudioDevice>& devices, Keep keep)
{
    QList<AudioDevice> kept;
    std::copy_if(devices.begin(), devices.end(), std::back_inserter(kept), keep);
    return kept;
}

} // namespace

QList<AudioDevice> inputAudioDevices(const QList<AudioDevice>& devices)
{
    return filtered(devices, [](const AudioDevice& device) { return device.isInput(); });
}

QList<AudioDevice> outputAudioDevices(const QList<AudioDevice>& devices)
{
    return filtered(devices, [](const AudioDevice& device) { return device.isOutput(); });
}

QList<AudioDevice> builtInAudioDevices(const QList<AudioDevice>& devices)
{
    return filtered(devices, [](const AudioDevice& device) { return device.isBuiltIn(); });
}

} // namespace kivo
