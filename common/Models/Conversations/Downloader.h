#pragma once

// One download of a file into a folder, with progress, resumption and cancellation; the
// attachment download window runs one per file. A file already at the target path is continued
// with "Range: bytes=<its size>-": a 206 answer is appended, a 200 answer (the server sent the
// whole file) replaces it. Answers other than 200 and 206 are failures and never written. What
// arrives is buffered and written whenever the buffer passes 1,048,576 bytes, and at the end.
//
// Safety: only URLs on the service's own origin (the relay base URL's scheme, host and port) or on
// the attachment host the service names are fetched; a file name from the service is made safe
// (no path separators, no "..", no control characters, "download" when nothing is left) and a new
// file is created exclusively; a target that is not a plain file (a symbolic link) is refused.
//
// Requests use the REST client's network access (its cookies) on the main thread; every callback
// and delegate call comes there. A failure calls the error callback and the delegate, writes what
// was buffered, ends the download and closes the file; cancelling ends it and may remove the file.
// Nothing here logs file contents.

#include "platform/Error.h"

#include <QByteArray>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <limits>
#include <memory>

class QNetworkReply;

namespace kivo {

class Downloader;
struct HTTPResponse;

// The error domain of the client's own failures; it names the service.
inline constexpr const char* kKivoServiceErrorDomain = "com.kivo";

class DownloaderDelegate {
public:
    virtual ~DownloaderDelegate() = default;
    virtual void didReceiveResponse(Downloader& downloader, const HTTPResponse& response)
    {
        (void)downloader, (void)response;
    }
    virtual void didReceiveDataLength(Downloader& downloader, quint64 receivedLength, quint64 totalLength)
    {
        (void)downloader, (void)receivedLength, (void)totalLength;
    }
    virtual void didFinishWithSucces(Downloader& downloader, bool success, const QString& path)
    {
        (void)downloader, (void)success, (void)path;
    }
    virtual void didFailedWithError(Downloader& downloader, const Error& error) { (void)downloader, (void)error; }
};

class Downloader : public std::enable_shared_from_this<Downloader> {
public:
    using ProgressBlock = std::function<void(float received, float expected)>;
    using ErrorBlock = std::function<void(const Error& error)>;
    using CompleteBlock = std::function<void(bool success, const QString& filePath)>;

    // The buffer is written out when it holds more than this.
    static constexpr qint64 kFlushThreshold = 1048576;
    // The expected length of an answer that announces none.
    static constexpr quint64 kUnknownLength = std::numeric_limits<quint64>::max();

    // The file is named after the URL's last path component.
    static std::shared_ptr<Downloader> initWithURL(const QUrl& url, const QString& downloadPath,
                                                   const std::shared_ptr<DownloaderDelegate>& delegate);
    static std::shared_ptr<Downloader> initWithURL(const QUrl& url, const QString& downloadPath, ProgressBlock progress,
                                                   ErrorBlock error, CompleteBlock complete);
    static std::shared_ptr<Downloader> initWithURL(const QUrl& url, const QString& downloadPath,
                                                   const QString& fileRename, ProgressBlock progress, ErrorBlock error,
                                                   CompleteBlock complete);
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // The host of attachments the service names besides its own origin; none by default.
    static void setAttachmentHostURL(const QUrl& url);

    QUrl downloadURL() const { return m_downloadURL; }
    QString pathToDownloadDirectory() const { return m_pathToDownloadDirectory; }
    QString fileName() const { return m_fileName; }
    // The folder with the file's name appended.
    QString filePath() const;
    std::shared_ptr<DownloaderDelegate> delegate() const { return m_delegate.lock(); }

    // Starts the download (main thread); a URL that may not be fetched, or a target that cannot be
    // written, reports the error 404 "Invalid url provided to download:<url>" or the file error and
    // ends at once.
    void start();
    bool isConcurrent() const { return true; }
    bool isExecuting() const;
    bool isFinished() const { return !isExecuting(); }
    // Ends the download: the request is cancelled and the file closed.
    void finishOperation();
    // Ends the download and, when asked, deletes the partial file (a failed deletion is reported
    // like a download failure). A kept partial file is continued by the next download of it.
    void cancelDownloadAndRemoveFile(bool remove);

    // A name from the service made safe to use as a file name in the download folder.
    static QString sanitizedFileName(const QString& name);
    // Whether `url` may be fetched: the service's own origin or the attachment host.
    static bool isAllowedDownloadURL(const QUrl& url);

private:
    Downloader(QUrl url, QString downloadPath);

    void didReceiveResponse();
    void didReceiveData();
    void didFinish();
    void failWithError(const Error& error);
    bool flushBuffer();
    void reportError(const Error& error);

    QUrl m_downloadURL;
    QString m_pathToDownloadDirectory;
    QString m_fileName;
    std::weak_ptr<DownloaderDelegate> m_delegate;
    ProgressBlock m_progressBlock;
    ErrorBlock m_errorBlock;
    CompleteBlock m_completeBlock;

    QPointer<QNetworkReply> m_reply;
    QFile m_file;
    QByteArray m_receivedData;
    quint64 m_expectedDataLength = 0;
    quint64 m_receivedDataLength = 0;
    // The size of the file when the download started; a "Range" request was sent when non-zero.
    qint64 m_resumeOffset = 0;
    // The answer's head was examined; its body is the file (200, or 206 when continuing).
    bool m_responseChecked = false;
    bool m_bodyAccepted = false;
};

} // namespace kivo
