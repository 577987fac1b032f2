/*
 * Fetches one URL into a partial file and renames that file once it is whole. start() opens the
 * partial file and sendRequest() issues the GET. The reply's signals then drive
 * didReceiveResponse(), which judges the head and sets the offset, limit and final size,
 * didReceiveData(), which buffers and writes the body, and didFinish(), which checks the length
 * and renames. m_reply marks the running request, so handlers compare their own reply with it
 * after a call that may have ended or replaced it. Failures during a request go through
 * failWithError(), which stores buffered bytes and closes the file before it reports.
 */
#include "common/Models/Conversations/Downloader.h"

#include "common/Categories/CommonStrings.h"
#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Models/Rest/ErrorDomains.h"
#include "common/Models/Rest/HTTPResponse.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Timer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace kivo {

namespace {

constexpr int kDownloadTimeoutMs = 60 * 1000;
constexpr int kMaximumRedirects = 5;
// The slowest average speed tolerated; wholeDownloadBound() turns a size into a deadline with it.
constexpr qint64 kMinimumBytesPerSecond = 32 * 1024;
// Numbered names tried beside a file that is there already.
constexpr int kMaximumNameNumber = 999;

// Guards attachmentHost(), so that the host can be set on one thread while another checks an
// address.
std::mutex& attachmentHostMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The caller must hold attachmentHostMutex() for as long as it uses the reference.
QUrl& attachmentHost()
{
    static QUrl host;
    return host;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const auto port = [](const QUrl& url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); };
    return !a.host().isEmpty() && a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

// Codes in this domain are HTTP statuses or errno values; failures of the transfer itself go
// through answerError() with URLError codes.
Error downloadError(int code, const QString& description)
{
    return Error(QString::fromLatin1(kKivoServiceErrorDomain), code, description);
}

Error answerError(int code, const QString& description)
{
    return Error(QString::fromLatin1(NSURLErrorDomain), code, description);
}

// Characters that change the direction of the text around them, so that a name could show in
// another order than it has ("exe.txt" for "txt.exe").
bool isDirectionControl(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Both ends are inclusive, as in the header: first 100 and last 299 are 200 bytes.
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    std::optional<qint64> total; // none for "*"
};

// "bytes <first>-<last>/<total or *>", nothing else.
std::optional<ContentRange> parseContentRange(const QByteArray& header)
{
    // At most 18 digits are taken, so toLongLong() cannot overflow.
    static const QRegularExpression form(QStringLiteral("^bytes (\\d{1,18})-(\\d{1,18})/(\\d{1,18}|\\*)$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(header.trimmed()));
    if (!match.hasMatch())
        return std::nullopt;
    ContentRange range;
    range.first = match.captured(1).toLongLong();
    range.last = match.captured(2).toLongLong();
    if (match.captured(3) != QLatin1String("*"))
        range.total = match.captured(3).toLongLong();
    // The last byte's index must lie below the total: "bytes 0-9/10" passes, "bytes 0-9/9" does
    // not.
    if (range.last < range.first || (range.total && *range.total <= range.last))
        return std::nullopt;
    return range;
}

// The bytes the folder's file system still has room for; the largest value when it cannot tell.
qint64 freeSpace(const QString& folder)
{
    const QStorageInfo storage(folder);
    return storage.isValid() && storage.bytesAvailable() >= 0 ? storage.bytesAvailable()
                                                              : std::numeric_limits<qint64>::max();
}

Error noSpaceError(const QString& name)
{
    return downloadError(ENOSPC, QStringLiteral("There is not enough free space for %1").arg(name));
}

} // namespace

// The initializers rely on the members' declaration order: the name is read from m_downloadURL
// after the URL was moved into it, and m_fileName copies m_requestedName.
Downloader::Downloader(QUrl url, QString downloadPath)
    : m_downloadURL(std::move(url)), m_pathToDownloadDirectory(std::move(downloadPath)),
      m_requestedName(sanitizedFileName(m_downloadURL.fileName())), m_fileName(m_requestedName)
{
}

Downloader::~Downloader()
{
    if (m_wholeTimer)
        m_wholeTimer->cancel();
    // The handlers are disconnected first because abort() emits finished at once. Nothing is
    // reported from here, and the partial file stays on disk.
    if (m_reply) {
        m_reply->disconnect();
        m_reply->abort();
        m_reply->deleteLater();
    }
}

std::shared_ptr<Downloader> Downloader::initWithURL(const QUrl& url, const QString& downloadPath,
                                                    const std::shared_ptr<DownloaderDelegate>& delegate)
{
    // Plain new, because make_shared cannot reach the private constructor. Shared ownership is
    // needed for weak_from_this() in sendRequest() and armWholeTimer().
    std::shared_ptr<Downloader> downloader(new Downloader(url, downloadPath));
    // Held weakly: the caller must keep the delegate alive, or its calls silently stop.
    downloader->m_delegate = delegate;
    return downloader;
}

std::shared_ptr<Downloader> Downloader::initWithURL(const QUrl& url, const QString& downloadPath,
                                                    ProgressBlock progress, ErrorBlock error, CompleteBlock complete)
{
    std::shared_ptr<Downloader> downloader = initWithURL(url, downloadPath, nullptr);
    downloader->m_progressBlock = std::move(progress);
    downloader->m_errorBlock = std::move(error);
    downloader->m_completeBlock = std::move(complete);
    return downloader;
}

std::shared_ptr<Downloader> Downloader::initWithURL(const QUrl& url, const QString& downloadPath,
                                                    const QString& fileRename, ProgressBlock progress, ErrorBlock error,
                                                    CompleteBlock complete)
{
    std::shared_ptr<Downloader> downloader =
        initWithURL(url, downloadPath, std::move(progress), std::move(error), std::move(complete));
    // Both names change before the download starts, so the partial file is named after the new
    // name too.
    downloader->m_requestedName = sanitizedFileName(fileRename);
    downloader->m_fileName = downloader->m_requestedName;
    return downloader;
}

void Downloader::setAttachmentHostURL(const QUrl& url)
{
    std::lock_guard lock(attachmentHostMutex());
    attachmentHost() = url;
}

QString Downloader::filePath() const
{
    return QDir(m_pathToDownloadDirectory).filePath(m_fileName);
}

// Built from m_requestedName, not m_fileName, so the path stays the same after moveToFreeName()
// has chosen a numbered name. The tag is the first 8 hex digits of the hash, giving a form like
// "report.txt.1a2b3c4d.part".
QString Downloader::partialFilePath() const
{
    // The address is part of the name, so that a partial file of another file of the same name is
    // never taken for this one's.
    const QByteArray tag =
        QCryptographicHash::hash(m_downloadURL.toEncoded(QUrl::RemoveFragment), QCryptographicHash::Sha256)
            .toHex()
            .left(8);
    return QDir(m_pathToDownloadDirectory)
        .filePath(m_requestedName + QLatin1Char('.') + QString::fromLatin1(tag) + QStringLiteral(".part"));
}

// For example, 52,428,800 bytes at 32,768 a second take 1,600 seconds, which gives 1,660 with the
// minute added. A negative size counts as zero and gets the minute alone.
std::chrono::milliseconds Downloader::wholeDownloadBound(qint64 bytes)
{
    // Never more than a day, whatever a server announces.
    constexpr qint64 day = 24 * 3600;
    const qint64 seconds = std::min(60 + std::max<qint64>(bytes, 0) / kMinimumBytesPerSecond, day);
    return std::chrono::seconds(seconds);
}

// Path parts are joined rather than cut to the last one: "../a/b.txt" becomes "a_b.txt". A name of
// dots alone, such as "...", loses them all and ends as "download".
QString Downloader::sanitizedFileName(const QString& name)
{
    QString cleaned = name;
    for (QChar& c : cleaned)
        if (c.category() == QChar::Other_Control || isDirectionControl(c.unicode()))
            c = QLatin1Char('_');
    // The parts between separators, without the ones that name the folder or the one above.
    QStringList parts;
    for (const QString& part : cleaned.split(QRegularExpression(QStringLiteral("[/\\\\]"))))
        if (!part.trimmed().isEmpty() && part != QLatin1String(".") && part != QLatin1String(".."))
            parts << part;
    QString safe = parts.join(QLatin1Char('_')).trimmed();
    // No leading dot that would hide the file.
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    return safe.isEmpty() ? QStringLiteral("download") : safe;
}

// Addresses with a user name or password are refused even on an allowed host. The relay URL is
// read from the settings at each call, so a changed setting counts from the next check.
bool Downloader::isAllowedDownloadURL(const QUrl& url)
{
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        || !url.userInfo().isEmpty())
        return false;
    if (sameOrigin(url, QUrl(DravoSettings::settings()->relayBaseURL())))
        return true;
    std::lock_guard lock(attachmentHostMutex());
    return sameOrigin(url, attachmentHost());
}

// The reply is the only sign of a running download; finishOperation() clears it before the
// callbacks for completion or failure run.
bool Downloader::isExecuting() const
{
    return !m_reply.isNull();
}

void Downloader::start()
{
    // A second start while a request runs is ignored.
    if (m_reply)
        return;
    // Checked before the partial file is opened, so a refused address leaves nothing on disk.
    if (!isAllowedDownloadURL(m_downloadURL)) {
        const Error error = downloadError(
            404,
            commonString("Invalid url provided to download:%@").replace(QLatin1String("%@"), m_downloadURL.toString()));
        if (m_errorBlock)
            m_errorBlock(error);
        finishOperation();
        return;
    }

    // The partial file: continued when it is there, else created; never through a link.
    m_fileName = m_requestedName;
    const QString partialPath = partialFilePath();
    const QByteArray path = QFile::encodeName(partialPath);
    // O_NOFOLLOW makes the open fail on a symbolic link, and that error is not ENOENT, so the
    // creation below is not tried for it.
    int fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    // O_EXCL makes this fail when something appeared under the name between the two opens.
    if (fd < 0 && errno == ENOENT)
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    struct stat status { };
    // The open descriptor is examined, not the path, so what is checked is what will be written. A
    // device or a pipe is refused here; errno is set after close(), which may change it.
    if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd < 0) {
        // Copied at once, because building the message may overwrite errno.
        const int code = errno;
        reportError(downloadError(code,
                                  QStringLiteral("The file %1 cannot be written: %2")
                                      .arg(partialPath, QString::fromLocal8Bit(::strerror(code)))));
        finishOperation();
        return;
    }
    // On success m_file owns the descriptor and closes it; on failure it is still ours to close.
    if (!m_file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        reportError(downloadError(EIO, QStringLiteral("The file %1 cannot be opened").arg(partialPath)));
        finishOperation();
        return;
    }
    // A partial file of 1,000 bytes asks for "bytes=1000-"; a new one has size 0 and sends no
    // range.
    m_resumeOffset = m_file.size();
    // A partial file as large as the whole file, or larger, is not continued: the whole comes again.
    if (m_expectedFileSize && m_resumeOffset >= *m_expectedFileSize)
        m_resumeOffset = 0;
    m_restarted = false;
    // Must be set before armWholeTimer(), which counts the deadline from it.
    m_startedAt = DravoModelObjectManager::sharedManager()->clock()->now();
    armWholeTimer(m_expectedFileSize.value_or(kUnannouncedLengthCap));
    sendRequest();
}

void Downloader::sendRequest()
{
    // The body of a 206 answer is appended, so writing starts at the end; a 200 answer moves the
    // position when it is accepted.
    m_file.seek(m_file.size());
    m_receivedData.clear();
    m_receivedDataLength = 0;
    m_responseChecked = false;
    m_bodyAccepted = false;

    QNetworkRequest request(m_downloadURL);
    // Limits the silence between data, while m_wholeTimer limits the total time, so a server that
    // trickles bytes is stopped as well.
    request.setTransferTimeout(kDownloadTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaximumRedirects);
    if (m_resumeOffset > 0)
        request.setRawHeader("Range", QByteArrayLiteral("bytes=") + QByteArray::number(m_resumeOffset) + '-');
    QNetworkReply* reply = DravoModelObjectManager::sharedManager()->httpClient().networkAccessManager().get(request);
    // The network layer reads ahead no more than this of a body the file has not taken yet.
    reply->setReadBufferSize(kFlushThreshold);
    m_reply = reply;
    const std::weak_ptr<Downloader> weakSelf = weak_from_this();
    // The weak pointer keeps a pending request from prolonging the download's life, and the lock
    // keeps the object alive while its handler runs. Comparing with m_reply drops signals of a
    // request that was replaced.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weakSelf, reply] {
        if (const auto self = weakSelf.lock(); self && self->m_reply == reply)
            self->didReceiveResponse();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [weakSelf, reply] {
        if (const auto self = weakSelf.lock(); self && self->m_reply == reply)
            self->didReceiveData();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [weakSelf, reply] {
        if (const auto self = weakSelf.lock(); self && self->m_reply == reply)
            self->didFinish();
    });
}

// The deadline counts from m_startedAt, so neither arming again nor a restart grants extra time.
// With no known size it starts at 1,660 seconds; an answer announcing 10,485,760 bytes moves it to
// 380 seconds after the start.
void Downloader::armWholeTimer(qint64 bytes)
{
    if (m_wholeTimer)
        m_wholeTimer->cancel();
    const std::shared_ptr<Clock> clock = DravoModelObjectManager::sharedManager()->clock();
    const Clock::Duration left = m_startedAt + wholeDownloadBound(bytes) - clock->now();
    const std::weak_ptr<Downloader> weakSelf = weak_from_this();
    // When the new deadline has already passed, the delay is zero instead of negative.
    m_wholeTimer = clock->singleShot(std::max(left, Clock::Duration::zero()), DispatchQueue::main(), [weakSelf] {
        if (const auto self = weakSelf.lock(); self && self->m_reply)
            self->failWithError(answerError(URLErrorTimedOut, QStringLiteral("The download took longer than allowed")));
    });
}

// Runs once per request, from whichever signal comes first. It either accepts the body, fails, or
// asks again, and the last two change m_reply under the caller.
void Downloader::didReceiveResponse()
{
    QNetworkReply* reply = m_reply.data();
    if (!reply || m_responseChecked)
        return;
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status has arrived yet; a later signal calls this again.
    if (!statusValue.isValid())
        return;
    const int status = statusValue.toInt();
    // The head of a redirect the network layer is following: the answer comes after it.
    if (status >= 300 && status < 400 && reply->hasRawHeader("Location") && !reply->isFinished())
        return;
    // Set before the outcome is known, so later signals of this reply do not judge it again; a
    // restart resets it in sendRequest().
    m_responseChecked = true;
    HTTPResponse response;
    response.statusCode = status;
    response.url = reply->url();
    response.headerFields = reply->rawHeaderPairs();

    // A range the server cannot serve, or serves other than asked: the whole file, once.
    if (status == 416 && restartWhole())
        return;
    // Only the file itself is written: an error page never is, and a partial file stays as it was.
    const bool partial = status == 206 && m_resumeOffset > 0;
    // A 206 that answers a request without a range is a failure too. The body is not accepted yet,
    // so the partial file is left untouched.
    if (status != 200 && !partial) {
        failWithError(downloadError(
            status,
            QStringLiteral("The server answered %1 for %2").arg(status).arg(reply->url().toString(QUrl::RemoveQuery))));
        return;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const std::optional<qint64> announced =
        length.isValid() ? std::optional<qint64>(length.toLongLong()) : std::nullopt;
    if (partial) {
        if (!acceptRange(*reply)) {
            if (!restartWhole())
                failWithError(answerError(URLErrorBadServerResponse,
                                          QStringLiteral("The server's range does not continue the partial file")));
            return;
        }
    } else {
        // A size that contradicts the attachment's record is refused before any byte of the old
        // partial file is replaced.
        if (m_expectedFileSize && announced && *announced != *m_expectedFileSize) {
            failWithError(answerError(URLErrorBadServerResponse,
                                      QStringLiteral("The server announced %1 bytes for a file of %2")
                                          .arg(*announced)
                                          .arg(*m_expectedFileSize)));
            return;
        }
        m_answerOffset = 0;
        // The recorded size goes before the announced one. With neither, m_finalSize stays empty
        // and didFinish() cannot tell a short file from a whole one; only the cap applies.
        m_finalSize = m_expectedFileSize ? m_expectedFileSize : announced;
        m_fileLimit = m_finalSize.value_or(kUnannouncedLengthCap);
    }
    // Only the bytes still to come are counted: a file of 300 continued at 100 needs 200.
    if (m_finalSize && *m_finalSize - m_answerOffset > freeSpace(m_pathToDownloadDirectory)) {
        failWithError(noSpaceError(m_fileName));
        return;
    }
    // Without a recorded size the timer was armed for the cap; now the answer's own size sets the
    // deadline.
    if (!m_expectedFileSize)
        armWholeTimer(m_finalSize.value_or(kUnannouncedLengthCap));
    // Set only after the checks above, because it lets didReceiveData() take the body and
    // failWithError() store it.
    m_bodyAccepted = true;
    if (m_file.size() != m_answerOffset) {
        // The whole file came instead of the rest: it replaces what was there.
        m_file.resize(m_answerOffset);
        m_file.seek(m_answerOffset);
    }
    // For a continued download this is the length of the rest, so progress runs from 0 to 200 when
    // 100 of 300 bytes were there.
    m_expectedDataLength = announced ? quint64(*announced) : kUnknownLength;
    m_receivedData.clear();
    m_receivedDataLength = 0;
    if (const auto listener = delegate())
        listener->didReceiveResponse(*this, response);
}

// With 100 bytes present, "bytes 100-299/300" and a length of 200 fit, giving a limit and a final
// size of 300. The file's size is compared as well, since the body is written at its end.
bool Downloader::acceptRange(const QNetworkReply& reply)
{
    const std::optional<ContentRange> range = parseContentRange(reply.rawHeader("Content-Range"));
    if (!range || range->first != m_resumeOffset || m_file.size() != m_resumeOffset)
        return false;
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() != range->last - range->first + 1)
        return false;
    // With "*" for the total, the range is taken to reach the end of the file; a recorded size
    // that differs refuses it.
    const qint64 whole = range->total.value_or(range->last + 1);
    if (m_expectedFileSize && whole != *m_expectedFileSize)
        return false;
    m_answerOffset = m_resumeOffset;
    // The body ends where the range does; a file that is then still short of the whole fails.
    m_fileLimit = range->last + 1;
    m_finalSize = whole;
    return true;
}

// Does nothing when no range was asked, since the same request would only get the same answer. The
// old partial file keeps its content until a 200 answer is accepted.
bool Downloader::restartWhole()
{
    if (m_restarted || m_resumeOffset == 0)
        return false;
    m_restarted = true;
    if (QNetworkReply* reply = m_reply.data()) {
        // Cleared first, so that nothing abort() sets off can be taken for the current request.
        m_reply.clear();
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
    m_resumeOffset = 0;
    sendRequest();
    return true;
}

void Downloader::didReceiveData()
{
    // Kept from before didReceiveResponse(), which may end this request or start another; the
    // comparison below notices either.
    QNetworkReply* reply = m_reply.data();
    if (!m_responseChecked)
        didReceiveResponse();
    if (!reply || reply != m_reply || !m_bodyAccepted)
        return;
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty())
        return;
    // Checked before the chunk is stored: with a limit of 300 and an offset of 100, the 201st byte
    // of this answer rejects it.
    if (qint64(m_receivedDataLength) + chunk.size() > m_fileLimit - m_answerOffset) {
        rejectAnswer(answerError(URLErrorDataLengthExceedsMaximum,
                                 QStringLiteral("The server sent more than the file's %1 bytes").arg(m_fileLimit)));
        return;
    }
    m_receivedData.append(chunk);
    m_receivedDataLength += quint64(chunk.size());
    // A failed flush has already ended the download and reported it, so no progress follows.
    if (m_receivedData.size() > kFlushThreshold && m_file.isOpen() && !flushBuffer())
        return;
    // Without an announced length the expected value is kUnknownLength converted to float, not
    // zero.
    if (m_progressBlock)
        m_progressBlock(float(m_receivedDataLength), float(m_expectedDataLength));
    if (const auto listener = delegate())
        listener->didReceiveDataLength(*this, m_receivedDataLength, m_expectedDataLength);
}

// True also when there is nothing to write, so that an empty file can complete. False means the
// download has already failed and been reported.
bool Downloader::flushBuffer()
{
    if (m_receivedData.isEmpty() || !m_file.isOpen())
        return true;
    // Asked again at each write, because other programs may have filled the disk since the answer
    // came.
    if (m_receivedData.size() > freeSpace(m_pathToDownloadDirectory)) {
        // Emptied before failing, or failWithError() would try to write the same bytes again.
        m_receivedData.clear();
        failWithError(noSpaceError(m_fileName));
        return false;
    }
    // The flush hands QFile's own buffer to the system, so that a full disk shows here and not
    // unnoticed at closing.
    if (m_file.write(m_receivedData) != m_receivedData.size() || !m_file.flush()) {
        m_receivedData.clear();
        failWithError(
            downloadError(EIO, QStringLiteral("Writing %1 failed: %2").arg(partialFilePath(), m_file.errorString())));
        return false;
    }
    m_receivedData.clear();
    return true;
}

void Downloader::didFinish()
{
    QNetworkReply* reply = m_reply.data();
    if (!reply)
        return;
    // Judging the head before looking at reply->error() lets an error page be reported with its
    // HTTP status instead of as a lost connection.
    if (!m_responseChecked)
        didReceiveResponse();
    if (reply != m_reply)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        const QNetworkReply::NetworkError code = reply->error();
        // A transfer time-out arrives as a cancelled operation. The aborts made by this class
        // cannot be mistaken for one, since they disconnect the handlers first.
        const bool timedOut = code == QNetworkReply::OperationCanceledError || code == QNetworkReply::TimeoutError;
        const bool redirect =
            code == QNetworkReply::InsecureRedirectError || code == QNetworkReply::TooManyRedirectsError;
        failWithError(answerError(timedOut       ? URLErrorTimedOut
                                      : redirect ? URLErrorBadServerResponse
                                                 : URLErrorNetworkConnectionLost,
                                  reply->errorString()));
        return;
    }
    if (!m_bodyAccepted) {
        failWithError(answerError(URLErrorBadServerResponse, QStringLiteral("The server sent no answer")));
        return;
    }
    // Takes what the reply still holds; this can fail the download, hence the comparison after it.
    didReceiveData();
    if (reply != m_reply || !flushBuffer())
        return;
    // Offset 100 and 200 received bytes make 300, which must equal the final size when one is
    // known.
    const qint64 size = m_answerOffset + qint64(m_receivedDataLength);
    if (m_finalSize && size != *m_finalSize) {
        // What came is kept: the next download goes on from there.
        failWithError(
            answerError(URLErrorNetworkConnectionLost,
                        QStringLiteral("The download ended after %1 of %2 bytes").arg(size).arg(*m_finalSize)));
        return;
    }
    // Closes the file and stops the timer before the rename, so the callbacks below find the
    // download finished.
    finishOperation();
    if (!moveToFreeName())
        return;
    // Read after the move, which may have changed m_fileName to a numbered name.
    const QString path = filePath();
    if (m_completeBlock)
        m_completeBlock(true, path);
    if (const auto listener = delegate())
        listener->didFinishWithSucces(*this, true, path);
}

bool Downloader::moveToFreeName()
{
    const QByteArray from = QFile::encodeName(partialFilePath());
    // Only the last extension is split off: "report.tar.gz" becomes "report.tar (1).gz", and
    // "README" becomes "README (1)".
    const qsizetype dot = m_requestedName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? m_requestedName.left(dot) : m_requestedName;
    const QString extension = dot > 0 ? m_requestedName.mid(dot) : QString();
    // Starts as EEXIST so that the loop is entered. A taken name moves on to the next number,
    // another error ends the search, and EEXIST is reported when all the numbers are taken.
    int code = EEXIST;
    for (int number = 0; number <= kMaximumNameNumber && code == EEXIST; ++number) {
        const QString name =
            number == 0 ? m_requestedName : QStringLiteral("%1 (%2)%3").arg(base).arg(number).arg(extension);
        const QByteArray to = QFile::encodeName(QDir(m_pathToDownloadDirectory).filePath(name));
        // Never over a file that is there: an exclusive rename, or a link where the file system
        // has none.
        int result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            // link() also fails with EEXIST on a taken name, so the loop treats both ways alike.
            // The old name goes only after the new one exists.
            result = ::link(from.constData(), to.constData());
            if (result == 0)
                ::unlink(from.constData());
        }
        if (result == 0) {
            m_fileName = name;
            return true;
        }
        code = errno;
    }
    reportError(downloadError(code,
                              QStringLiteral("The download cannot be named %1: %2")
                                  .arg(m_requestedName, QString::fromLocal8Bit(::strerror(code)))));
    return false;
}

// The order matters: the buffer is written while the file is open, an empty file is removed after
// closing, and the report comes last, when the download counts as finished.
void Downloader::failWithError(const Error& error)
{
    // What arrived of a good answer is kept, so that the next download goes on from there.
    if (m_bodyAccepted && m_file.isOpen() && !m_receivedData.isEmpty())
        m_file.write(m_receivedData);
    m_receivedData.clear();
    finishOperation();
    removePartialFileIfEmpty();
    reportError(error);
}

void Downloader::rejectAnswer(const Error& error)
{
    m_receivedData.clear();
    // Earlier chunks of this answer may already be on disk. Cutting back to the offset leaves a
    // continued file as it was, and a file begun anew empty, to be removed.
    if (m_bodyAccepted && m_file.isOpen())
        m_file.resize(m_answerOffset);
    // Keeps failWithError() from storing anything more of this answer.
    m_bodyAccepted = false;
    failWithError(error);
}

void Downloader::removePartialFileIfEmpty()
{
    const QByteArray path = QFile::encodeName(partialFilePath());
    struct stat status { };
    // lstat() looks at the name itself, so a link is not followed and stays.
    if (::lstat(path.constData(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0)
        ::unlink(path.constData());
}

void Downloader::reportError(const Error& error)
{
    if (m_errorBlock)
        m_errorBlock(error);
    if (const auto listener = delegate())
        listener->didFailedWithError(*this, error);
}

// May be called again when nothing runs. It does not write m_receivedData, so a caller that wants
// those bytes kept must write them first.
void Downloader::finishOperation()
{
    if (m_wholeTimer) {
        m_wholeTimer->cancel();
        m_wholeTimer.reset();
    }
    if (QNetworkReply* reply = m_reply.data()) {
        m_reply.clear();
        reply->disconnect();
        reply->abort();
        // Deleted later, because this often runs inside one of the reply's own signals.
        reply->deleteLater();
    }
    if (m_file.isOpen())
        m_file.close();
}

void Downloader::cancelDownloadAndRemoveFile(bool remove)
{
    finishOperation();
    if (!remove) {
        removePartialFileIfEmpty();
        return;
    }
    const QString path = partialFilePath();
    struct stat status { };
    // Nothing is there, for instance because the download completed and the file was renamed; the
    // finished file is left alone and no error is reported.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return;
    QFile file(path);
    if (!file.remove())
        reportError(downloadError(EIO, QStringLiteral("Removing %1 failed: %2").arg(path, file.errorString())));
}

} // namespace kivo
