/*
 * Describes a file attached to a message: fills it for upload, downloads its bytes and decodes its
 * inline preview. An upload passes the size check before anything is stored. A download checks the
 * address, runs under a ReplyGuard that limits time and size, and ends in one of the two
 * callbacks, with the bytes already stored on success. Both directions share the limit of
 * maximumAttachmentSize().
 */
#include "common/Models/Conversations/Attachment.h"

#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Models/Conversations/Downloader.h"
#include "common/Models/Rest/ErrorDomains.h"
#include "common/Models/Rest/ReplyGuard.h"
#include "common/Utilities/DravoSettings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace kivo {

ObjectMapping Attachment::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({{"content_type", "contentType"},
                                  {"filename", "fileName"},
                                  {"preview", "previewData"},
                                  {"size", "size"},
                                  {"url", "url"}});
    return mapping;
}

qint64 Attachment::maximumAttachmentSize()
{
    // In bytes: 50 * 1024 * 1024, that is 50 MiB.
    return 52428800;
}

bool Attachment::setUploadAttachmentWithfileData(const QByteArray& data, const QString& fileName,
                                                 const QString& extension)
{
    // Comes first so that a refused file leaves the bytes, content type and name as they were.
    if (!setAndVerifiedFileDataSize(data))
        return false;
    setContentTypeWithFileExtension(extension);
    setFileName(fileName);
    return true;
}

bool Attachment::setAndVerifiedFileDataSize(const QByteArray& data)
{
    // A file of exactly the maximum size is accepted; one byte more is refused.
    if (data.size() > maximumAttachmentSize())
        return false;
    setFileData(data);
    return true;
}

void Attachment::setContentTypeWithFileExtension(const QString& extension)
{
    // Expects the extension without its dot. "JPG" gives image/jpeg and "gif" gives image/gif,
    // while "pdf", ".jpg" or an empty extension gives application/octet-stream, for which
    // isImageType() is false.
    const QString lower = extension.toLower();
    if (lower == QLatin1String("jpg") || lower == QLatin1String("jpe") || lower == QLatin1String("jpeg"))
        setContentType(QStringLiteral("image/jpeg"));
    else if (lower == QLatin1String("png") || lower == QLatin1String("bmp") || lower == QLatin1String("tiff")
             || lower == QLatin1String("gif"))
        setContentType(QStringLiteral("image/%1").arg(lower));
    else
        setContentType(QStringLiteral("application/octet-stream"));
}

QString Attachment::attachmentSizeString() const
{
    // A missing size counts as 0. For example, 1536 bytes give "(1.50KB)" and no size gives
    // "(0.00KB)".
    const float kilobytes = float(size().value_or(0)) / 1024.0f;
    return QStringLiteral("(%1KB)").arg(double(kilobytes), 1, 'f', 2);
}

QUrl Attachment::attachmentURL() const
{
    // The two parts are joined as plain text with no slash put between them, so one of them has to
    // supply it.
    return QUrl(DravoSettings::settings()->relayBaseURL() + url());
}

void Attachment::downloadFileDataWithSuccess(DownloadSuccessBlock success, DownloadFailureBlock failure)
{
    // Captured by the handler below so that the attachment lives until the reply finishes. The
    // object must already be owned by a shared pointer, or shared_from_this() throws.
    const auto self = std::static_pointer_cast<Attachment>(shared_from_this());
    const QUrl source = attachmentURL();
    const auto fail = [failure](int code, const QString& description) {
        if (failure)
            failure(Error(QString::fromLatin1(kKivoServiceErrorDomain), code, description));
    };
    // This failure is reported before the method returns, unlike the later ones, which come from
    // the finished signal; callers must be ready for both.
    if (!Downloader::isAllowedDownloadURL(source)) {
        fail(404, QStringLiteral("Invalid url provided to download:%1").arg(source.toString()));
        return;
    }
    QNetworkReply* reply =
        DravoModelObjectManager::sharedManager()->httpClient().networkAccessManager().get(QNetworkRequest(source));
    ReplyGuard::Limits limits;
    limits.maxBodyBytes = maximumAttachmentSize();
    // Shared between the guard's callback, which writes the reason, and the finished handler,
    // which reads it after this method has returned.
    const auto aborted = std::make_shared<ReplyGuard::Reason>(ReplyGuard::Reason::None);
    const auto guard = std::make_shared<ReplyGuard>(DravoModelObjectManager::sharedManager()->clock(), limits,
                                                    [aborted](ReplyGuard::Reason reason) { *aborted = reason; });
    guard->watch(reply);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, guard, aborted, self, success, fail] {
        guard->stop();
        // The reply is the sender of the signal being handled, so it is released later from the
        // event loop and not deleted here.
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The guard's reason is looked at before the reply's own error: a reply that was cut short
        // may carry an error and no status, which would otherwise be reported as a lost
        // connection.
        if (*aborted == ReplyGuard::Reason::TimedOut) {
            fail(URLErrorTimedOut, QStringLiteral("The download timed out."));
        } else if (*aborted == ReplyGuard::Reason::TooLarge) {
            // Status 0 means that no HTTP status arrived, as the missing attribute converts to 0.
            // An answer such as 404 also sets a reply error, but it has a status and is reported
            // by that number in the next branch.
            fail(URLErrorDataLengthExceedsMaximum, QStringLiteral("The file is larger than allowed."));
        } else if (reply->error() != QNetworkReply::NoError && status == 0) {
            fail(URLErrorNetworkConnectionLost, reply->errorString());
        } else if (status < 200 || status > 299) {
            fail(status, QStringLiteral("The server answered %1").arg(status));
        } else {
            // Stored before the callback runs, so that success can read the bytes from the
            // attachment it is given.
            self->setFileData(reply->readAll());
            if (success)
                success(self);
        }
    });
}

bool Attachment::isImageType() const
{
    return contentType().contains(QLatin1String("image/"));
}

QByteArray Attachment::previewImageData() const
{
    static const QLatin1String marker("base64,");
    const QString preview = previewData();
    // Finds where the encoded part starts. In "data:image/png;base64,aGk=" the marker is at 15 and
    // is 7 long, so decoding starts at 22 with "aGk=" and gives the bytes "hi". Text without the
    // marker gives null.
    const qsizetype at = preview.indexOf(marker);
    if (at < 0)
        return {};
    // Decoding is strict: an invalid character gives a null result and not a damaged image.
    // Surrounding white space is trimmed first, since it would count as invalid.
    const auto decoded = QByteArray::fromBase64Encoding(preview.mid(at + marker.size()).trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

} // namespace kivo
