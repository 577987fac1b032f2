/*
 * Builds a launcher entry, writes it into the user's data folder, and names it the default handler
 * of the URL scheme in mimeapps.list. Both writers return early when the file on disk already
 * serves; otherwise they make the folder and replace the file through QSaveFile. The file name
 * kivo.desktop and the MIME type are each spelled out in two places here, which have to agree.
 */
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
    // Two layers of escaping, and the order matters: /opt/a$b becomes /opt/a\$b in the loop and
    // /opt/a\\$b after the last replace, while a backslash in the path ends up as four.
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

const QString kSchemeMimeType = QStringLiteral("x-scheme-handler/kivo");
const QString kDefaultsGroup = QStringLiteral("[Default Applications]");

} // namespace

QString desktopEntryText(const QString& executablePath)
{
    // arg() fills only the numbered marker, so %u stays in the text for the desktop to replace
    // with the URL.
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
    // A line break would end the Exec line early and turn the rest of the path into lines of its
    // own.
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
    // The old entry stays in place until commit() succeeds, so a failure at any step of this chain
    // leaves it untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        KLOG_ERROR("cannot write the launcher entry: %s", qPrintable(file.errorString()));
        return false;
    }
    return true;
}

QString mimeAppsListPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + "/.config";
    return config + "/mimeapps.list";
}

bool registerDefaultSchemeHandler(const QString& path)
{
    QStringList lines;
    QFile existing(path);
    if (existing.exists()) {
        // Going on without the old lines would replace the user's other choices with this one
        // entry.
        if (!existing.open(QIODevice::ReadOnly)) {
            KLOG_ERROR("cannot read the default applications list: %s", qPrintable(existing.errorString()));
            return false;
        }
        lines = QString::fromUtf8(existing.readAll()).split('\n');
        existing.close();
        // Text that ends in a line break splits into a last empty piece, which is dropped because
        // the join below adds the final break again. An empty file leaves no lines at all.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
    }

    const QString entry = kSchemeMimeType + QStringLiteral("=kivo.desktop");
    const qsizetype group = lines.indexOf(kDefaultsGroup);
    if (group < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QString());
        lines.append(kDefaultsGroup);
        lines.append(entry);
    } else {
        // The search stops at the next group header. Any value under the key counts as a choice,
        // including the entry an earlier run added, so it is not added twice.
        for (qsizetype i = group + 1; i < lines.size() && !lines.at(i).startsWith('['); ++i) {
            const QString key = lines.at(i).section('=', 0, 0).trimmed();
            if (key == kSchemeMimeType)
                return true;
        }
        lines.insert(group + 1, entry);
    }

    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        KLOG_ERROR("cannot make the folder of the default applications list");
        return false;
    }
    const QByteArray text = (lines.join('\n') + '\n').toUtf8();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        KLOG_ERROR("cannot write the default applications list: %s", qPrintable(file.errorString()));
        return false;
    }
    return true;
}

} // namespace kivo
