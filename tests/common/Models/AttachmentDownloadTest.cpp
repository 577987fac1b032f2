// Attachments and downloads against the fake REST service: the upload helpers and an upload as the
// service receives it, the downloader's resumption (206 appended, 200 replacing), error pages never
// written, the flush cadence and an unannounced length, cancelling with and without removal,
// hostile file names, links and foreign hosts, and reading a whole attachment with its checks.

#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Conversations/Attachment.h"
#include "common/Models/Conversations/Downloader.h"
#include "common/Models/Conversations/TextConversation.h"
#include "tests/common/Models/TextConversationTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <set>

namespace kivo::test {
namespace attachment_download_test {

// A missing or unopenable file reads as empty bytes, so a comparison with non-empty content fails
// instead of crashing, but an absent file and an empty one look the same here.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function returning void and leaves this helper alone on failure; the calling
// test goes on. The bytes are flushed when the QFile goes out of scope, so a download started
// after the call finds them on disk.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// What one download reported through its callbacks and its delegate.
struct Report : DownloaderDelegate {
    // These three vectors grow together, one entry per progress report, so equal indexes belong to
    // the same moment.
    std::vector<quint64> received;
    std::vector<quint64> expected;
    std::vector<qint64> onDisk; // the file's size at each progress report
    // Set by the error callback, not by the delegate, which has its own counter below. That keeps
    // the two ways of reporting apart.
    std::optional<Error> error;
    bool completed = false;
    QString completedPath;
    int delegateFailures = 0;
    // Must be filled in once the downloader exists and before it starts, because the size recorded
    // with each progress report is read from this path.
    QString path;

    // A new QFileInfo is made per report, since one that is kept may answer with a cached size and
    // hide the growth of the file.
    void didReceiveDataLength(Downloader&, quint64 receivedLength, quint64 totalLength) override
    {
        received.push_back(receivedLength);
        expected.push_back(totalLength);
        onDisk.push_back(QFileInfo(path).size());
    }
    void didFailedWithError(Downloader&, const Error&) override { ++delegateFailures; }
    // True after a success or an error callback. The delegate methods set neither field, so a test
    // that uses the report purely as a delegate has to wait for something else.
    bool done() const { return completed || error.has_value(); }
};

// Adds a scratch folder and helpers to the conversation fixture, from which the tests take the
// fake service, its settings, the clock and the waiting functions.
class DownloaderTest : public ConversationServiceTest {
protected:
    // Plain concatenation: the path must begin with a slash, or its first characters would run
    // into the host and port of the base URL.
    QUrl fileUrl(const QString& path) const { return QUrl(settings->relayBaseURL() + path); }
    // A download of `path` into the folder that reports through its callbacks.
    std::shared_ptr<Downloader> downloader(const QString& path, const std::shared_ptr<Report>& report)
    {
        // The lambdas hold the report by value, so it lives as long as they do, and a test that
        // later points its own variable at a new Report does not redirect an earlier download. No
        // delegate is passed here, so the progress vectors stay empty.
        auto made = Downloader::initWithURL(
            fileUrl(path), folder.path(), nullptr, [report](const Error& error) { report->error = error; },
            [report](bool success, const QString& where) {
                report->completed = success;
                report->completedPath = where;
            });
        // The target path is known before the start, which lets a test put a partial file there
        // first.
        report->path = made->filePath();
        return made;
    }
    // Gives one entry per GET of the path, in the order of the log. A request without a Range
    // header shows up as an empty string, so "asked without a range" and "not asked" remain
    // distinguishable.
    QStringList rangesAsked(const QString& path)
    {
        QStringList ranges;
        for (const FakeRestService::Request& request : requestsTo("GET", path))
            ranges << request.header("Range");
        return ranges;
    }

    QTemporaryDir folder;
};

TEST_F(DownloaderTest, APartialFileIsContinuedOrReplacedByAWholeAnswer)
{
    ASSERT_TRUE(folder.isValid());
    auto report = std::make_shared<Report>();
    // The partial file written below has ten bytes, at offsets 0 to 9. The answer carries the five
    // at offsets 10 to 14 of a total of 15, so the two join without gap or overlap.
    Response rest = Response::text("ABCDE", 206);
    rest.headers.insert("Content-Range", "bytes 10-14/15");
    ASSERT_TRUE(service().addRoute("GET", "/files/report.txt", rest));
    const auto resumed = downloader("/files/report.txt", report);
    // Has to come before the start: the length of what is on disk decides the range that is asked
    // for.
    writeAll(resumed->filePath(), "0123456789");
    resumed->start();
    // Checked before any waiting, so the state must change inside start() itself.
    EXPECT_TRUE(resumed->isExecuting());
    ASSERT_TRUE(waitUntil([&] { return report->done(); }));
    EXPECT_TRUE(report->completed);
    EXPECT_EQ(report->completedPath, QDir(folder.path()).filePath("report.txt"));
    EXPECT_EQ(readAll(resumed->filePath()), "0123456789ABCDE");
    EXPECT_TRUE(resumed->isFinished());
    // Ten bytes were held, so the open-ended range begins at offset 10, the first byte still
    // missing.
    EXPECT_EQ(rangesAsked("/files/report.txt"), QStringList{"bytes=10-"});

    // The server sends the whole file instead: it replaces the partial one.
    report = std::make_shared<Report>();
    // Status 200 means the body starts at offset 0. Appending it would give "stale partthe whole
    // file", which the comparison below would catch.
    ASSERT_TRUE(service().addRoute("GET", "/files/whole.txt", Response::text("the whole file", 200)));
    const auto restarted = downloader("/files/whole.txt", report);
    writeAll(restarted->filePath(), "stale part");
    restarted->start();
    ASSERT_TRUE(waitUntil([&] { return report->done(); }));
    EXPECT_TRUE(report->completed);
    EXPECT_EQ(readAll(restarted->filePath()), "the whole file");

    // Nothing there yet: no range asked, a new file.
    report = std::make_shared<Report>();
    ASSERT_TRUE(service().addRoute("GET", "/files/new.txt", Response::text("fresh", 200)));
    const auto fresh = downloader("/files/new.txt", report);
    fresh->start();
    ASSERT_TRUE(waitUntil([&] { return report->done(); }));
    EXPECT_EQ(readAll(fresh->filePath()), "fresh");
    // One entry that is empty: exactly one request was made, and it carried no Range.
    EXPECT_EQ(rangesAsked("/files/new.txt"), QStringList{""});
}

TEST_F(DownloaderTest, AnErrorPageIsNeverWrittenAndThePartialFileStays)
{
    for (const int status : {404, 500}) {
        SCOPED_TRACE(status);
        auto report = std::make_shared<Report>();
        // A path per status keeps the route, the request log and the file on disk of one pass
        // apart from those of the other.
        const QString path = QStringLiteral("/files/page%1.bin").arg(status);
        ASSERT_TRUE(service().addRoute("GET", path, Response::text("<html>no such file</html>", status)));
        // This download reports to the delegate and is started last. It is made first because its
        // file name is handed to the second one, so that both aim at the same partial file.
        const auto download = Downloader::initWithURL(fileUrl(path), folder.path(), report);
        report->path = download->filePath();
        std::optional<Error> failed;
        const auto withCallbacks = Downloader::initWithURL(
            fileUrl(path), folder.path(), download->fileName(), nullptr,
            [&failed](const Error& error) { failed = error; },
            [report](bool success, const QString&) { report->completed = success; });
        writeAll(withCallbacks->filePath(), "partial");
        withCallbacks->start();
        // Waiting for the error callback, as the success callback is not expected to report true
        // here.
        ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }));
        // The HTTP status is passed on as the error's code.
        EXPECT_EQ(failed->code(), status);
        EXPECT_FALSE(report->completed);
        EXPECT_TRUE(withCallbacks->isFinished()) << "the failed download is over and its file closed";
        EXPECT_EQ(readAll(withCallbacks->filePath()), "partial");

        // The delegate hears of it too.
        download->start();
        // The count starts at zero and the callback download has no delegate, so reaching one can
        // come from this download alone.
        ASSERT_TRUE(waitUntil([&] { return report->delegateFailures == 1; }));
        EXPECT_EQ(readAll(download->filePath()), "partial");
    }
}

TEST_F(DownloaderTest, WritesPastOneMebibyteAndAnUnannouncedLengthIsTheLargestValue)
{
    // That is 3145628 bytes. Being 100 short of a full 3 MiB, it is no multiple of the 64 KiB
    // chunks, so the last chunk is a short one.
    const QByteArray body = QByteArray(3 * 1024 * 1024 - 100, 'k');
    Response big = Response::text(body, 200);
    // Without a Content-Length the downloader cannot know the total and has to report the
    // unknown-length value instead.
    big.noContentLength = true;
    big.chunkBytes = 64 * 1024;
    // Past the buffer's threshold the body waits until all of it has arrived, so the file must
    // have grown before the end however the network layer cuts the stream into reads.
    const quint64 firstPart = Downloader::kFlushThreshold * 3 / 2;
    // The service stops after one and a half thresholds: enough to force a write to disk, while
    // the rest of the body is still outstanding. For a threshold of 1048576 bytes that is 1572864,
    // exactly 24 chunks.
    big.holdAfterBytes = int(firstPart);
    ASSERT_TRUE(service().addRoute("GET", "/files/big.bin", big));
    auto report = std::make_shared<Report>();
    const auto download = Downloader::initWithURL(fileUrl("/files/big.bin"), folder.path(), report);
    report->path = download->filePath();
    download->start();
    // The vector is tested for being empty first, because back() on an empty vector is undefined.
    ASSERT_TRUE(waitUntil([&] { return !report->received.empty() && report->received.back() >= firstPart; }, 30s));
    // Equality shows that the service really held the rest back, so the growth seen so far
    // happened before the end of the body.
    EXPECT_EQ(report->received.back(), firstPart);
    // One held answer is let go. Any other number would mean that the hold was not in place or
    // that a second request was made.
    ASSERT_EQ(service().release("GET", "/files/big.bin"), 1);
    // The report serves as a delegate here and has no success callback, so done() would not turn
    // true on completion; the download's own state is awaited instead.
    ASSERT_TRUE(waitUntil([&] { return !download->isExecuting(); }, 30s));
    ASSERT_FALSE(report->received.empty());
    EXPECT_EQ(report->received.back(), quint64(body.size()));
    EXPECT_EQ(report->expected.front(), Downloader::kUnknownLength);
    EXPECT_EQ(QFileInfo(download->filePath()).size(), body.size());
    // On disk it grew while data came, before the end, each time by more than the buffer holds.
    std::set<qint64> sizes(report->onDisk.begin(), report->onDisk.end());
    // Zero is the size before the first write, and the full size may be reached by a smaller final
    // write. Neither says anything about the threshold, so both are left out.
    sizes.erase(0);
    sizes.erase(body.size());
    // Without this check the loop below would pass with nothing to compare if the file had been
    // written in one go at the end.
    ASSERT_FALSE(sizes.empty());
    qint64 previous = 0;
    for (const qint64 size : sizes) {
        // The set is sorted and free of duplicates, so neighbours differ by what was written
        // between two observed sizes. The comparison is strict: a step of exactly the threshold
        // fails.
        EXPECT_GT(size - previous, Downloader::kFlushThreshold) << size;
        previous = size;
    }
    EXPECT_EQ(readAll(download->filePath()), body);
}

TEST_F(DownloaderTest, CancellingKeepsOrRemovesThePartialFile)
{
    Response slow = Response::text("late", 200);
    // Three seconds leave ample time to cancel before any byte of the answer arrives.
    slow.delayMs = 3000;
    ASSERT_TRUE(service().addRoute("GET", "/files/slow.txt", slow));
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove);
        auto report = std::make_shared<Report>();
        const auto download = downloader("/files/slow.txt", report);
        writeAll(download->filePath(), "half");
        download->start();
        // The cancel must hit a request already on its way, not one that has yet to be sent.
        ASSERT_TRUE(waitUntil([&] { return !requestsTo("GET", "/files/slow.txt").isEmpty(); }));
        download->cancelDownloadAndRemoveFile(remove);
        // No waiting in between: cancelling has to finish the download, and settle the fate of the
        // file, before it returns.
        EXPECT_TRUE(download->isFinished());
        EXPECT_EQ(QFileInfo::exists(download->filePath()), !remove);
        // Gives the event loop time to deliver a callback that was already queued. Without it the
        // next check could pass merely because nothing had run yet.
        spinFor(std::chrono::milliseconds(100));
        EXPECT_FALSE(report->done());
        // The next pass waits for a request to the same path, and one left over from this pass
        // would end that wait too early. The route is then set up again for it.
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(service().addRoute("GET", "/files/slow.txt", slow));
    }
}

TEST_F(DownloaderTest, HostileNamesLinksAndForeignHostsAreRefused)
{
    const struct {
        // One literal in the table is split after \x01 because a hex escape takes in all hex
        // digits that follow, and the "e" of "evil" is one.
        const char* given;
        const char* safe;
    } names[] = {{"report final.pdf", "report final.pdf"},
                 {"a/b\\c", "a_b_c"},
                 {"\x01" "evil\x7f", "_evil_"},
                 {"", "download"},
                 {"..", "download"},
                 {"../../etc/passwd", "etc_passwd"},
                 {".hidden", "hidden"}};
    for (const auto& name : names)
        EXPECT_EQ(Downloader::sanitizedFileName(QString::fromLatin1(name.given)), QString::fromLatin1(name.safe))
            << name.given;

    // A name from the service cannot leave the folder.
    ASSERT_TRUE(service().addRoute("GET", "/files/x", Response::text("data", 200)));
    // The target is a folder inside this one, so a name that climbs one level would land here,
    // where the test can see it and where it is removed at the end.
    QTemporaryDir outer;
    const QString inner = QDir(outer.path()).filePath("inner");
    ASSERT_TRUE(QDir().mkpath(inner));
    auto report = std::make_shared<Report>();
    const auto escaping = Downloader::initWithURL(
        fileUrl("/files/x"), inner, "../escape.txt", nullptr, [report](const Error& e) { report->error = e; },
        [report](bool success, const QString&) { report->completed = success; });
    escaping->start();
    ASSERT_TRUE(waitUntil([&] { return report->done(); }));
    EXPECT_TRUE(report->completed);
    // Compares the parent folder of the final path, whatever name the file was given.
    EXPECT_EQ(QFileInfo(escaping->filePath()).absolutePath(), QFileInfo(inner).absoluteFilePath());
    EXPECT_FALSE(QFileInfo::exists(QDir(outer.path()).filePath("escape.txt")));

    // A link planted at the target is not followed.
    const QString victim = QDir(outer.path()).filePath("victim.txt");
    writeAll(victim, "precious");
    // The link sits exactly where the download would write. Opening it in the ordinary way would
    // truncate the victim.
    ASSERT_TRUE(QFile::link(victim, QDir(inner).filePath("linked.txt")));
    report = std::make_shared<Report>();
    const auto linked = Downloader::initWithURL(
        fileUrl("/files/x"), inner, "linked.txt", nullptr, [report](const Error& e) { report->error = e; }, nullptr);
    linked->start();
    // There is no wait, so the refusal must be reported from within start().
    ASSERT_TRUE(report->error.has_value());
    EXPECT_EQ(readAll(victim), "precious");

    // Only the service's own origin: another host, or user information that moves the host.
    const qsizetype asked = service().requests().size();
    for (const QString& url : {QStringLiteral("http://example.invalid/files/x"),
                               settings->relayBaseURL() + QStringLiteral("@example.invalid/files/x"),
                               QStringLiteral("file:///etc/passwd")}) {
        std::optional<Error> refused;
        const auto foreign = Downloader::initWithURL(
            QUrl(url), inner, "foreign.txt", nullptr, [&refused](const Error& e) { refused = e; }, nullptr);
        foreign->start();
        ASSERT_TRUE(refused.has_value()) << url.toStdString();
        // The code is set locally; no server has answered with it.
        EXPECT_EQ(refused->code(), 404);
        EXPECT_TRUE(refused->localizedDescription().startsWith("Invalid url provided to download:"));
        EXPECT_TRUE(foreign->isFinished());
    }
    // The log has not grown over the three attempts, so none of them reached the service.
    EXPECT_EQ(service().requests().size(), asked);
}

TEST_F(DownloaderTest, AnAttachmentReadsItsWholeFileOnlyFromTheService)
{
    const auto attachment = std::make_shared<Attachment>();
    attachment->setUrl("/attachments/9/notes.txt");
    EXPECT_EQ(attachment->attachmentURL(), QUrl(settings->relayBaseURL() + "/attachments/9/notes.txt"));
    ASSERT_TRUE(service().addRoute("GET", "/attachments/9/notes.txt", Response::text("notes", 200)));
    std::shared_ptr<Attachment> loaded;
    std::optional<Error> failed;
    // Both lambdas write to the locals above and serve all the downloads of this test, so the
    // outcome of one step has to be cleared before the next wait depends on it.
    const auto success = [&loaded](const std::shared_ptr<Attachment>& a) { loaded = a; };
    const auto failure = [&failed](const Error& e) { failed = e; };
    attachment->downloadFileDataWithSuccess(success, failure);
    ASSERT_TRUE(waitUntil([&] { return loaded || failed; }));
    // The callback hands back the very attachment the call was made on, not a copy.
    ASSERT_EQ(loaded, attachment);
    EXPECT_EQ(attachment->fileData(), "notes");

    // An error page is a failure and changes nothing.
    attachment->setUrl("/attachments/10/gone.txt");
    ASSERT_TRUE(service().addRoute("GET", "/attachments/10/gone.txt", Response::text("<html>gone</html>", 404)));
    loaded = nullptr;
    attachment->downloadFileDataWithSuccess(success, failure);
    ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }));
    EXPECT_EQ(failed->code(), 404);
    // Still the content of the first download, although the URL has changed since.
    EXPECT_EQ(attachment->fileData(), "notes");

    // A path that moves the host is refused without a request.
    failed.reset();
    const qsizetype asked = service().requests().size();
    // Appended to the base URL, this makes the service's address the user information and
    // example.invalid the host.
    attachment->setUrl("@example.invalid/x");
    attachment->downloadFileDataWithSuccess(success, failure);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(service().requests().size(), asked);

    // A service that does not answer: the time-out ends it.
    failed.reset();
    Response silent = Response::text("late", 200);
    silent.delayMs = 4000;
    ASSERT_TRUE(service().addRoute("GET", "/attachments/11/slow.txt", silent));
    attachment->setUrl("/attachments/11/slow.txt");
    attachment->downloadFileDataWithSuccess(success, failure);
    // The request must be under way before the clock moves; a jump made earlier could pass before
    // the time-out has begun to run.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/attachments/11/slow.txt").size() == 1; }));
    // The test clock jumps while the answer is still up to four real seconds away, so the time-out
    // and not the late body ends the download.
    clock->advance(std::chrono::seconds(61));
    ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }));
    EXPECT_EQ(failed->code(), URLErrorTimedOut);
}

TEST_F(DownloaderTest, TheUploadHelpersAndAnUploadAsTheServiceReceivesIt)
{
    const auto attachment = std::make_shared<Attachment>();
    // Exactly the maximum is accepted, and one byte more is refused below, so the limit is
    // inclusive.
    EXPECT_TRUE(attachment->setUploadAttachmentWithfileData(QByteArray(Attachment::maximumAttachmentSize(), 'a'),
                                                            "big.png", "PNG"));
    EXPECT_EQ(attachment->contentType(), "image/png");
    EXPECT_FALSE(attachment->setUploadAttachmentWithfileData(QByteArray(Attachment::maximumAttachmentSize() + 1, 'b'),
                                                             "bigger.gif", "gif"));
    EXPECT_EQ(attachment->fileName(), "big.png") << "a refused file changes nothing";
    EXPECT_EQ(attachment->contentType(), "image/png");
    EXPECT_EQ(attachment->fileData().size(), Attachment::maximumAttachmentSize());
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
    // The case of the extension does not matter, and one that is not recognised gives the generic
    // type. "tif" falls under that, unlike "tiff".
    for (const auto& each : types) {
        attachment->setContentTypeWithFileExtension(QString::fromLatin1(each.extension));
        EXPECT_EQ(attachment->contentType(), QString::fromLatin1(each.type)) << each.extension;
    }
    attachment->setSize(2048);
    // 2048 / 1024 = 2, shown with two decimals.
    EXPECT_EQ(attachment->attachmentSizeString(), "(2.00KB)");
    QVariantMap info{{NSLocalizedRecoverySuggestionErrorKey, R"({"errors":{"attachment_file_size":[{"code":0}]}})"}};
    // Status and body both count: the same body with status 413 is not recognised in the next
    // line.
    EXPECT_TRUE(DravoModelError(Error(kHTTPErrorDomain, 422, info)).isAttachmentExceedMaximumSizeError());
    EXPECT_FALSE(DravoModelError(Error(kHTTPErrorDomain, 413, info)).isAttachmentExceedMaximumSizeError());

    // A message with a file goes as multipart with the file part under "text_message[attachment]".
    ASSERT_TRUE(service().seedConversations(
        storeSeed(QJsonArray{QJsonObject{{"id", 5}, {"profile_ids", QJsonArray{kMe, 2}}}})));
    const auto conversation = savedConversation(5, {2});
    conversation->setTextMessages(TextConversation::TextMessageList());
    auto photo = std::make_shared<Attachment>();
    // The length is given explicitly: three raw bytes and the five characters of "-jpeg" make 8,
    // the size expected in the stored record at the end.
    ASSERT_TRUE(photo->setUploadAttachmentWithfileData(QByteArray("\xff\xd8\xff-jpeg", 8), "photo.JPG", "JPG"));
    conversation->sendMessage(QStringLiteral("look"), photo, AttributedString());
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(settle());
    // value(0) gives a default request when there is none, so the checks below fail instead of
    // reading past the end of the list.
    const FakeRestService::Request sent = requestsTo("POST", "/text_conversations/5/text_messages").value(0);
    QJsonObject filePart;
    QStringList names;
    for (const QJsonValue& part : sent.parts) {
        names << part.toObject().value("name").toString();
        if (part.toObject().value("name") == "text_message[attachment]")
            filePart = part.toObject();
    }
    EXPECT_TRUE(names.contains("text_message[content]")) << names.join(' ').toStdString();
    EXPECT_EQ(filePart.value("filename"), "photo.JPG");
    EXPECT_EQ(filePart.value("contentType"), "image/jpeg");
    // The fake service reports the part's body as base64, so bytes that are not valid text can be
    // compared unchanged.
    EXPECT_EQ(QByteArray::fromBase64(filePart.value("bodyBase64").toString().toLatin1()),
              QByteArray("\xff\xd8\xff-jpeg", 8));
    // Looks at what the service kept, not just at what was sent: the first message of the one
    // seeded conversation.
    const QJsonObject stored =
        service().conversations().value("conversations")[0].toObject().value("messages")[0].toObject();
    EXPECT_EQ(stored.value("attachment").toObject().value("filename"), "photo.JPG");
    EXPECT_EQ(stored.value("attachment").toObject().value("size"), 8);
}

} // namespace attachment_download_test
} // namespace kivo::test
