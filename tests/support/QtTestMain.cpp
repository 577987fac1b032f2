#include <QCoreApplication>
#include <QDir>
#ifdef KIVO_TEST_WIDGETS
#include <QApplication>
#endif
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    // CTest runs many test processes at once: each gets folders of its own for settings, data,
    // state (the log files) and caches, so that one test's user defaults never leak into another
    // running beside it.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/kivo-test-XXXXXX"));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "cannot create a scratch folder for the test's settings\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", scratch.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", scratch.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CACHE_HOME", scratch.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("XDG_STATE_HOME", scratch.filePath(QStringLiteral("state")).toUtf8());

#ifdef KIVO_TEST_WIDGETS
    // Widget tests draw on the offscreen platform unless the environment names another.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    QCoreApplication::setOrganizationName("KivoTests");
    QCoreApplication::setApplicationName("Kivo");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
