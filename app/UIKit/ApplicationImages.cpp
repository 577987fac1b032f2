#include "app/UIKit/ApplicationImages.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace kivo {
namespace {

constexpr const char* kSearchPrefix = "images";

// The application's and the kit's resource folders are always searched, after any the
// application added.
void ensureSearchPath()
{
    const QStringList paths = QDir::searchPaths(QLatin1String(kSearchPrefix));
    for (const QString& folder : {QStringLiteral(":/images"), QStringLiteral(":/UIKit/images")})
        if (!paths.contains(folder))
            QDir::addSearchPath(QLatin1String(kSearchPrefix), folder);
}

} // namespace

QPixmap applicationImage(const QString& name)
{
    // A resource name never climbs out of the image folders.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1String("..")))
        return QPixmap();
    ensureSearchPath();
    for (const char* suffix : {"", ".png", ".svg"}) {
        const QString path = QLatin1String(kSearchPrefix) + QLatin1Char(':') + name + QLatin1String(suffix);
        if (QFile::exists(path)) {
            QPixmap image(path);
            if (!image.isNull())
                return image;
        }
    }
    return QPixmap();
}

} // namespace kivo
