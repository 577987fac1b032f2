#pragma once

// The one file a message may carry. Outgoing it holds the file's bytes, name and content type and
// goes as a file part of the message's multipart save; incoming it holds what the service reports
// (name, type, size, its path on the service's host and, for images, a small inline preview). It
// has no resource of its own: it only travels nested in messages under "attachment".

#include "common/Models/Base/DravoModel.h"

#include <QByteArray>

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

    ObjectMapping responseMapping() const override;

    // The content type names an image ("image/").
    bool isImageType() const;
    // The bytes of the Base64 text after the first "base64," of the preview; null when the preview
    // has no such marker or its text is not Base64.
    QByteArray previewImageData() const;
};

} // namespace kivo
