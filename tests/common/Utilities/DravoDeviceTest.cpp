/*
 * Checks how DravoDevice derives its tokens from identity files and stored settings, and what its
 * system report says. The fixture keeps those files in a temporary folder, so a test changes the
 * identity by writing or removing them and then asking again. The last test uses the real host
 * instead and compares the report with what uname gives.
 */
#include "common/Utilities/DravoDevice.h"

#include "platform/UserDefaults.h"
#include "tests/common/Utilities/SettingsTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace dravo_device_test {

using namespace kivo;
using namespace kivo::test;

// The third group has to begin with 4 and the fourth with 8, 9, A or B, the version and variant
// marks of a version 4 UUID. Lower-case digits do not match.
const QRegularExpression kUpperCaseUuid(
    QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));

class DravoDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(dir.filePath("settings.conf"));
        files.machineId = dir.filePath("machine-id");
        files.productUuid = dir.filePath("product_uuid");
    }

    void write(const QString& path, const QByteArray& contents)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // Each call builds a new DravoDevice, so equal results come from deriving the token again and
    // not from a value kept in one object.
    QString token() { return DravoDevice(*defaults, files).deviceToken(); }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    DravoDevice::SystemFiles files;
};

TEST_F(DravoDeviceTest, TokenIsDerivedFromTheMachineIdWithoutRevealingIt)
{
    write(files.machineId, "0123456789abcdef0123456789abcdef\n");
    const QString first = token();
    EXPECT_TRUE(kUpperCaseUuid.match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(token(), first); // stable
    // Without hyphens the token is one run of 32 digits, so a copied first half of the machine ID
    // shows up even where a hyphen had split it.
    EXPECT_FALSE(QString(first).remove(u'-').contains("0123456789ABCDEF"));

    write(files.machineId, "fedcba9876543210fedcba9876543210\n");
    EXPECT_NE(token(), first);
}

TEST_F(DravoDeviceTest, TokenFallsBackToTheProductUuidAndOtherwiseIsNull)
{
    write(files.productUuid, "4C4C4544-0042-3610-8035-B4C04F4B4D32\n");
    const QString fromProduct = token();
    EXPECT_TRUE(kUpperCaseUuid.match(fromProduct).hasMatch()) << fromProduct.toStdString();

    write(files.machineId, "not an id\n"); // unreadable machine ID: still the product UUID
    EXPECT_EQ(token(), fromProduct);

    // The capture starts before the lookup that has to fail, so that its message is counted.
    LogCapture log;
    QFile::remove(files.productUuid);
    write(files.machineId, "00000000000000000000000000000000\n");
    EXPECT_TRUE(token().isNull());
    EXPECT_GT(log.count("failed to get kIOPlatformUUIDKey"), 0);
}

TEST_F(DravoDeviceTest, OverrideReplacesThePlatformToken)
{
    write(files.machineId, "0123456789abcdef0123456789abcdef\n");
    defaults->setString("TEST-DEVICE-1", "deviceTokenOverride");
    EXPECT_EQ(token(), "TEST-DEVICE-1");

    QFile::remove(files.machineId); // no platform UUID: the override still answers
    EXPECT_EQ(token(), "TEST-DEVICE-1");
}

TEST_F(DravoDeviceTest, NonPushTokenIsMadeOnceAndKept)
{
    DravoDevice device(*defaults, files);
    const QString first = device.nonPushDeviceToken();
    EXPECT_TRUE(QRegularExpression("^[0-9A-F-]{36}$").match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(device.nonPushDeviceToken(), first);
    // A second UserDefaults opened on the same file finds the token, so it is not just held by the
    // device object.
    EXPECT_EQ(UserDefaults(dir.filePath("settings.conf")).stringForKey("deviceToken"), first);
}

TEST(DravoDeviceSystemTest, SystemReportReadsFixedSources)
{
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(DravoDevice::_strControlEntry("hw.machine"), QString::fromLocal8Bit(names.machine));
    EXPECT_TRUE(DravoDevice::_strControlEntry("kern.nothing").isNull());

    const QString report = DravoDevice::systemInfoString();
    // Section -1 is the text after the last line break, so the device line must come last with no
    // newline behind it.
    const QString deviceLine = report.section(u'\n', -1);
    EXPECT_TRUE(report.contains(QStringLiteral("Kernel Version: %1 %2").arg(names.sysname, names.release)))
        << report.toStdString();
    EXPECT_TRUE(report.contains("Memory: ")) << report.toStdString();
    EXPECT_TRUE(deviceLine.contains(QStringLiteral(" on %1/").arg(names.machine))) << deviceLine.toStdString();
    // A host without a usable platform identity has a null token, and the line then ends in
    // "(unknown)"; both kinds of host pass.
    EXPECT_TRUE(deviceLine.endsWith(QStringLiteral("(%1)").arg(DravoDevice::sharedInstance()->deviceToken().isNull()
                                                                   ? QStringLiteral("unknown")
                                                                   : DravoDevice::sharedInstance()->deviceToken())))
        << deviceLine.toStdString();
}

} // namespace dravo_device_test
