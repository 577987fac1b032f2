// Attachments and downloads against the fake REST service: the upload helpers and an upload as the
// service receives it, the downloader's resumption of its own partial file only (206 appended, 200
// replacing) and new names beside the user's files, answers that do not fit the file (ranges,
// lengths, endless bodies, error pages), redirects, the whole-download bound, the flush cadence and
// an unannounced length, cancelling with and without removal, hostile file names, links and
// foreign hosts, and reading a whole attachment with its checks.

#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Conversations/Attachment.h"
#include "common/Models/Conversations/Downloader.h"
#include "common/Models/Conversations/TextConversation.h"
#include "tests/common/Models/Conversations/TextConversationTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <set>

namespace kivo::test {
namespace attachment_download_test {

// Runs real downloads and uploads against a fake REST service and checks three things: what the
// callbacks or delegate reported, which requests arrived, and which bytes lie on disk. A test adds
// a route, builds a downloader into a temporary folder, plants a partial file where it needs one,
// starts it and waits on the shared Report. Routes must exist before start, and planted files too,
// since the partial file's size decides the range asked for. Time limits are tested by moving a
// test clock forward. Reading a missing file gives empty bytes, so tests check existence
// separately where the difference matters.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever the file held. It returns nothing because gtest's ASSERT macros need a void
// function.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// What one download reported through its callbacks and its delegate.
struct Report : DownloaderDelegate {
    // Filled by either route, the progress callback or the delegate, with one entry for each
    // report in order of arrival.
    std::vector<quint64> received;
    std::vector<quint64> expected;
    std::vector<qint64> onDisk; // the file's size at each progress report
    std::optional<Error> error;
    bool completed = false;
    QString completedPath;
    int delegateFailures = 0;
    QString path; // the partial file, whose size each progress report notes

    void didReceiveDataLength(Downloader&, quint64 receivedLength, quint64 totalLength) override
    {
        received.push_back(receivedLength);
        expected.push_back(totalLength);
        // QFileInfo gives 0 for a file that does not exist, so a report made before the first
        // write or after the partial file has been moved adds 0.
        onDisk.push_back(QFileInfo(path).size());
    }
    // Failures through the delegate are counted but do not set error. A test that uses the
    // delegate must therefore wait on the downloader itself and not on done().
    void didFailedWithError(Downloader&, const Error&) override { ++delegateFailures; }
    // A completion callback with success false leaves completed false, so such a download counts
    // as done once the error callback has run.
    bool done() const { return completed || error.has_value(); }
};

class DownloaderTest : public ConversationServiceTest {
protected:
    QUrl fileUrl(const QString& path) const { return QUrl(settings->relayBaseURL() + path); }
    // A download of `path` into the folder that reports through its callbacks.
    std::shared_ptr<Downloader> downloader(const QString& path, const std::shared_ptr<Report>& report)
    {
        // The three callbacks share ownership of the report, so it stays alive as long as the
        // downloader can still call them. The partial file's path is read afterwards because the
        // downloader chooses that name itself.
        auto made = Downloader::initWithURL(
            fileUrl(path), folder.path(),
            [report](float received, float expected) {
                report->received.push_back(quint64(received));
                report->expected.push_back(quint64(expected));
            },
            [report](const Error& error) { report->error = error; },
            [report](bool success, const QString& where) {
                report->completed = success;
                report->completedPath = where;
            });
        report->path = made->partialFilePath();
        return made;
    }
    // A request without a Range header adds an empty string. The list therefore shows how many
    // requests were made as well as what each asked for: {"bytes=10-", ""} means one resumed
    // attempt, then one for the whole file.
    QStringList rangesAsked(const QString& path)
    {
        QStringList ranges;
        for (const FakeRestService::Request& request : requestsTo("GET", path))
            ranges << request.header("Range");
        return ranges;
    }

    // QTemporaryDir deletes the folder and its content when the fixture goes away, so no test sees
    // another's files.
    QTemporaryDir folder;
};

TEST_F(DownloaderTest, OnlyItsOwnPartialFileIsContinuedAndAFileThereGetsANewName)
{
    ASSERT_TRUE(folder.isValid());
    // This download's partial file is continued with a range, and becomes the file once whole.
    auto report = std::make_shared<Report>();
    Response rest = Response::text("ABCDE", 206);
    // The range counts from 0 and includes both ends: 10-14 is five bytes, matching "ABCDE", and
    // 15 is the size of the whole file.
    rest.headers.insert("Content-Range", "bytes 10-14/15");
    ASSERT_TRUE(service().addRoute("GET", "/files/report.txt", rest));
    const auto resumed = downloader("/files/report.txt", report);
    EXPECT_NE(resumed->partialFilePath(), resumed->filePath());
    // Ten bytes are on disk, offsets 0 to 9, so the first one missing is at 10 and the request
    // must ask for "bytes=10-".
    writeAll(resumed->partialFilePath(), "0123456789");
    resumed->start();
    EXPECT_TRUE(resumed->isExecuting());
    ASSERT_TRUE(waitUntil([&] { return report->done(); }));
    EXPECT_TRUE(report->completed);
    EXPECT_EQ(report->completedPath, QDir(folder.path()).filePath("report.txt"));
    EXPECT_EQ(readAll(resumed->filePath()), "0123456789ABCDE");
    // The partial file is gone once the whole one has its final name. A leftover would be taken up
    // again by the next download of this address.
    EXPECT_FALSE(QFileInfo::exists(resumed->partialFilePath()));
    EXPECT_TRUE(resumed->isFinished());
    EXPECT_EQ(rangesAsked("/files/report.txt"), QStringList{"bytes=10-"});

    // A file of the user's at the target is neither continued nor replaced: the download takes the
    // next free name, without a range.
    ASSERT_TRUE(service().addRoute("GET", "/files/notes.txt", Response::text("fresh notes", 200)));
    const QString notes = QDir(folder.path()).filePath("notes.txt");
    writeAll(notes, "the user's own notes");
    writeAll(QDir(folder.path()).filePath("notes (1).txt"), "older copy");
    // The first pass finds notes.txt and "notes (1).txt" taken and uses 2. Its result then
    // occupies that name, so the second pass moves on to 3.
    for (const char* expected : {"notes (2).txt", "notes (3).txt"}) {
        report = std::make_shared<Report>();
        const auto again = downloader("/files/notes.txt", report);
        again->start();
        ASSERT_TRUE(waitUntil([&] { return report->done(); }));
        EXPECT_TRUE(report->completed);
        EXPECT_EQ(report->completedPath, QDir(folder.path()).filePath(expected));
        EXPECT_EQ(again->filePath(), report->completedPath);
        EXPECT_EQ(readAll(report->completedPath), "fresh notes");
    }
    EXPECT_EQ(readAll(notes), "the user's own notes");
    EXPECT_EQ(readAll(QDir(folder.path()).filePath("notes (1).txt")), "older copy");
    EXPECT_EQ(rangesAsked("/files/notes.txt"), (QStringList{"", ""}));

    // The partial file of another address with the same name is not this download's.
    report = std::make_shared<Report>();
    ASSERT_TRUE(service().addRoute("GET", "/other/report.txt", Response::text("another report", 200)));
    const auto other = downloader("/other/report.txt", report);
    // Both addresses end in report.txt, but the partial file's name depends on the address as
    // well. Without that, the second download would continue the first one's bytes and mix two
    // files.
    EXPECT_NE(other->partialFilePath(), resumed->partialFilePath());
    // The first download's partial file went away when it finished, so it is planted again. It
    // must come through the other download unchanged.
    writeAll(resumed->partialFilePath(), "0123456789");
    other->start();
    ASSERT_TRUE(waitUntil([&] { return report->done(); }));
    EXPECT_EQ(readAll(report->completedPath), "another report");
    EXPECT_EQ(rangesAsked("/other/report.txt"), QStringList{""});
    EXPECT_EQ(readAll(resumed->partialFilePath()), "0123456789");

    // The server sends the whole file instead of the rest: it replaces the partial one.
    report = std::make_shared<Report>();
    ASSERT_TRUE(service().addRoute("GET", "/files/whole.txt", Response::text("the whole file", 200)));
    const auto restarted = downloader("/files/whole.txt", report);
    // "stale part" is ten bytes long, hence the range from 10. The 200 answer carries the file
    // from its start, so appending it would leave the stale bytes in front.
    writeAll(restarted->partialFilePath(), "stale part");
    restarted->start();
    ASSERT_TRUE(waitUntil([&] { return report->done(); }));
    EXPECT_TRUE(report->completed);
    EXPECT_EQ(readAll(restarted->filePath()), "the whole file");
    EXPECT_EQ(rangesAsked("/files/whole.txt"), QStringList{"bytes=10-"});
}

TEST_F(DownloaderTest, AnAnswerThatDoesNotFitTheFileNeverEndsAsSuccess)
{
    // Builds a 206 answer whose Content-Range can disagree with its body. Dropping the length
    // matters for the case of 25 bytes sent for a five-byte range: the excess then shows up only
    // while the body arrives, and the ten bytes already on disk must stay as they were.
    const auto ranged = [](const QByteArray& body, const char* contentRange, bool announced = true) {
        Response answer = Response::text(body, 206);
        answer.headers.insert("Content-Range", contentRange);
        answer.noContentLength = !announced;
        return answer;
    };
    // Builds a body that goes on without end, sent in chunks the size of the piece. With an
    // announced length the download can be refused from the headers. Without one it has to stop by
    // counting: past the record's 1000 bytes in one case, and at a limit of the downloader's own
    // when no size is known.
    const auto endless = [](const QByteArray& piece, const char* announcedLength) {
        Response answer = Response::text(piece, 200);
        answer.endless = true;
        answer.chunkBytes = int(piece.size());
        if (announcedLength)
            answer.headers.insert("Content-Length", announcedLength);
        else
            answer.noContentLength = true;
        return answer;
    };
    // Five bytes with no announced length look complete when the connection ends. The record's
    // size of 10 is what shows that half is missing, and the five bytes are kept for a later
    // attempt.
    Response unannounced = Response::text("short", 200);
    unannounced.noContentLength = true;
    const QByteArray part = "0123456789";
    // One row is one download: what lies on disk before, the answers in order, and what must
    // remain. A range that fits but stops early, 10-12 of 15, fails yet keeps its 13 bytes, since
    // they are a correct start. A range starting at 0 instead of 10 cannot be appended, so the
    // file is asked for again whole. The announcement of 1125899906842624 bytes, 2 to the power of
    // 50, counts on the test machine having less free space than that.
    const struct Case {
        const char* name;
        QByteArray partial; // this download's partial file before it starts
        std::optional<qint64> recordSize;
        QList<Response> answers;
        QStringList ranges;      // the ranges asked, in order
        QByteArray file;         // the finished file; empty when the download fails
        QByteArray partialAfter; // what is left of the partial file after a failure
    } cases[] = {
        {"a range that starts elsewhere is asked again whole",
         part,
         {},
         {ranged("abcdefghijklmnopqrstuvwxy", "bytes 0-24/25"), Response::text("0123456789ABCDE", 200)},
         {"bytes=10-", ""},
         "0123456789ABCDE",
         ""},
        {"a range whose length differs from its body",
         part,
         {},
         {ranged("ABC", "bytes 10-14/15")},
         {"bytes=10-", ""},
         "",
         part},
        {"a body longer than its range",
         part,
         {},
         {ranged("ABCDEFGHIJKLMNOPQRSTUVWXY", "bytes 10-14/15", false)},
         {"bytes=10-"},
         "",
         part},
        {"a range that ends before the whole file is kept for later",
         part,
         {},
         {ranged("ABC", "bytes 10-12/15")},
         {"bytes=10-"},
         "",
         "0123456789ABC"},
        {"a whole size other than the record's",
         part,
         20,
         {ranged("ABCDE", "bytes 10-14/15")},
         {"bytes=10-", ""},
         "",
         part},
        {"a range that cannot be served is asked again whole",
         part,
         {},
         {Response::text("", 416), Response::text("whole", 200)},
         {"bytes=10-", ""},
         "whole",
         ""},
        {"a range nobody asked for", "", {}, {ranged("ABCDE", "bytes 0-4/5")}, {""}, "", ""},
        {"an error page", "", {}, {Response::text("<html>no such file</html>", 404)}, {""}, "", ""},
        {"an announcement beyond the record", "", 5, {endless("x", "1099511627776")}, {""}, "", ""},
        {"an announcement beyond the free space", "", {}, {endless("x", "1125899906842624")}, {""}, "", ""},
        {"an endless body beyond the record", "", 1000, {endless(QByteArray(100, 'e'), nullptr)}, {""}, "", ""},
        {"an endless body with no size known", "", {}, {endless(QByteArray(65536, 'e'), nullptr)}, {""}, "", ""},
        {"a body shorter than the record", "", 10, {unannounced}, {""}, "", "short"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A path of its own for each case keeps the recorded ranges and the files on disk apart.
        const QString path = QStringLiteral("/files/case%1.bin").arg(++index);
        ASSERT_TRUE(service().addRoute("GET", path, c.answers));
        auto report = std::make_shared<Report>();
        const auto download = downloader(path, report);
        // The size from the record is optional. Without it the downloader has just the answer's
        // own headers to judge by.
        if (c.recordSize)
            download->setExpectedFileSize(*c.recordSize);
        if (!c.partial.isEmpty())
            writeAll(download->partialFilePath(), c.partial);
        download->start();
        // The wait is generous because an endless body with no known size has to reach the
        // downloader's limit before it fails.
        ASSERT_TRUE(waitUntil([&] { return report->done(); }, 60s));
        EXPECT_TRUE(download->isFinished());
        EXPECT_EQ(rangesAsked(path), c.ranges);
        // An empty expected file marks a case that must fail, so exactly one of completed and
        // error may be set.
        EXPECT_EQ(report->completed, !c.file.isEmpty());
        EXPECT_EQ(report->error.has_value(), c.file.isEmpty());
        // For a failed case this reads a missing file and compares empty with empty: nothing may
        // appear under the final name.
        EXPECT_EQ(readAll(download->filePath()), c.file);
        EXPECT_EQ(QFileInfo::exists(download->partialFilePath()), !c.partialAfter.isEmpty()) << "no empty file is left";
        EXPECT_EQ(readAll(download->partialFilePath()), c.partialAfter);
    }
}

TEST_F(DownloaderTest, RedirectsOnTheSameOriginAreFollowedAndNoOthers)
{
    Response moved = Response::text("", 302);
    moved.headers.insert("Location", "/files/b.txt");
    ASSERT_TRUE(service().addRoute("GET", "/files/a.txt", moved));
    ASSERT_TRUE(service().addRoute("GET", "/files/b.txt", Response::text("bee", 200)));
    auto report = std::make_shared<Report>();
    const auto followed = downloader("/files/a.txt", report);
    followed->start();
    ASSERT_TRUE(waitUntil([&] { return report->done(); }));
    EXPECT_TRUE(report->completed) << (report->error ? report->error->localizedDescription().toStdString() : "");
    EXPECT_EQ(readAll(followed->filePath()), "bee");

    // Another origin (the same service under another name) and a loop are not followed.
    Response away = Response::text("", 302);
    // The port and the service are the same, but the host name differs from the one in the base
    // address, which is enough to make another origin. The route exists to show that the refusal
    // comes from the downloader.
    away.headers.insert("Location", QStringLiteral("http://localhost:%1/files/away.txt").arg(service().port()));
    ASSERT_TRUE(service().addRoute("GET", "/files/c.txt", away));
    Response loop = Response::text("", 307);
    // The address redirects to itself, so following it would never end. The check on the request
    // count allows up to ten before the downloader must give up.
    loop.headers.insert("Location", "/files/loop.txt");
    ASSERT_TRUE(service().addRoute("GET", "/files/loop.txt", loop));
    for (const char* path : {"/files/c.txt", "/files/loop.txt"}) {
        SCOPED_TRACE(path);
        report = std::make_shared<Report>();
        const auto refused = downloader(path, report);
        refused->start();
        ASSERT_TRUE(waitUntil([&] { return report->done(); }));
        EXPECT_TRUE(report->error.has_value());
        // A refused redirect must leave neither a finished file nor an empty partial one behind.
        EXPECT_FALSE(QFileInfo::exists(refused->filePath()));
        EXPECT_FALSE(QFileInfo::exists(refused->partialFilePath()));
    }
    // An error alone could also come after the request was made. The empty list proves the other
    // origin was never asked.
    EXPECT_TRUE(requestsTo("GET", "/files/away.txt").isEmpty());
    EXPECT_LE(requestsTo("GET", "/files/loop.txt").size(), 10);
}

TEST_F(DownloaderTest, ATrickleEndsAtTheWholeDownloadBound)
{
    // One byte every two seconds would take 1000 bytes over half an hour. Data keeps arriving, so
    // a limit on silence between reads would not end this download; the bound on the whole one
    // does.
    Response trickle = Response::text(QByteArray(1000, 't'), 200);
    trickle.chunkBytes = 1;
    trickle.chunkDelayMs = 2000;
    ASSERT_TRUE(service().addRoute("GET", "/files/trickle.bin", trickle));
    auto report = std::make_shared<Report>();
    const auto download = downloader("/files/trickle.bin", report);
    // The bound depends on the size, so the downloader gets the same 1000 that the test passes to
    // wholeDownloadBound.
    download->setExpectedFileSize(1000);
    download->start();
    // Waiting for the first bytes makes sure the download is under way before the clock moves.
    ASSERT_TRUE(waitUntil([&] { return !report->received.empty(); }));
    const auto bound = Downloader::wholeDownloadBound(1000);
    // Stops one second short of the bound, where the download must still run. The next step of two
    // seconds lands one second past it.
    clock->advance(bound - 1s);
    spinFor(100ms);
    EXPECT_FALSE(report->done()) << "still within its bound";
    clock->advance(2s);
    ASSERT_TRUE(waitUntil([&] { return report->done(); }));
    ASSERT_TRUE(report->error.has_value());
    EXPECT_EQ(report->error->code(), URLErrorTimedOut);
    EXPECT_FALSE(QFileInfo::exists(download->filePath()));
}

TEST_F(DownloaderTest, WritesPastOneMebibyteAndAnUnannouncedLengthIsTheLargestValue)
{
    // The body is 3145628 bytes, 100 short of three mebibytes, so it is not a whole number of 64
    // KiB chunks and the last write is an odd remainder.
    const QByteArray body = QByteArray(3 * 1024 * 1024 - 100, 'k');
    Response big = Response::text(body, 200);
    big.noContentLength = true;
    big.chunkBytes = 64 * 1024;
    // Past the buffer's threshold the body waits until all of it has arrived, so the file must
    // have grown before the end however the network layer cuts the stream into reads.
    const quint64 firstPart = Downloader::kFlushThreshold * 3 / 2;
    big.holdAfterBytes = int(firstPart);
    ASSERT_TRUE(service().addRoute("GET", "/files/big.bin", big));
    auto report = std::make_shared<Report>();
    // The delegate form is used here for its exact 64-bit lengths and the file sizes it notes. The
    // partial file's path has to be set before start, or the first reports would measure nothing.
    const auto download = Downloader::initWithURL(fileUrl("/files/big.bin"), folder.path(), report);
    report->path = download->partialFilePath();
    download->start();
    ASSERT_TRUE(waitUntil([&] { return !report->received.empty() && report->received.back() >= firstPart; }, 30s));
    EXPECT_EQ(report->received.back(), firstPart);
    // Exactly one answer was being held. Any other count would mean the request was repeated or
    // had already ended.
    ASSERT_EQ(service().release("GET", "/files/big.bin"), 1);
    // The delegate never sets completed or error in the report, so the end is read from the
    // downloader.
    ASSERT_TRUE(waitUntil([&] { return !download->isExecuting(); }, 30s));
    ASSERT_FALSE(report->received.empty());
    EXPECT_EQ(report->received.back(), quint64(body.size()));
    EXPECT_EQ(report->expected.front(), Downloader::kUnknownLength);
    EXPECT_EQ(QFileInfo(download->filePath()).size(), body.size());
    // On disk it grew while data came, before the end, each time by more than the buffer holds.
    std::set<qint64> sizes(report->onDisk.begin(), report->onDisk.end());
    // Zero belongs to reports before the first write, and the full size to the last flush, which
    // may be smaller than the threshold. What remains are the sizes seen in mid-download, sorted
    // and without repeats by the set.
    sizes.erase(0);
    sizes.erase(body.size());
    ASSERT_FALSE(sizes.empty());
    qint64 previous = 0;
    for (const qint64 size : sizes) {
        // Each step is compared with the size before it, starting at 0, so the first flush has to
        // pass the threshold too. Writing on each small read would fail here.
        EXPECT_GT(size - previous, Downloader::kFlushThreshold) << size;
        previous = size;
    }
    EXPECT_EQ(readAll(download->filePath()), body);
}

TEST_F(DownloaderTest, CancellingKeepsOrRemovesThePartialFile)
{
    Response slow = Response::text("late", 200);
    // The answer waits three seconds, which leaves time to cancel while the request is still open.
    slow.delayMs = 3000;
    ASSERT_TRUE(service().addRoute("GET", "/files/slow.txt", slow));
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove);
        auto report = std::make_shared<Report>();
        const auto download = downloader("/files/slow.txt", report);
        writeAll(download->partialFilePath(), "half");
        download->start();
        // Cancelling before the request arrives would test a different state, so the service has
        // to have seen it first.
        ASSERT_TRUE(waitUntil([&] { return !requestsTo("GET", "/files/slow.txt").isEmpty(); }));
        download->cancelDownloadAndRemoveFile(remove);
        EXPECT_TRUE(download->isFinished());
        EXPECT_EQ(QFileInfo::exists(download->partialFilePath()), !remove);
        spinFor(std::chrono::milliseconds(100));
        // Cancelling is neither success nor failure: no callback may report an end, not even
        // shortly afterwards.
        EXPECT_FALSE(report->done());
        // Clears the recorded requests, since the wait in the second pass would otherwise be met
        // at once by the first pass's request. The route has to be added again after it.
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(service().addRoute("GET", "/files/slow.txt", slow));
    }
}

TEST_F(DownloaderTest, HostileNamesLinksAndForeignHostsAreRefused)
{
    // Separators and control characters each become an underscore, and a name with nothing usable
    // left becomes "download". The zero-width joiner in the last name stays, because the emoji is
    // built with it, while the direction controls go. The literal with \x01 is split in two since
    // the "e" of "evil" would otherwise be read as part of the hex escape.
    const struct {
        const char* given;
        const char* safe;
    } names[] = {{"report final.pdf", "report final.pdf"},
                 {"a/b\\c", "a_b_c"},
                 {"\x01"
                  "evil\x7f",
                  "_evil_"},
                 {"", "download"},
                 {"..", "download"},
                 {"../../etc/passwd", "etc_passwd"},
                 {".hidden", "hidden"},
                 // Direction controls that would show "exe.txt" for a program.
                 {"invoice\u202etxt.exe", "invoice_txt.exe"},
                 {"a\u2066b\u2069\u200fc\u061c", "a_b__c_"},
                 {"caf\u00e9 \U0001F469\u200D\U0001F4BB.png", "caf\u00e9 \U0001F469\u200D\U0001F4BB.png"}};
    for (const auto& name : names)
        EXPECT_EQ(Downloader::sanitizedFileName(QString::fromUtf8(name.given)), QString::fromUtf8(name.safe))
            << name.given;

    // A name from the service cannot leave the folder.
    ASSERT_TRUE(service().addRoute("GET", "/files/x", Response::text("data", 200)));
    QTemporaryDir outer;
    const QString inner = QDir(outer.path()).filePath("inner");
    ASSERT_TRUE(QDir().mkpath(inner));
    auto report = std::make_shared<Report>();
    // This form takes the file name from the caller instead of the address. The name climbs one
    // folder up, and the file must still end up directly in inner.
    const auto escaping = Downloader::initWithURL(
        fileUrl("/files/x"), inner, "../escape.txt", nullptr, [report](const Error& e) { report->error = e; },
        [report](bool success, const QString&) { report->completed = success; });
    escaping->start();
    ASSERT_TRUE(waitUntil([&] { return report->done(); }));
    EXPECT_TRUE(report->completed);
    EXPECT_EQ(QFileInfo(escaping->filePath()).absolutePath(), QFileInfo(inner).absoluteFilePath());
    EXPECT_FALSE(QFileInfo::exists(QDir(outer.path()).filePath("escape.txt")));

    // A link planted at the partial file is not followed; one at the target is left alone.
    const QString victim = QDir(outer.path()).filePath("victim.txt");
    writeAll(victim, "precious");
    report = std::make_shared<Report>();
    const auto linked = Downloader::initWithURL(
        fileUrl("/files/x"), inner, "linked.txt", nullptr, [report](const Error& e) { report->error = e; },
        [report](bool success, const QString& where) {
            report->completed = success;
            report->completedPath = where;
        });
    ASSERT_TRUE(QFile::link(victim, linked->partialFilePath()));
    linked->start();
    // There is no wait here: the link is noticed inside start(), so the error has been reported by
    // the time it returns.
    ASSERT_TRUE(report->error.has_value());
    EXPECT_EQ(readAll(victim), "precious");
    // Removing a link takes away the link and leaves the file it points to.
    ASSERT_TRUE(QFile::remove(linked->partialFilePath()));
    ASSERT_TRUE(QFile::link(victim, linked->filePath()));
    // The old error would make done() true at once, and the wait below would pass before the
    // second start had finished.
    report->error.reset();
    linked->start();
    ASSERT_TRUE(waitUntil([&] { return report->done(); }));
    EXPECT_TRUE(report->completed);
    // The link occupies "linked.txt", so it is treated like a file already there and the download
    // takes the next free name.
    EXPECT_EQ(report->completedPath, QDir(inner).filePath("linked (1).txt"));
    EXPECT_EQ(readAll(victim), "precious");

    // Only the service's own origin: another host, or user information that moves the host.
    const qsizetype asked = service().requests().size();
    // In the second address the text before the "@" turns into user information and the host is
    // what follows it, although the string begins with the service's own base address. A
    // comparison of leading text would let it through. The third has no web host at all.
    for (const QString& url : {QStringLiteral("http://example.invalid/files/x"),
                               settings->relayBaseURL() + QStringLiteral("@example.invalid/files/x"),
                               QStringLiteral("file:///etc/passwd")}) {
        std::optional<Error> refused;
        const auto foreign = Downloader::initWithURL(
            QUrl(url), inner, "foreign.txt", nullptr, [&refused](const Error& e) { refused = e; }, nullptr);
        foreign->start();
        ASSERT_TRUE(refused.has_value()) << url.toStdString();
        // No request is made, so this 404 is set by the downloader itself and does not come from
        // an answer.
        EXPECT_EQ(refused->code(), 404);
        EXPECT_TRUE(refused->localizedDescription().startsWith("Invalid url provided to download:"));
        EXPECT_TRUE(foreign->isFinished());
    }
    EXPECT_EQ(service().requests().size(), asked);
}

TEST_F(DownloaderTest, AnAttachmentReadsItsWholeFileOnlyFromTheService)
{
    const auto attachment = std::make_shared<Attachment>();
    attachment->setUrl("/attachments/9/notes.txt");
    // The record holds a path, and the service's base address is put in front of it.
    EXPECT_EQ(attachment->attachmentURL(), QUrl(settings->relayBaseURL() + "/attachments/9/notes.txt"));
    ASSERT_TRUE(service().addRoute("GET", "/attachments/9/notes.txt", Response::text("notes", 200)));
    std::shared_ptr<Attachment> loaded;
    std::optional<Error> failed;
    const auto success = [&loaded](const std::shared_ptr<Attachment>& a) { loaded = a; };
    const auto failure = [&failed](const Error& e) { failed = e; };
    attachment->downloadFileDataWithSuccess(success, failure);
    ASSERT_TRUE(waitUntil([&] { return loaded || failed; }));
    // Success hands back the same object and not a copy, so the bytes are found in the attachment
    // the caller already holds.
    ASSERT_EQ(loaded, attachment);
    EXPECT_EQ(attachment->fileData(), "notes");

    // An error page is a failure and changes nothing.
    attachment->setUrl("/attachments/10/gone.txt");
    ASSERT_TRUE(service().addRoute("GET", "/attachments/10/gone.txt", Response::text("<html>gone</html>", 404)));
    loaded = nullptr;
    attachment->downloadFileDataWithSuccess(success, failure);
    ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }));
    EXPECT_EQ(failed->code(), 404);
    // The error page had a body too. Keeping the earlier "notes" shows that the bytes are replaced
    // on success and not as they arrive.
    EXPECT_EQ(attachment->fileData(), "notes");

    // A path that moves the host is refused without a request.
    failed.reset();
    const qsizetype asked = service().requests().size();
    attachment->setUrl("@example.invalid/x");
    attachment->downloadFileDataWithSuccess(success, failure);
    // Checked without waiting, because the refusal comes before any request and the failure
    // callback runs within the call.
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(service().requests().size(), asked);

    // A service that does not answer: the time-out ends it.
    failed.reset();
    Response silent = Response::text("late", 200);
    silent.delayMs = 4000;
    ASSERT_TRUE(service().addRoute("GET", "/attachments/11/slow.txt", silent));
    attachment->setUrl("/attachments/11/slow.txt");
    attachment->downloadFileDataWithSuccess(success, failure);
    // The request has to be open before the clock moves. The clock then jumps 61 seconds, while
    // the answer is still held back for four real seconds, so the time-out comes first.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/attachments/11/slow.txt").size() == 1; }));
    clock->advance(std::chrono::seconds(61));
    ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }));
    EXPECT_EQ(failed->code(), URLErrorTimedOut);
}

TEST_F(DownloaderTest, TheUploadHelpersAndAnUploadAsTheServiceReceivesIt)
{
    const auto attachment = std::make_shared<Attachment>();
    // The limit itself is still accepted, and one byte more is refused. The upper-case extension
    // shows that case does not matter when the type is chosen.
    EXPECT_TRUE(attachment->setUploadAttachmentWithfileData(QByteArray(Attachment::maximumAttachmentSize(), 'a'),
                                                            "big.png", "PNG"));
    EXPECT_EQ(attachment->contentType(), "image/png");
    EXPECT_FALSE(attachment->setUploadAttachmentWithfileData(QByteArray(Attachment::maximumAttachmentSize() + 1, 'b'),
                                                             "bigger.gif", "gif"));
    EXPECT_EQ(attachment->fileName(), "big.png") << "a refused file changes nothing";
    EXPECT_EQ(attachment->contentType(), "image/png");
    EXPECT_EQ(attachment->fileData().size(), Attachment::maximumAttachmentSize());
    // An extension not in the list falls back to the general binary type. That includes "tif",
    // although "tiff" is known.
    const struct {
        const char* extension;
        const char* type;
    } types[] = {{"JPG", "image/jpeg"},
                 {"jpe", "image/jpeg"},
                 {"jpeg", "image/jpeg"},
                 {"GIF", "image/gif"},
                 {"bmp", "image/bmp"},
                 {"tiff", "image/tiff"},
                 {"tif", "application/octet-stream"},
                 {"pdf", "application/octet-stream"}};
    for (const auto& each : types) {
        attachment->setContentTypeWithFileExtension(QString::fromLatin1(each.extension));
        EXPECT_EQ(attachment->contentType(), QString::fromLatin1(each.type)) << each.extension;
    }
    attachment->setSize(2048);
    // Sizes are divided by 1024, so 2048 bytes read as 2.00KB.
    EXPECT_EQ(attachment->attachmentSizeString(), "(2.00KB)");
    QVariantMap info{{NSLocalizedRecoverySuggestionErrorKey, R"({"errors":{"attachment_file_size":[{"code":0}]}})"}};
    // Both errors carry the same body, which names the attachment's file size. The status decides
    // between them: 422 counts as the size error and 413 does not.
    EXPECT_TRUE(DravoModelError(Error(kHTTPErrorDomain, 422, info)).isAttachmentExceedMaximumSizeError());
    EXPECT_FALSE(DravoModelError(Error(kHTTPErrorDomain, 413, info)).isAttachmentExceedMaximumSizeError());

    // A message with a file goes as multipart with the file part under "text_message[attachment]".
    ASSERT_TRUE(service().seedConversations(
        storeSeed(QJsonArray{QJsonObject{{"id", 5}, {"profile_ids", QJsonArray{kMe, 2}}}})));
    const auto conversation = savedConversation(5, {2});
    conversation->setTextMessages(TextConversation::TextMessageList());
    auto photo = std::make_shared<Attachment>();
    // The three leading bytes and "-jpeg" make eight. The length is passed explicitly so that the
    // count the service stores can be compared with it.
    ASSERT_TRUE(photo->setUploadAttachmentWithfileData(QByteArray("\xff\xd8\xff-jpeg", 8), "photo.JPG", "JPG"));
    conversation->sendMessage(QStringLiteral("look"), photo, AttributedString());
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(settle());
    const FakeRestService::Request sent = requestsTo("POST", "/text_conversations/5/text_messages").value(0);
    QJsonObject filePart;
    QStringList names;
    // Parts are matched by name, so their order in the body does not matter. All names are
    // collected for the failure text.
    for (const QJsonValue& part : sent.parts) {
        names << part.toObject().value("name").toString();
        if (part.toObject().value("name") == "text_message[attachment]")
            filePart = part.toObject();
    }
    EXPECT_TRUE(names.contains("text_message[content]")) << names.join(' ').toStdString();
    EXPECT_EQ(filePart.value("filename"), "photo.JPG");
    EXPECT_EQ(filePart.value("contentType"), "image/jpeg");
    // These bytes are not valid UTF-8, so the comparison uses the Base64 copy of the body and not
    // its text form.
    EXPECT_EQ(QByteArray::fromBase64(filePart.value("bodyBase64").toString().toLatin1()),
              QByteArray("\xff\xd8\xff-jpeg", 8));
    // Looks at what the service kept in the conversation and not just at the request, which shows
    // that the message and its file were accepted.
    const QJsonObject stored =
        service().conversations().value("conversations")[0].toObject().value("messages")[0].toObject();
    EXPECT_EQ(stored.value("attachment").toObject().value("filename"), "photo.JPG");
    EXPECT_EQ(stored.value("attachment").toObject().value("size"), 8);
}

} // namespace attachment_download_test
} // namespace kivo::test
