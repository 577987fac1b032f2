#pragma once

// AudioDevice: one audio device in one direction as the application sees it, an immutable value
// made from a record of the engine's device list. Its identifier is the device layer's UID, the
// key under which the user's choice is saved. Two values are equal when their identifiers are.
// The free functions below pick the inputs, outputs or built-in devices out of a list, keeping
// its order. Plain data: no threads, no locks, nothing logged.

#include <QList>
#include <QString>

struct snd_device_s;

namespace kivo {

class AudioDevice {
public:
    AudioDevice() = default;
    // From a record of the device list: the identifier and the name read as UTF-8, the flags
    // from its flags word (input, output, default, built-in, network). None gives an empty value.
    explicit AudioDevice(const snd_device_s* device);
    AudioDevice(QString identifier, QString name, bool isInput, bool isOutput, bool isDefault, bool isBuiltIn,
                bool isAirplay);

    const QString& identifier() const { return m_identifier; }
    const QString& name() const { return m_name; }
    bool isInput() const { return m_isInput; }
    bool isOutput() const { return m_isOutput; }
    bool isDefault() const { return m_isDefault; }
    bool isBuiltIn() const { return m_isBuiltIn; }
    // Streamed to or from another machine: the client never follows the system onto such a device.
    bool isAirplay() const { return m_isAirplay; }

    bool isEqual(const AudioDevice& other) const { return m_identifier == other.m_identifier; }
    bool operator==(const AudioDevice& other) const { return isEqual(other); }
    // <AudioDevice name:"…", uid:"…"
    QString description() const;

private:
    QString m_identifier;
    QString m_name;
    bool m_isInput = false;
    bool m_isOutput = false;
    bool m_isDefault = false;
    bool m_isBuiltIn = false;
    bool m_isAirplay = false;
};

QList<AudioDevice> inputAudioDevices(const QList<AudioDevice>& devices);
QList<AudioDevice> outputAudioDevices(const QList<AudioDevice>& devices);
QList<AudioDevice> builtInAudioDevices(const QList<AudioDevice>& devices);

} // namespace kivo
