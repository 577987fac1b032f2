/*
 * Derives a stable identifier for this computer and puts together a plain-text system report.
 * Small system files are read whole up to a limit, and unreadable ones come back as empty bytes,
 * which the callers turn into a fallback, a null text or "unknown" instead of an error. The
 * derived identifier is computed anew at each request, while the random token is kept in the user
 * defaults.
 */
#include "common/Utilities/DravoDevice.h"

#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QSysInfo>
#include <QUuid>

#include <cctype>

#include <sys/utsname.h>

namespace kivo {
namespace {

const QString kDeviceTokenOverrideKey = QStringLiteral("deviceTokenOverride");
const QString kDeviceTokenKey = QStringLiteral("deviceToken");

// Identifies this application when a machine-specific ID is derived from the machine ID, so that
// the ID sent to the service cannot be traced back to the machine ID or matched with what other
// programs derive.
const QByteArray kApplicationId = QByteArray::fromHex("14be51f4af33484c82f4f0231f1d6d3c");

// Reads at most `limit` bytes of a small system file; empty when unreadable.
QByteArray readSystemFile(const QString& path, qint64 limit = 65536)
{
    // Files under /proc report a size of zero, so the read goes by the limit and not by the file's
    // size.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

// The 16 bytes of a 128-bit ID written as 32 hex digits, with or without the UUID dashes.
QByteArray idBytes(const QByteArray& text)
{
    QByteArray hex = text.trimmed();
    hex.replace('-', QByteArray());
    if (hex.size() != 32)
        return {};
    // QByteArray::fromHex skips characters that are not hex digits, so without this check a
    // damaged ID would quietly turn into a shorter one. The cast matters because isxdigit is
    // undefined for negative char values.
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    }
    const QByteArray bytes = QByteArray::fromHex(hex);
    // An ID of nothing but zero bytes names no machine in particular and counts as absent, which
    // lets platformUUID try its next source.
    if (bytes.count('\0') == bytes.size())
        return {};
    return bytes;
}

// HMAC-SHA256 of the application ID keyed with the machine's ID, cut to 128 bits and marked as
// a random (version 4) UUID: the same scheme as systemd's application-specific machine IDs.
QString applicationSpecificId(const QByteArray& machineBytes)
{
    // The first argument is the message and the second the key. The result depends on these two
    // alone, so the same machine ID gives the same text at each start.
    QByteArray id = QMessageAuthenticationCode::hash(kApplicationId, machineBytes, QCryptographicHash::Sha256).left(16);
    // Byte 6 carries the version in its upper half (0xAB becomes 0x4B), and byte 8 the variant in
    // its top two bits (0xFF becomes 0xBF).
    id[6] = static_cast<char>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<char>((id[8] & 0x3F) | 0x80);
    return QUuid::fromRfc4122(id).toString(QUuid::WithoutBraces).toUpper();
}

// The value of `key` in a "key: value" or "KEY=value" line of a system file.
QString lineValue(const QByteArray& contents, const QByteArray& key, char separator)
{
    // The first matching line wins, and it is cut at its first separator, so later ones stay in
    // the value. Trimming the key drops the tabs that /proc/cpuinfo puts before the colon.
    // PRETTY_NAME="Some OS 1" yields Some OS 1 without the quotes.
    for (const QByteArray& line : contents.split('\n')) {
        const qsizetype at = line.indexOf(separator);
        if (at < 0 || line.left(at).trimmed() != key)
            continue;
        QByteArray value = line.mid(at + 1).trimmed();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.mid(1, value.size() - 2);
        return QString::fromUtf8(value);
    }
    return QString();
}

QString orUnknown(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

} // namespace

std::shared_ptr<DravoDevice> DravoDevice::sharedInstance()
{
    static const std::shared_ptr<DravoDevice> device =
        std::make_shared<DravoDevice>(UserDefaults::standardUserDefaults());
    return device;
}

DravoDevice::DravoDevice(UserDefaults& defaults) : DravoDevice(defaults, SystemFiles()) { }

// The defaults are held by reference and must outlive the device.
DravoDevice::DravoDevice(UserDefaults& defaults, SystemFiles files)
    : m_defaults(defaults), m_files(std::move(files)) { }

QString DravoDevice::deviceToken() const
{
    // The test is for null, not for empty, so an override that is empty but not null is returned
    // as it is.
    const QString override = m_defaults.stringForKey(kDeviceTokenOverrideKey);
    if (!override.isNull())
        return override;
    const QString uuid = platformUUID();
    if (uuid.isNull())
        KLOG_ERROR("failed to get kIOPlatformUUIDKey");
    return uuid;
}

QString DravoDevice::platformUUID() const
{
    // 64 bytes hold the longest accepted form, 36 characters with dashes, plus the line end. The
    // order of the two sources must stay: swapping them would change the token of a machine that
    // has both.
    QByteArray machine = idBytes(readSystemFile(m_files.machineId, 64));
    if (machine.isEmpty())
        machine = idBytes(readSystemFile(m_files.productUuid, 64));
    if (machine.isEmpty())
        return QString();
    return applicationSpecificId(machine);
}

QString DravoDevice::nonPushDeviceToken()
{
    // Storing and synchronizing before the return makes later calls and later starts see the same
    // token. It has no tie to the machine, so clearing the defaults leads to a new one.
    QString token = m_defaults.stringForKey(kDeviceTokenKey);
    if (token.isNull()) {
        token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_defaults.setString(token, kDeviceTokenKey);
        m_defaults.synchronize();
    }
    return token;
}

QString DravoDevice::systemInfoString()
{
    const std::shared_ptr<DravoDevice> device = sharedInstance();
    // The five texts are filled in by one call, in a single pass, so a percent sign inside the
    // report is not taken for a placeholder. The last line contains the device token.
    return QStringLiteral("%1\n%2 on %3/%4 (%5)")
        .arg(device->systemReport(), QSysInfo::prettyProductName(), orUnknown(_strControlEntry("hw.machine")),
             orUnknown(_strControlEntry("hw.model")), orUnknown(device->deviceToken()));
}

QString DravoDevice::systemReport() const
{
    utsname names{};
    const bool haveNames = ::uname(&names) == 0;
    const QByteArray memInfo = readSystemFile(m_files.memInfo);
    // This file grows with the number of processors, hence the limit of 1 MiB; entries beyond it
    // would not be counted.
    const QByteArray cpuInfo = readSystemFile(m_files.cpuInfo, 1 << 20);
    int processors = 0;
    for (const QByteArray& line : cpuInfo.split('\n')) {
        if (line.startsWith("processor"))
            ++processors;
    }

    QStringList lines;
    lines << QStringLiteral("Software:")
          << QStringLiteral("    System Version: %1")
                 .arg(orUnknown(lineValue(readSystemFile(m_files.osRelease), "PRETTY_NAME", '=')))
          << QStringLiteral("    Kernel Version: %1 %2")
                 .arg(haveNames ? QString::fromUtf8(names.sysname) : QStringLiteral("unknown"),
                      haveNames ? QString::fromUtf8(names.release) : QString())
                 .trimmed()
          << QStringLiteral("Hardware:")
          << QStringLiteral("    Model Name: %1")
                 .arg(orUnknown(QString::fromLocal8Bit(readSystemFile(m_files.productName, 256).trimmed())))
          << QStringLiteral("    Processor Name: %1").arg(orUnknown(lineValue(cpuInfo, "model name", ':')))
          << QStringLiteral("    Number of Processors: %1").arg(processors)
          << QStringLiteral("    Memory: %1").arg(orUnknown(lineValue(memInfo, "MemTotal", ':')));
    return lines.join(u'\n');
}

QString DravoDevice::_strControlEntry(const QString& name)
{
    if (name == QLatin1String("hw.machine")) {
        utsname names{};
        if (::uname(&names) != 0)
            return QString();
        return QString::fromLocal8Bit(names.machine);
    }
    if (name == QLatin1String("hw.model")) {
        // As a static method this has no instance to ask, so it reads the default path even when a
        // device was made with other files.
        const QByteArray product = readSystemFile(SystemFiles().productName, 256).trimmed();
        return product.isEmpty() ? QString() : QString::fromLocal8Bit(product);
    }
    return QString();
}

} // namespace kivo
