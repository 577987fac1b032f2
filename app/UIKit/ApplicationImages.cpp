#include "app/UIKit/ApplicationImages.h"

#include <QDir>
#include <QFile>
#include <QPixmapCache>
#include <QStringList>

#include <algorithm>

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
    // Images found among the resources never change, so they are kept in the pixmap cache (views
    // ask again on every paint); with a folder of files on the search path the files are read
    // each time, as they may change.
    const QStringList folders = QDir::searchPaths(QLatin1String(kSearchPrefix));
    const bool resourcesOnly = std::all_of(folders.begin(), folders.end(),
                                           [](const QString& folder) { return folder.startsWith(QLatin1Char(':')); });
    const QString key = QLatin1String("kivo-image:") + folders.join(QLatin1Char('|')) + QLatin1Char('|') + name;
    QPixmap image;
    if (resourcesOnly && QPixmapCache::find(key, &image))
        return image;
    for (const char* suffix : {"", ".png", ".svg"}) {
        const QString path = QLatin1String(kSearchPrefix) + QLatin1Char(':') + name + QLatin1String(suffix);
        if (QFile::exists(path)) {
            image = QPixmap(path);
            if (!image.isNull()) {
                if (resourcesOnly)
                    QPixmapCache::insert(key, image);
                return image;
            }
        }
    }
    return QPixmap();
}

} // namespace kivo
