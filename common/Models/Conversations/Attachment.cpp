#include "common/Models/Conversations/Attachment.h"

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

bool Attachment::isImageType() const
{
    return contentType().contains(QLatin1String("image/"));
}

QByteArray Attachment::previewImageData() const
{
    static const QLatin1String marker("base64,");
    const QString preview = previewData();
    const qsizetype at = preview.indexOf(marker);
    if (at < 0)
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(preview.mid(at + marker.size()).trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

} // namespace kivo
