// The rotating log file: lines go to the newest file, a new file starts before one would pass the
// maximum size, the oldest files go to keep all of them within the quota, and error records are in
// the file when their write returns.

#include "platform/RotatingFileLogger.h"
#include "platform/LogFileManager.h"
#include "platform/LogFormatter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <memory>
#include <string>

namespace kivo::log {
namespace rotating_file_logger_test {

// "<n> <text>": lines whose order can be read back.
class NumberedFormatter : public LogFormatter {
public:
    std::string formatLogMessage(const Record& record) override
    {
        return std::string(levelTag(record.level)) + ' ' + record.message;
    }
    void didAddToLogger(Sink&) override { ++added; }
    void willRemoveFromLogger(Sink&) override { ++removed; }
    int added = 0;
    int removed = 0;
};

Record record(Level level, const std::string& message)
{
    Record made;
    made.level = level;
    made.message = message;
    made.time = std::chrono::system_clock::now();
    made.thread = currentThreadNumber();
    return made;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString& path)
{
    struct stat status { };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

class RotatingFileLoggerTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    QString folder = scratch.filePath("state/Kivo/Logs");
    std::shared_ptr<LogFileManager> files = std::make_shared<LogFileManager>(folder);
};

TEST_F(RotatingFileLoggerTest, FilesRollBeforeTheMaximumSizeAndStayWithinTheQuota)
{
    files->setLogFilesDiskQuota(3000);
    auto logger = std::make_shared<RotatingFileLogger>(files);
    logger->setMaximumFileSize(1000);
    auto formatter = std::make_shared<NumberedFormatter>();
    logger->setLogFormatter(formatter);
    EXPECT_EQ(formatter->added, 1);

    // Every line is 100 bytes with its line feed ("[INFO] " and 92 more).
    for (int i = 0; i < 95; ++i) {
        char text[8];
        std::snprintf(text, sizeof text, "%04d", i);
        logger->write(record(Level::Info, std::string(text) + std::string(88, '.')));
        if (i % 10 == 9) {
            logger->flush();
            qint64 total = 0;
            for (const LogFileInfo& info : files->sortedLogFileInfos()) {
                EXPECT_LE(info.fileSize, 1000) << i;
                total += info.fileSize;
            }
            EXPECT_LE(total, 3000) << i;
        }
    }
    logger->flush();

    const std::vector<LogFileInfo> kept = files->sortedLogFileInfos();
    // Ten lines a file; room for three files, the one being written among them.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.front().filePath, logger->currentLogFilePath());
    QByteArray all;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        all += contentOf(it->filePath);
    EXPECT_EQ(all.count('\n'), 25);
    EXPECT_TRUE(all.startsWith("[INFO] 0070.")) << all.left(20).toStdString();
    EXPECT_TRUE(all.endsWith("[INFO] 0094" + QByteArray(88, '.') + '\n'));
    EXPECT_EQ(contentOf(kept.back().filePath).count('\n'), 10);

    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(scratch.filePath("state/Kivo")), 0700);
    for (const LogFileInfo& info : kept)
        EXPECT_EQ(modeOf(info.filePath), 0600);

    logger.reset();
    EXPECT_EQ(formatter->removed, 1);

    // A new logger goes on with the newest file while it has room.
    auto next = std::make_shared<RotatingFileLogger>(files);
    next->setMaximumFileSize(1000);
    next->write(record(Level::Info, "after a restart"));
    next->flush();
    EXPECT_EQ(next->currentLogFilePath(), kept.front().filePath);
    EXPECT_TRUE(contentOf(kept.front().filePath).endsWith("after a restart\n"));
}

TEST_F(RotatingFileLoggerTest, ErrorsAreInTheFileWhenTheirWriteReturnsAfterEverythingBefore)
{
    auto logger = std::make_shared<RotatingFileLogger>(files);
    for (int round = 0; round < 50; ++round) {
        const std::string tag = std::to_string(round);
        for (int i = 0; i < 20; ++i)
            logger->write(record(Level::Info, "info " + tag + "." + std::to_string(i)));
        logger->write(record(Level::Error, "error " + tag));
        // No flush: the error's write waited for it.
        const QByteArray content = contentOf(logger->currentLogFilePath());
        ASSERT_TRUE(content.endsWith(QByteArray::fromStdString("error " + tag + "\n")))
            << round << ": " << content.right(60).toStdString();
        ASSERT_TRUE(content.contains(QByteArray::fromStdString("info " + tag + ".19\nerror " + tag + "\n")));
    }
    // Without a formatter a line is the record's text.
    EXPECT_TRUE(contentOf(logger->currentLogFilePath()).startsWith("info 0.0\n"));
}

TEST_F(RotatingFileLoggerTest, NamesSortByCreationAndOtherFilesAreLeftAlone)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    const QDateTime moment = QDateTime::fromString("2024-05-01T10:22:33.123Z", Qt::ISODateWithMs);
    EXPECT_EQ(LogFileManager::fileNameForCreationDate(moment), "kivo-2024-05-01T10-22-33.123Z.log");
    EXPECT_EQ(LogFileManager::fileNameForCreationDate(moment, 2), "kivo-2024-05-01T10-22-33.123Z-2.log");
    for (const QString& name :
         {LogFileManager::fileNameForCreationDate(moment), LogFileManager::fileNameForCreationDate(moment, 2),
          LogFileManager::fileNameForCreationDate(moment.addSecs(-60)), QString("notes.txt"),
          QString("kivo-yesterday.log")}) {
        QFile file(folder + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    const std::vector<LogFileInfo> listed = files->sortedLogFileInfos();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].sequence, 2);
    EXPECT_EQ(listed[0].creationDate, moment);
    EXPECT_EQ(listed[1].sequence, 0);
    EXPECT_EQ(listed[2].creationDate, moment.addSecs(-60));

    // A quota smaller than one file keeps only the file being written.
    files->setLogFilesDiskQuota(1);
    auto logger = std::make_shared<RotatingFileLogger>(files);
    logger->setMaximumFileSize(100);
    logger->write(record(Level::Error, "alone"));
    const std::vector<LogFileInfo> after = files->sortedLogFileInfos();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(contentOf(after.front().filePath), "alone\n");
    EXPECT_TRUE(QFile::exists(folder + "/notes.txt"));
}

} // namespace rotating_file_logger_test
} // namespace kivo::log
