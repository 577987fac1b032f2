#include "app/Shell/DesktopEntry.h"

#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kivo {

namespace {

// An argument of the Exec key: in double quotes, with the characters the format reserves inside
// them escaped; "%" is doubled because the key itself expands field codes.
QString quotedExecArgument(const QString& text)
{
    QString escaped;
    for (const QChar c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    escaped.replace('%', "%%");
    // The entry is a "key=value" text: its own escapes for the backslash come on top.
    escaped.replace('\\', "\\\\");
    return '"' + escaped + '"';
}

} // namespace

QString desktopEntryText(const QString& executablePath)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kivo\n"
                          "Comment=Meetings, calls and messages\n"
                          "Exec=%1 %u\n"
                          "Terminal=false\n"
                          "Categories=Network;InstantMessaging;AudioVideo;\n"
                          "MimeType=x-scheme-handler/kivo;\n"
                          "StartupNotify=true\n")
        .arg(quotedExecArgument(executablePath));
}

QString desktopEntryPath()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + "/.local/share";
    return data + "/applications/kivo.desktop";
}

bool installDesktopEntry(const QString& executablePath, const QString& path)
{
    if (path.contains('\n') || executablePath.contains('\n') || executablePath.contains('\r')) {
        KLOG_ERROR("not writing a launcher entry for a path with a line break");
        return false;
    }
    const QByteArray text = desktopEntryText(executablePath).toUtf8();
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == text)
        return true;
    existing.close();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        KLOG_ERROR("cannot make the folder of the launcher entry");
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        KLOG_ERROR("cannot write the launcher entry: %s", qPrintable(file.errorString()));
        return false;
    }
    return true;
}

} // namespace kivo
