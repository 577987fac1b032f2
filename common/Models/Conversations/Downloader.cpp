#include "common/Models/Conversations/Downloader.h"

#include "common/Categories/CommonStrings.h"
#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Models/Rest/ErrorDomains.h"
#include "common/Models/Rest/HTTPResponse.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace kivo {

namespace {

constexpr int kDownloadTimeoutMs = 60 * 1000;

std::mutex& attachmentHostMutex()
{
    static std::mutex mutex;
    return mutex;
}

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

Error downloadError(int code, const QString& description)
{
    return Error(QString::fromLatin1(kKivoServiceErrorDomain), code, description);
}

} // namespace

Downloader::Downloader(QUrl url, QString downloadPath)
    : m_downloadURL(std::move(url)), m_pathToDownloadDirectory(std::move(downloadPath)),
      m_fileName(sanitizedFileName(m_downloadURL.fileName()))
{
}

Downloader::~Downloader()
{
    if (m_reply) {
        m_reply->disconnect();
        m_reply->abort();
        m_reply->deleteLater();
    }
}

std::shared_ptr<Downloader> Downloader::initWithURL(const QUrl& url, const QString& downloadPath,
                                                    const std::shared_ptr<DownloaderDelegate>& delegate)
{
    std::shared_ptr<Downloader> downloader(new Downloader(url, downloadPath));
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
    downloader->m_fileName = sanitizedFileName(fileRename);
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

QString Downloader::sanitizedFileName(const QString& name)
{
    QString cleaned = name;
    for (QChar& c : cleaned)
        if (c.category() == QChar::Other_Control)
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

bool Downloader::isExecuting() const
{
    return !m_reply.isNull();
}

void Downloader::start()
{
    if (m_reply)
        return;
    if (!isAllowedDownloadURL(m_downloadURL)) {
        const Error error = downloadError(
            404,
            commonString("Invalid url provided to download:%@").replace(QLatin1String("%@"), m_downloadURL.toString()));
        if (m_errorBlock)
            m_errorBlock(error);
        finishOperation();
        return;
    }

    // The target: continued when it is there, else created; never through a link.
    const QByteArray path = QFile::encodeName(filePath());
    m_resumeOffset = 0;
    int fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    struct stat status { };
    if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd < 0) {
        const int code = errno;
        reportError(downloadError(code,
                                  QStringLiteral("The file %1 cannot be written: %2")
                                      .arg(filePath(), QString::fromLocal8Bit(::strerror(code)))));
        finishOperation();
        return;
    }
    if (!m_file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        reportError(downloadError(EIO, QStringLiteral("The file %1 cannot be opened").arg(filePath())));
        finishOperation();
        return;
    }
    m_resumeOffset = m_file.size();
    m_file.seek(m_resumeOffset);
    m_receivedData.clear();
    m_receivedDataLength = 0;
    m_responseChecked = false;
    m_bodyAccepted = false;

    QNetworkRequest request(m_downloadURL);
    request.setTransferTimeout(kDownloadTimeoutMs);
    if (m_resumeOffset > 0)
        request.setRawHeader("Range", QByteArrayLiteral("bytes=") + QByteArray::number(m_resumeOffset) + '-');
    QNetworkReply* reply = DravoModelObjectManager::sharedManager()->httpClient().networkAccessManager().get(request);
    m_reply = reply;
    const std::weak_ptr<Downloader> weakSelf = weak_from_this();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weakSelf] {
        if (const auto self = weakSelf.lock())
            self->didReceiveResponse();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [weakSelf] {
        if (const auto self = weakSelf.lock())
            self->didReceiveData();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [weakSelf] {
        if (const auto self = weakSelf.lock())
            self->didFinish();
    });
}

void Downloader::didReceiveResponse()
{
    QNetworkReply* reply = m_reply.data();
    if (!reply || m_responseChecked)
        return;
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid())
        return;
    m_responseChecked = true;
    const int status = statusValue.toInt();
    HTTPResponse response;
    response.statusCode = status;
    response.url = reply->url();
    response.headerFields = reply->rawHeaderPairs();

    // Only the file itself is written: an error page never is, and a partial file stays as it was.
    const bool partial = status == 206 && m_resumeOffset > 0;
    if (status != 200 && !partial) {
        failWithError(downloadError(
            status,
            QStringLiteral("The server answered %1 for %2").arg(status).arg(reply->url().toString(QUrl::RemoveQuery))));
        return;
    }
    m_bodyAccepted = true;
    if (status == 200 && m_resumeOffset > 0) {
        // The whole file came instead of the rest: it replaces what was there.
        m_file.resize(0);
        m_file.seek(0);
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    m_expectedDataLength = length.isValid() ? length.toULongLong() : kUnknownLength;
    m_receivedData.clear();
    if (const auto listener = delegate())
        listener->didReceiveResponse(*this, response);
}

void Downloader::didReceiveData()
{
    if (!m_responseChecked)
        didReceiveResponse();
    QNetworkReply* reply = m_reply.data();
    if (!reply || !m_bodyAccepted)
        return;
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty())
        return;
    m_receivedData.append(chunk);
    m_receivedDataLength += quint64(chunk.size());
    if (m_receivedData.size() > kFlushThreshold && m_file.isOpen() && !flushBuffer())
        return;
    if (m_progressBlock)
        m_progressBlock(float(m_receivedDataLength), float(m_expectedDataLength));
    if (const auto listener = delegate())
        listener->didReceiveDataLength(*this, m_receivedDataLength, m_expectedDataLength);
}

bool Downloader::flushBuffer()
{
    if (m_receivedData.isEmpty() || !m_file.isOpen())
        return true;
    if (m_file.write(m_receivedData) != m_receivedData.size() || !m_file.flush()) {
        m_receivedData.clear();
        failWithError(
            downloadError(EIO, QStringLiteral("Writing %1 failed: %2").arg(filePath(), m_file.errorString())));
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
    if (!m_responseChecked)
        didReceiveResponse();
    if (!m_reply)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        const bool timedOut =
            reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError;
        failWithError(Error(QString::fromLatin1(NSURLErrorDomain),
                            timedOut ? URLErrorTimedOut : URLErrorNetworkConnectionLost, reply->errorString()));
        return;
    }
    if (!m_bodyAccepted) {
        failWithError(downloadError(URLErrorBadServerResponse, QStringLiteral("The server sent no answer")));
        return;
    }
    didReceiveData();
    if (!m_reply || !flushBuffer())
        return;
    finishOperation();
    const QString path = filePath();
    if (m_completeBlock)
        m_completeBlock(true, path);
    if (const auto listener = delegate())
        listener->didFinishWithSucces(*this, true, path);
}

void Downloader::failWithError(const Error& error)
{
    // What arrived of the file is kept, so that the next download goes on from there.
    if (m_bodyAccepted && m_reply)
        m_receivedData.append(m_reply->readAll());
    if (m_bodyAccepted && m_file.isOpen() && !m_receivedData.isEmpty())
        m_file.write(m_receivedData);
    m_receivedData.clear();
    finishOperation();
    reportError(error);
}

void Downloader::reportError(const Error& error)
{
    if (m_errorBlock)
        m_errorBlock(error);
    if (const auto listener = delegate())
        listener->didFailedWithError(*this, error);
}

void Downloader::finishOperation()
{
    if (QNetworkReply* reply = m_reply.data()) {
        m_reply.clear();
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
    if (m_file.isOpen())
        m_file.close();
}

void Downloader::cancelDownloadAndRemoveFile(bool remove)
{
    finishOperation();
    const QString path = filePath();
    if (!remove || !QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.remove())
        reportError(downloadError(EIO, QStringLiteral("Removing %1 failed: %2").arg(path, file.errorString())));
}

} // namespace kivo
