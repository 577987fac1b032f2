/*
 * Picks the data folder by testing for the asked file on each call, so two files can resolve to
 * different folders.
 */
#include "app/Shell/ProgramData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef KIVO_SHARE_DIR
#define KIVO_SHARE_DIR "share/kivo"
#endif

namespace kivo {

QString programDataFolder(const QString& relativeFile)
{
    // A program in /opt/kivo/bin gives /opt/kivo/share/kivo.
    const QString installed =
        QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/kivo")));
    if (QFileInfo::exists(QDir(installed).filePath(relativeFile)))
        return installed;
    return QStringLiteral(KIVO_SHARE_DIR);
}

} // namespace kivo
