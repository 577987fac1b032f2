#pragma once

// One download of a file into a folder, with progress, resumption and cancellation; the
// attachment download window runs one per file. The bytes go to this download's partial file
// (partialFilePath: the file's name, a tag of the address, ".part"); only that file is ever
// continued, with "Range: bytes=<its size>-". A 206 answer is appended when its Content-Range
// starts at that size and its length agrees with the body; a 200 answer (the whole file) replaces
// the partial one; a range that does not fit, or a 416, is asked again once without a range. Once
// whole, the partial file takes the file's name, or the next free one ("report (1).txt") when a
// file is there already: a file of the user's is never continued, replaced or removed. Answers
// other than 200 and 206 are failures and never written. What arrives is buffered and written
// whenever the buffer passes 1,048,576 bytes, and at the end.
//
// Bounds: the file may not grow past its size as the attachment's record gives it
// (setExpectedFileSize), else past the length the answer announces, else past
// kUnannouncedLengthCap, nor past the free space of the folder; a download that ends short of a
// known size fails. The whole download must end within wholeDownloadBound of its size (on the
// object manager's clock), and no 60 seconds may pass without data.
//
// Safety: only URLs on the service's own origin (the relay base URL's scheme, host and port) or on
// the attachment host the service names are fetched, and redirects only on the same origin; a
// file name from the service is made safe (no path separators, no "..", no control or direction
// characters, "download" when nothing is left); files are created exclusively and a partial file
// that is not a plain file (a symbolic link) is refused.
//
// Requests use the REST client's network access (its cookies) on the main thread; every callback
// and delegate call comes there. A failure calls the error callback and the delegate, keeps what
// arrived of a good answer in the partial file (and drops what a bad one brought), ends the
// download and closes the file; no empty partial file is left. Cancelling ends it and may remove
// the partial file. Nothing here logs file contents.

#include "platform/Error.h"

#include <QByteArray>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

class QNetworkReply;

namespace kivo {

class Downloader;
class Timer;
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
    // The most a file of no known size may grow to: the service takes no larger attachment.
    static constexpr qint64 kUnannouncedLengthCap = 52428800;
    // How long a whole download of `bytes` may take: a minute, and the time the bytes take at
    // 32 KiB/s; a day at most.
    static std::chrono::milliseconds wholeDownloadBound(qint64 bytes);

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
    // The folder with the file's name appended; once the download is complete, the name it took.
    QString filePath() const;
    // Where the download writes until it is complete.
    QString partialFilePath() const;
    // The file's size as the attachment's record gives it (none by default).
    void setExpectedFileSize(qint64 bytes) { m_expectedFileSize = bytes; }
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

    void sendRequest();
    void didReceiveResponse();
    // Checks a 206 answer against the partial file; false when it does not fit.
    bool acceptRange(const QNetworkReply& reply);
    // Asks again without a range, once; false when that was done already.
    bool restartWhole();
    void didReceiveData();
    void didFinish();
    void failWithError(const Error& error);
    // Fails, dropping what this answer brought.
    void rejectAnswer(const Error& error);
    bool flushBuffer();
    // Gives the complete partial file the file's name or the next free one.
    bool moveToFreeName();
    void removePartialFileIfEmpty();
    void armWholeTimer(qint64 bytes);
    void reportError(const Error& error);

    QUrl m_downloadURL;
    QString m_pathToDownloadDirectory;
    // The name asked for; the partial file is named after it.
    QString m_requestedName;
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
    std::optional<qint64> m_expectedFileSize;
    // The range asked of the current request: the partial file's size then; none when zero.
    qint64 m_resumeOffset = 0;
    // Where the current answer's body goes in the file, and the size the file must end at.
    qint64 m_answerOffset = 0;
    std::optional<qint64> m_finalSize;
    // The most the file may hold while this answer's body arrives.
    qint64 m_fileLimit = 0;
    bool m_restarted = false;
    // The answer's head was examined; its body is the file (200, or 206 when continuing).
    bool m_responseChecked = false;
    bool m_bodyAccepted = false;
    std::chrono::steady_clock::time_point m_startedAt;
    std::shared_ptr<Timer> m_wholeTimer;
};

} // namespace kivo
