// The application log: its line format, the timing lines of REST requests, gathering the log files
// back (sizes, dates, header) and their gzip form, and the shared log in the state folder.

#include "common/Services/AppLogger.h"

#include "common/Categories/DataCompression.h"
#include "common/Models/People/Contact.h"
#include "common/Utilities/KivoLogFormatter.h"
#include "platform/LogFileManager.h"
#include "platform/RotatingFileLogger.h"
#include "platform/desktop/NetworkReachability.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>

namespace kivo::test {
namespace app_logger_test {

// The bytes of one gzip member, inflated by zlib itself; null when they are not one.
QByteArray gunzip(const QByteArray& compressed)
{
    z_stream stream{};
    // 31 is 15, the largest window, plus 16, which makes zlib accept a gzip wrapper and nothing
    // else. A bare deflate or zlib stream therefore fails in inflate().
    if (inflateInit2(&stream, 31) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    QByteArray out;
    char buffer[4096];
    int status = Z_OK;
    // Each round unpacks up to 4096 bytes and appends them before the status is looked at, so the
    // last piece is kept. Truncated input ends the loop too: without progress inflate() returns
    // Z_BUF_ERROR, not Z_OK.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
    }
    // Bytes left over after the end of the member count as a failure, so a test cannot pass with
    // something trailing the compressed log.
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? out : QByteArray();
}

// Gives the nine permission bits, or -1 when stat() fails, so a missing file cannot compare equal
// to an expected mode.
int modeOf(const QString& path)
{
    struct stat status { };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

// A folder of log files made at the given moments.
class LogFolder {
public:
    LogFolder() : files(dir.path()) { }
    // The moment goes into the file's name; the file system's own times are those of the test run.
    // An ASSERT that fails here is recorded but leaves only this method, not the calling test.
    void add(const QDateTime& created, const QByteArray& content)
    {
        QFile file(dir.filePath(log::LogFileManager::fileNameForCreationDate(created)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }
    // Must stay declared before `files`: members are built in this order, and the constructor
    // passes dir.path() to `files`. The folder and its content are removed with the object.
    QTemporaryDir dir;
    log::LogFileManager files;
};

// Switches the time zone of the whole process for one scope. tzset() has to follow each change of
// TZ so that the C library takes it up, and the old value is copied because setenv() may
// invalidate the pointer from getenv().
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* before = std::getenv("TZ"))
            m_before = before;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_before.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", m_before.c_str(), 1);
        ::tzset();
    }

private:
    std::string m_before;
};

TEST(KivoLogFormatterTest, LinesCarryLocalTimeLevelTagThreadAndTrimmedText)
{
    // In a POSIX zone the sign is turned round: the offset is what must be added to local time to
    // get UTC, so -5:30 lies east of Greenwich. The record's 10:22:33 UTC therefore prints as
    // 15:52:33, with the name in angle brackets matching the +0530 that is expected.
    const ScopedTimeZone zone("<+0530>-5:30");
    KivoLogFormatter formatter;
    log::Record record;
    // 2024-05-01 10:22:33.123 UTC.
    record.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714558953123LL));
    record.thread = 4242;
    struct Case {
        int flag;
        const char* text;
        const char* line;
    };
    // The flags are single bits, each with its own level name up to 16; 32 has none and is printed
    // as VERBOSE. Trimming touches only the ends of the text: the line break inside "two\nlines"
    // stays.
    const Case cases[] = {
        {1, "disk full", "05/01/2024 15:52:33.123+0530 [ERROR] (4242): disk full"},
        {2, "  slow  ", "05/01/2024 15:52:33.123+0530 [WARNING] (4242): slow"},
        {4, "GET 'u'\n\n", "05/01/2024 15:52:33.123+0530 [INFO] (4242): GET 'u'"},
        {8, "\tdetail\r\n", "05/01/2024 15:52:33.123+0530 [DEBUG] (4242): detail"},
        {16, "noise", "05/01/2024 15:52:33.123+0530 [VERBOSE] (4242): noise"},
        {32, "odd flag", "05/01/2024 15:52:33.123+0530 [VERBOSE] (4242): odd flag"},
        {4, "two\nlines", "05/01/2024 15:52:33.123+0530 [INFO] (4242): two\nlines"},
    };
    for (const Case& c : cases) {
        record.level = log::Level(c.flag);
        record.message = c.text;
        EXPECT_EQ(formatter.formatLogMessage(record), c.line) << c.flag;
    }
    // Before 1970 the milliseconds still count forward within their second.
    EXPECT_EQ(formatter.stringFromDate(std::chrono::system_clock::time_point(std::chrono::milliseconds(-1))),
              "01/01/1970 05:29:59.999+0530");
}

TEST(AppLoggerCollectionTest, NewestFilesUpToTheMaximumOldestFirstThenTheTail)
{
    LogFolder folder;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    constexpr qsizetype kFourMB = 4 * 1024 * 1024;
    folder.add(now.addSecs(-300), QByteArray(kFourMB, 'a'));
    // Two different halves show where the cut falls. Of the 8 MB gathered from the two newest
    // files the first 2 MB must go, and those are exactly the 'b' bytes.
    folder.add(now.addSecs(-200), QByteArray(kFourMB / 2, 'b') + QByteArray(kFourMB / 2, 'B'));
    folder.add(now.addSecs(-100), QByteArray(kFourMB, 'c'));

    // 6 MB: the loop stops once the two newest (8 MB) are in; the last 6 MB are the second half of
    // the middle file and the whole newest one, in that order.
    const QByteArray six = AppLogger::getLogFilesContentWithMaxSize(6 * 1024 * 1024, &folder.files);
    EXPECT_EQ(six, QByteArray(kFourMB / 2, 'B') + QByteArray(kFourMB, 'c'));
    // No maximum: every file, oldest first.
    const QByteArray all = AppLogger::getLogFilesContentWithMaxSize(0, &folder.files);
    ASSERT_EQ(all.size(), 3 * kFourMB);
    EXPECT_EQ(all.front(), 'a');
    EXPECT_EQ(all.back(), 'c');
    // Offset 4 MB is the first byte of the second oldest file, so this checks the order at the
    // seam, which the first and last bytes alone do not.
    EXPECT_EQ(all.at(kFourMB), 'b');

    // A tail that would begin inside a character begins at the next one; the text decodes whole.
    LogFolder accents;
    accents.add(now, QByteArray("line one\n") + QString("Gerät ünd öl\n").toUtf8());
    // Counted from the end, the line break, l, the two bytes of ö, the space, d and n make 7
    // bytes. The eighth is the second byte of ü, so it is skipped and 7 bytes come back, not 8.
    const QByteArray tail = AppLogger::getLogFilesContentWithMaxSize(8, &accents.files);
    EXPECT_EQ(tail, QString("nd öl\n").toUtf8()) << "the cut fell inside the ü";
    EXPECT_EQ(AppLogger::getLogFilesStringWithMaxSize(8, &accents.files), "nd öl\n");
    // Four bytes begin exactly at ö and are kept whole; three begin at its second byte, so the
    // next case loses the letter.
    EXPECT_EQ(AppLogger::getLogFilesStringWithMaxSize(4, &accents.files), "öl\n");
    EXPECT_EQ(AppLogger::getLogFilesStringWithMaxSize(3, &accents.files), "l\n");

    // Nothing to gather: empty bytes and text.
    log::LogFileManager none(folder.dir.filePath("missing"));
    EXPECT_TRUE(AppLogger::getLogFilesContentWithMaxSize(0, &none).isEmpty());
    EXPECT_TRUE(AppLogger::getLogFilesStringWithMaxSize(100, &none).isEmpty());
    EXPECT_TRUE(AppLogger::getLogFilesContentLaterThanDate(now.addDays(-9), &none).isEmpty());
    // The header is there even when no log file is.
    EXPECT_EQ(AppLogger::getRecentLogFilesDataCompressed(false, &none), AppLogger::logHeader());
}

TEST(AppLoggerCollectionTest, RecentLogsStopAtTheFirstFileMadeBeforeTheCutOff)
{
    LogFolder folder;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    folder.add(now.addDays(-5), "five days\n");
    folder.add(now.addDays(-3), "three days\n");
    // 30 hours lie inside the 48 hours of the recent logs, while three days, 72 hours, lie
    // outside. The same folder thus gives three files for the four-day cut-off and two for the
    // recent logs.
    folder.add(now.addSecs(-30 * 3600), "thirty hours\n");
    folder.add(now.addSecs(-60), "a minute\n");

    EXPECT_EQ(AppLogger::getLogFilesStringLaterThanDate(now.addDays(-4), &folder.files),
              "three days\nthirty hours\na minute\n");
    // The recent logs: the last 48 hours, after the header with the version and system report.
    const QByteArray header = AppLogger::logHeader();
    ASSERT_TRUE(header.startsWith("3.11.3891 ")) << header.toStdString();
    EXPECT_EQ(AppLogger::getRecentLogFilesDataCompressed(false, &folder.files), header + "thirty hours\na minute\n");
    // The header is packed together with the log text, so unpacking gives the same bytes as the
    // call without compression.
    EXPECT_EQ(gunzip(AppLogger::getRecentLogFilesDataCompressed(true, &folder.files)),
              header + "thirty hours\na minute\n");
    EXPECT_EQ(gunzip(AppLogger::getCompressedLogFilesContentLaterThanDate(now.addDays(-4), &folder.files)),
              "three days\nthirty hours\na minute\n");
}

TEST(AppLoggerCollectionTest, HeaderKeepsItsCharactersAndTheDefaultSizeFollowsReachability)
{
    // A report passed in takes the place of the system's own. The version goes in front, a line
    // break behind, and the accents must come out as UTF-8.
    const QByteArray header = AppLogger::logHeader(QStringLiteral("Système: Zoë's laptop"));
    EXPECT_EQ(header, QString("3.11.3891 Système: Zoë's laptop\n").toUtf8());

    LogFolder folder;
    // 1 MB and 8 bytes: more than the 655360 allowed without a network, less than the 31457280
    // allowed with one. The same file is cut in the first half of the test and whole in the
    // second.
    QByteArray content(1024 * 1024, 'x');
    content.append("the end\n");
    folder.add(QDateTime::currentDateTimeUtc(), content);
    NetworkReachability& reachability = NetworkReachability::shared();
    // Monitoring stops first so that a real report from the system does not replace the status set
    // by hand below.
    reachability.stopMonitoring();
    const int before = reachability.status();

    reachability.setStatus(NetworkReachability::StatusNotReachable);
    // 640 KB for the log and 64 KB for the crash log without a network; with one, 30 MB and 3 MB.
    EXPECT_EQ(AppLogger::logFileSize(), 655360);
    EXPECT_EQ(AppLogger::crashLogFileSize(), 65536);
    const QByteArray small = gunzip(AppLogger::getLogFilesContentWithDefaultSize(&folder.files));
    // The header counts towards the limit: the log's tail gets only what the header leaves of the
    // 655360 bytes.
    ASSERT_EQ(small.size(), 655360);
    EXPECT_TRUE(small.startsWith(AppLogger::logHeader()));
    EXPECT_TRUE(small.endsWith("xxthe end\n"));
    EXPECT_EQ(AppLogger::getCrashLogFilesStringWithDefaultSize(&folder.files).size(), 65536);

    reachability.setStatus(NetworkReachability::StatusReachable);
    EXPECT_EQ(AppLogger::logFileSize(), 31457280);
    EXPECT_EQ(AppLogger::crashLogFileSize(), 3145728);
    EXPECT_EQ(gunzip(AppLogger::getLogFilesContentWithDefaultSize(&folder.files)), AppLogger::logHeader() + content);
    // The reachability object is shared by the process, so the status found at the start is put
    // back for the tests that follow.
    reachability.setStatus(before);
}

TEST(DataCompressionTest, GzipRoundTripsThroughZlibsOwnInflate)
{
    // Empty input gives empty output, not a gzip member with nothing in it.
    EXPECT_EQ(gzip(QByteArray()), QByteArray());
    const QByteArray abc = gzip("abc");
    // A gzip member has at least a 10-byte header and an 8-byte trailer, and begins with the bytes
    // 1f 8b.
    ASSERT_GE(abc.size(), 18);
    EXPECT_EQ(quint8(abc[0]), 0x1f);
    EXPECT_EQ(quint8(abc[1]), 0x8b);
    EXPECT_EQ(gunzip(abc), "abc");
    // Incompressible input larger than the output buffer's first steps.
    QByteArray noise(200000, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated. Random bytes
    // hardly shrink, so the output comes to about 200000 bytes as well.
    QRandomGenerator generator(21);
    for (char& byte : noise)
        byte = char(generator.bounded(256));
    EXPECT_EQ(gunzip(gzip(noise)), noise);
}

class AppLoggerTimingTest : public AccountRecordTest { };

TEST_F(AppLoggerTimingTest, RequestsAreTimedWithoutTheirQuery)
{
    // The logger and the capture both exist before the first request, so its starting line is
    // caught as well as its finishing one.
    AppLogger timing;
    LogCapture log;
    ASSERT_TRUE(service().addRoute(
        "GET", "/v3/contacts",
        Response::json(QJsonArray{QJsonObject{{"id", 1}, {"full_name", "Ada"}}, QJsonObject{{"id", 2}}})));
    SaveOutcome found;
    std::make_shared<Contact>()->findWithParams({{"code", "sign-in-secret"}, {"page", 2}}, found.success(),
                                                found.failure());
    ASSERT_TRUE(waitUntil([&] { return found.calls() > 0; }));
    ASSERT_EQ(found.successes, 1);
    EXPECT_EQ(service().requests().last().query.value("code"), "sign-in-secret") << "the request itself keeps it";

    const QString url = service().baseUrl().toString() + "/v3/contacts";
    // One line when the request starts and one when it ends. The quote mark directly after the
    // path shows that no query was printed.
    EXPECT_EQ(log.count(log::Level::Info, ("GET '" + url + "'").toStdString()), 2) << log.text();
    const QRegularExpression finished(
        "^GET '" + QRegularExpression::escape(url)
        + "' \\(200 OK / 2 objects\\) \\[request=\\d+\\.\\d{4}s mapping=\\d+\\.\\d{4}s total=\\d+\\.\\d{4}s\\]$");
    const QStringList lines = QString::fromStdString(log.text()).split('\n');
    // Only the finishing line carries the status, the number of objects and the three times, so
    // the strict pattern fits one of the two lines.
    EXPECT_EQ(lines.filter(finished).size(), 1) << log.text();
    EXPECT_EQ(log.count("sign-in-secret"), 0) << log.text();

    // A refusal is an error line with the status and its reason; the query stays out of it too.
    ASSERT_TRUE(service().addRoute("GET", "/v3/contacts", Response::json(QJsonObject{}, 404)));
    SaveOutcome refused;
    std::make_shared<Contact>()->findWithParams({{"code", "sign-in-secret"}}, refused.success(), refused.failure());
    ASSERT_TRUE(waitUntil([&] { return refused.calls() > 0; }));
    EXPECT_EQ(log.count(log::Level::Error, ("GET '" + url + "' (404 Not Found / 0 objects) [request=").toStdString()),
              1)
        << log.text();
    EXPECT_EQ(log.count("sign-in-secret"), 0) << log.text();

    // A connection that goes mid-answer fails on the network: its error, with the URL shown
    // without its query wherever the error repeats it.
    ASSERT_TRUE(service().addRoute("GET", "/v3/contacts", Response::dropped()));
    SaveOutcome dropped;
    std::make_shared<Contact>()->findWithParams({{"code", "sign-in-secret"}}, 0, dropped.success(), dropped.failure());
    ASSERT_TRUE(waitUntil([&] { return dropped.calls() > 0; }));
    // The capture keeps what came before, so the refusal's line is counted again: one for the 404
    // and one for the dropped connection.
    EXPECT_EQ(log.count(log::Level::Error, "GET '" + url.toStdString() + "' ("), 2) << log.text();
    EXPECT_EQ(log.count(log::Level::Error, "objects) [request="), 2) << log.text();
    // Error -1005 is a lost connection. Its text follows the times, and the 404's line carries no
    // such text.
    EXPECT_EQ(log.count(log::Level::Error, "]: NSURLErrorDomain error -1005"), 1) << log.text();
    EXPECT_EQ(log.count("sign-in-secret"), 0) << log.text();
}

TEST(AppLoggerSharedTest, TheSharedLogWritesFormattedLinesToPrivateFilesInTheStateFolder)
{
    AppLogger::init();
    // The number and the text are looked for again below, to show that the arguments were
    // formatted and the line reached the file.
    KLOG_INFO("shared log check %d", 7);
    const QString folder = qEnvironmentVariable("XDG_STATE_HOME") + "/Kivo/Logs";
    ASSERT_EQ(log::LogFileManager::defaultLogsDirectory(), folder);
    const QString recent = QString::fromUtf8(AppLogger::getRecentLogFilesDataCompressed(false));
    EXPECT_TRUE(recent.startsWith(QString::fromUtf8(AppLogger::logHeader()))) << recent.toStdString();
    // The pattern starts with a line break, so the version line has to follow another complete
    // line, here at least the header.
    const QRegularExpression line("\\n\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d{4} \\[INFO\\] "
                                  "\\(\\d+\\): Kivo Version 3\\.11\\.3891\\n");
    EXPECT_TRUE(recent.contains(line)) << recent.toStdString();
    // The line must name the thread that logged it, whichever thread writes the file.
    EXPECT_TRUE(recent.contains("[INFO] (" + QString::number(log::currentThreadNumber()) + "): shared log check 7\n"));

    const std::vector<log::LogFileInfo> files =
        AppLogger::sharedInstance()->fileLogger()->logFileManager()->sortedLogFileInfos();
    ASSERT_FALSE(files.empty());
    // Logs can hold personal details, so the folder and its files are open to their owner only.
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(files.front().filePath), 0600);
}

} // namespace app_logger_test
} // namespace kivo::test
