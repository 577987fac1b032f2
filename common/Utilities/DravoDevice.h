#pragma once

// The identity of this computer: the stable device token that names it to the service, and a
// system report for log uploads.

#include <QString>

#include <memory>

namespace kivo {

class UserDefaults;

class DravoDevice {
public:
    // Where the machine's facts are read from. Tests point these at files of their own.
    struct SystemFiles {
        QString machineId = QStringLiteral("/etc/machine-id");
        QString productUuid = QStringLiteral("/sys/class/dmi/id/product_uuid");
        QString productName = QStringLiteral("/sys/class/dmi/id/product_name");
        QString osRelease = QStringLiteral("/etc/os-release");
        QString cpuInfo = QStringLiteral("/proc/cpuinfo");
        QString memInfo = QStringLiteral("/proc/meminfo");
    };

    // The one instance, on the standard user defaults and the system's files.
    static std::shared_ptr<DravoDevice> sharedInstance();

    explicit DravoDevice(UserDefaults& defaults);
    DravoDevice(UserDefaults& defaults, SystemFiles files);

    // The user default "deviceTokenOverride" when set; otherwise the platform UUID: an identifier
    // derived for this application from the machine ID (the DMI product UUID when there is no
    // machine ID), in upper-case UUID form. The machine ID itself never leaves the computer. A
    // null text when neither can be read.
    QString deviceToken() const;

    // The random UUID kept under the user default "deviceToken", made and stored on first use.
    QString nonPushDeviceToken();

    // The system report: operating system, kernel, processor and memory, read from fixed files
    // (no command is run), then "<OS version> on <machine>/<model> (<device token>)".
    static QString systemInfoString();

    // The value of a system control by name, as text: "hw.machine" (the kernel's machine type)
    // and "hw.model" (the DMI product name). A null text for any other name or when unreadable.
    static QString _strControlEntry(const QString& name);

private:
    QString platformUUID() const;
    QString systemReport() const;

    UserDefaults& m_defaults;
    SystemFiles m_files;
};

} // namespace kivo
