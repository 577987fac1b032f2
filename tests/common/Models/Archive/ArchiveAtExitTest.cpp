// A program whose main returns while the archive's background writers still have work queued
// ends cleanly, and every message it queued is in its store afterwards.

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kivo::test {
namespace archive_at_exit_test {

// The rows of the messages' table in the store at `path`; -1 when it cannot be read.
int storedMessages(const QString& path)
{
    const QString name = QStringLiteral("archive-at-exit-check");
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT COUNT(*) FROM \"TextMessageArchive\"")) && query.next())
                count = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

TEST(ArchiveAtExitTest, ReturningFromMainWithWritesQueuedEndsCleanlyWithEveryWriteStored)
{
    constexpr int messages = 150;
    // Several runs: the end of the process races the queued writes differently each time.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        QTemporaryDir data;
        ASSERT_TRUE(data.isValid());
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(KIVO_ARCHIVE_EXIT_PROGRAM), {QString::number(messages)});
        ASSERT_TRUE(program.waitForFinished(180'000)) << "the program did not end";
        const QByteArray output = program.readAll();
        ASSERT_TRUE(output.startsWith("queued\n")) << output.toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
        EXPECT_EQ(storedMessages(data.filePath(QStringLiteral("KivoArchiveExit/DravoArchiveModel.sqlite"))), messages);
    }
}

} // namespace archive_at_exit_test
} // namespace kivo::test
