#pragma once

// The one file a message may carry. Outgoing it holds the file's bytes, name and content type and
// goes as a file part of the message's multipart save; files larger than 50 MiB are refused before
// any request. Incoming it holds what the service reports (name, type, size, its path on the
// service's host and, for images, a small inline preview), and its bytes can be fetched into it. It
// has no resource of its own: it only travels nested in messages under "attachment".
//
// Fetching the bytes: only from the service's own origin (or the attachment host it names), only
// a 2xx answer of at most the size limit, with a time-out on the shared object manager's clock;
// the callbacks run on the main thread.

#include "common/Models/Base/DravoModel.h"

#include <QByteArray>
#include <QUrl>

#include <functional>

namespace kivo {

class Attachment : public DravoModel {
    KIVO_MODEL(Attachment, DravoModel)

public:
    // In the order the keyed archive keeps them.
    KIVO_PROPERTY(QString, contentType, setContentType)
    KIVO_PROPERTY(QString, fileName, setFileName)
    KIVO_PROPERTY(std::optional<qint64>, size, setSize)
    // The file's path on the service's host, to be put after the relay base URL.
    KIVO_PROPERTY(QString, url, setUrl)
    // An inline preview as the service sends it: text that holds "base64," and then the image.
    KIVO_PROPERTY(QString, previewData, setPreviewData)
    KIVO_PROPERTY(QByteArray, fileData, setFileData)

    using DownloadSuccessBlock = std::function<void(const std::shared_ptr<Attachment>& attachment)>;
    using DownloadFailureBlock = std::function<void(const Error& error)>;

    // 52,428,800 bytes; a file of exactly that size is accepted.
    static qint64 maximumAttachmentSize();

    ObjectMapping responseMapping() const override;

    // The file the user sends: its bytes (refused, changing nothing, beyond the size limit), its
    // content type from the extension and its name.
    bool setUploadAttachmentWithfileData(const QByteArray& data, const QString& fileName, const QString& extension);
    bool setAndVerifiedFileDataSize(const QByteArray& data);
    // "image/jpeg" for jpg, jpe and jpeg; "image/<extension>" for png, bmp, tiff and gif;
    // "application/octet-stream" otherwise; letter case does not matter.
    void setContentTypeWithFileExtension(const QString& extension);
    // "(<size / 1024 with two decimals>KB)".
    QString attachmentSizeString() const;
    // The relay base URL immediately followed by `url`.
    QUrl attachmentURL() const;
    bool hasURL() const { return !url().isNull(); }
    // Reads the whole file into `fileData`; success receives the attachment.
    void downloadFileDataWithSuccess(DownloadSuccessBlock success, DownloadFailureBlock failure);

    // The content type names an image ("image/").
    bool isImageType() const;
    // The bytes of the Base64 text after the first "base64," of the preview; null when the preview
    // has no such marker or its text is not Base64.
    QByteArray previewImageData() const;
};

} // namespace kivo
