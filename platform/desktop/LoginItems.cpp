/*
 * Finds, writes and removes the autostart entries that start a given executable. Nothing is
 * cached: a query reads the folder's files again through readEntry and compares the program that
 * execProgram takes from the Exec value. insertItem writes that value with execValue, and
 * unescapeString and execProgram together undo its escaping and quoting, so the writing and the
 * reading side have to change together. Objects come from create, which makes sure the folder
 * exists before the constructor puts a watcher on it; the watcher passes changes on to one
 * replaceable handler.
 */
#include "platform/desktop/LoginItems.h"

#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QSaveFile>
#include <QStandardPaths>

namespace kivo {
namespace {

const QString kDesktopEntryGroup = QStringLiteral("[Desktop Entry]");

// Characters that make an Exec argument need quotes.
bool needsQuotes(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument must be written as a pair of quotes, or it would vanish from the command
    // line.
    if (argument.isEmpty())
        return true;
    for (const QChar c : argument) {
        if (reserved.contains(c))
            return true;
    }
    return false;
}

// The escapes of a desktop entry's string values.
QString escapeString(const QString& text)
{
    // Works in one pass, so a backslash added here is not escaped a second time. A raw newline
    // left in the text would end the key's line in the file.
    QString result;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\': result += QStringLiteral("\\\\"); break;
        case u'\n': result += QStringLiteral("\\n"); break;
        case u'\t': result += QStringLiteral("\\t"); break;
        case u'\r': result += QStringLiteral("\\r"); break;
        default: result += c;
        }
    }
    return result;
}

// Undoes escapeString and also reads \s as a space. A backslash at the very end, or before a
// character with no meaning here, is kept: \$ stays \$.
QString unescapeString(const QString& text)
{
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\\' || i + 1 == text.size()) {
            result += c;
            continue;
        }
        const QChar next = text.at(++i);
        switch (next.unicode()) {
        case u's': result += u' '; break;
        case u'n': result += u'\n'; break;
        case u't': result += u'\t'; break;
        case u'r': result += u'\r'; break;
        case u'\\': result += u'\\'; break;
        default: result += c; result += next;
        }
    }
    return result;
}

// What itemsStarting judges a file by. The defaults also stand for a file that cannot be opened:
// with no program, it matches nothing.
struct DesktopEntry {
    QString exec;
    bool hidden = false;
};

// The keys this list needs of the file's "[Desktop Entry]" group.
DesktopEntry readEntry(const QString& path)
{
    DesktopEntry entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entry;
    bool inGroup = false;
    // At most 1 MiB (1 << 20 bytes) is read, so an oversized file cannot take up unbounded memory.
    for (const QByteArray& rawLine : file.read(1 << 20).split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(u'[')) {
            // Other groups, such as a desktop action's, can hold an Exec of their own, which must
            // not replace the entry's.
            inGroup = line == kDesktopEntryGroup;
            continue;
        }
        if (!inGroup || line.startsWith(u'#'))
            continue;
        // Only the first equals sign separates: "Exec=env A=b" gives the key "Exec" and the value
        // "env A=b".
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Exec"))
            entry.exec = unescapeString(value);
        else if (key == QLatin1String("Hidden"))
            entry.hidden = value == QLatin1String("true");
    }
    return entry;
}

} // namespace

std::unique_ptr<LoginItems> LoginItems::create(const QString& directory)
{
    const QString path = directory.isEmpty() ? defaultDirectory() : directory;
    // mkpath also succeeds when the folder is already there.
    if (path.isEmpty() || !QDir().mkpath(path)) {
        KLOG_WARNING("the session's autostart folder is not available");
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<LoginItems>(new LoginItems(path));
}

QString LoginItems::defaultDirectory()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config.isEmpty() ? QString() : config + QStringLiteral("/autostart");
}

LoginItems::LoginItems(QString directory)
    : m_directory(std::move(directory)), m_watcher(std::make_unique<QFileSystemWatcher>())
{
    m_watcher->addPath(m_directory);
    // The watcher is also the connection's context, so the lambda's use of this object ends when
    // the watcher is destroyed with it.
    QObject::connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, m_watcher.get(), [this] {
        if (m_changeHandler)
            m_changeHandler();
    });
}

// Defined here because the header only declares QFileSystemWatcher, and the unique_ptr needs the
// full type to delete it.
LoginItems::~LoginItems() = default;

void LoginItems::setChangeHandler(std::function<void()> handler)
{
    m_changeHandler = std::move(handler);
}

// Paths come in name order. The comparison is exact text: a relative path or a link to the same
// executable does not match.
QStringList LoginItems::itemsStarting(const QString& executable) const
{
    QStringList paths;
    const QDir dir(m_directory);
    for (const QString& name : dir.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        const DesktopEntry entry = readEntry(path);
        if (!entry.hidden && !entry.exec.isEmpty() && execProgram(entry.exec) == executable)
            paths << path;
    }
    return paths;
}

bool LoginItems::containsItem(const QString& executable) const
{
    return !itemsStarting(executable).isEmpty();
}

// An entry of the same name is replaced. QSaveFile writes to a temporary file that takes the final
// name at commit, so a failure leaves the earlier entry as it was.
bool LoginItems::insertItem(const QString& executable, const QString& name)
{
    QSaveFile file(QDir(m_directory).filePath(name + QStringLiteral(".desktop")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString contents = kDesktopEntryGroup + u'\n' + QStringLiteral("Type=Application\n") + QStringLiteral("Name=")
        + escapeString(name) + u'\n' + QStringLiteral("Exec=") + execValue(executable) + u'\n'
        + QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    file.write(contents.toUtf8());
    // A failed write is remembered by QSaveFile and makes commit fail, so this one check covers
    // both.
    if (!file.commit()) {
        KLOG_ERROR("failed to write the autostart entry: %s", qUtf8Printable(file.errorString()));
        return false;
    }
    return true;
}

// Goes on after a failure, so one stubborn file does not keep the others. With no matching entry
// the result is true; hidden entries are not matched and stay.
bool LoginItems::removeItem(const QString& executable)
{
    bool ok = true;
    for (const QString& path : itemsStarting(executable)) {
        if (!QFile::remove(path)) {
            KLOG_ERROR("failed to remove the autostart entry %s", qUtf8Printable(path));
            ok = false;
        }
    }
    return ok;
}

// Quotes first, then doubles percent signs, then applies the string escapes, the reverse of the
// order in which they are read back. For example /opt/a$b becomes "/opt/a\$b" with its quotes, and
// the last step doubles the backslash: "/opt/a\\$b".
QString LoginItems::execValue(const QString& executable)
{
    QString argument = executable;
    if (needsQuotes(argument)) {
        QString quoted = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        argument = quoted + u'"';
    }
    // A single percent sign would start a field code such as %U.
    argument.replace(u'%', QStringLiteral("%%"));
    return escapeString(argument);
}

// Expects a value that unescapeString has already treated, as readEntry supplies it. Arguments
// after the first are ignored.
QString LoginItems::execProgram(const QString& value)
{
    qsizetype i = 0;
    while (i < value.size() && (value.at(i) == u' ' || value.at(i) == u'\t'))
        ++i;
    QString program;
    if (i < value.size() && value.at(i) == u'"') {
        // The first increment steps over the opening quote.
        for (++i;; ++i) {
            if (i >= value.size())
                return QString(); // no closing quote
            const QChar c = value.at(i);
            if (c == u'"')
                break;
            // Inside quotes a backslash stands for the character after it, so \" adds a quote to
            // the program and does not end it.
            if (c == u'\\' && i + 1 < value.size())
                program += value.at(++i);
            else
                program += c;
        }
    } else {
        while (i < value.size() && value.at(i) != u' ' && value.at(i) != u'\t')
            program += value.at(i++);
    }
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return program;
}

} // namespace kivo
