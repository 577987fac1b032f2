/*
 * Keeps settings in an INI file through QSettings, with registered defaults behind it for keys the
 * file lacks. The value getters read through storedValue() and then convert or reject by type; the
 * setters go through setObject(), which stores under an escaped key and schedules a write on the
 * main queue. One mutex in the shared State guards the QSettings object, the defaults and the
 * write flag. The scheduled write holds the State weakly and does nothing once the object is gone,
 * as the destructor has written by then.
 */
#include "platform/UserDefaults.h"

#include "platform/DispatchQueue.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>
#include <limits>
#include <mutex>

namespace kivo {
namespace {

// QSettings reads '/' and '\' in a key as group separators. Escaping them (and '%', the escape
// character itself) keeps every key one key. The empty key, which QSettings ignores, becomes
// "%", which no other key can escape to.
QString settingsKey(const QString& key)
{
    if (key.isEmpty())
        return QStringLiteral("%");
    // Each character is escaped once, in a single pass: "a/b%" becomes "a%2Fb%25".
    QString out;
    out.reserve(key.size());
    for (const QChar c : key) {
        if (c == u'%')
            out += QLatin1String("%25");
        else if (c == u'/')
            out += QLatin1String("%2F");
        else if (c == u'\\')
            out += QLatin1String("%5C");
        else
            out += c;
    }
    return out;
}

// The INI file writes a one-element list like a plain string, and reads it back as one; as a
// variant list it is written in its binary form and keeps being a list.
QVariant settingsValue(const QVariant& value)
{
    // A string list holding just "x" therefore comes back as a variant list, which is why
    // stringArrayForKey() accepts both types.
    const int type = value.metaType().id();
    if ((type == QMetaType::QStringList || type == QMetaType::QVariantList) && value.toList().size() == 1)
        return QVariant(value.toList());
    return value;
}

// Bool is not counted as an integer; the conversions below test for it first.
bool isInteger(int type)
{
    return type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong
        || type == QMetaType::ULongLong || type == QMetaType::Short || type == QMetaType::UShort
        || type == QMetaType::Long || type == QMetaType::ULong || type == QMetaType::Char || type == QMetaType::SChar
        || type == QMetaType::UChar;
}

bool isNumber(int type)
{
    return isInteger(type) || type == QMetaType::Double || type == QMetaType::Float;
}

// Drops the fraction, so -3.7 gives -3. Casting a double outside the range of qint64 is undefined,
// so such values are clamped, and NaN and the infinities give 0. The upper bound is 2^63, one more
// than the largest qint64, hence the >=.
qint64 truncated(double value)
{
    if (!std::isfinite(value))
        return 0;
    if (value >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (value <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

qint64 toInteger(const QVariant& value)
{
    const int type = value.metaType().id();
    if (type == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    if (isInteger(type))
        return value.toLongLong();
    if (type == QMetaType::Double || type == QMetaType::Float)
        return truncated(value.toDouble());
    // The INI format reads numbers back as text, so this branch serves values saved by an earlier
    // run. Whole numbers are parsed as integers first because a double would round large ones,
    // such as 9007199254740993. "12.9" fails that parse and gives 12; "abc" gives 0.
    if (type == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        bool ok = false;
        const qint64 number = text.toLongLong(&ok);
        if (ok)
            return number;
        const double real = text.toDouble(&ok);
        return ok ? truncated(real) : 0;
    }
    return 0;
}

double toDouble(const QVariant& value)
{
    const int type = value.metaType().id();
    if (type == QMetaType::Bool)
        return value.toBool() ? 1.0 : 0.0;
    if (isNumber(type))
        return value.toDouble();
    if (type == QMetaType::QString) {
        bool ok = false;
        const double real = value.toString().trimmed().toDouble(&ok);
        return ok ? real : 0.0;
    }
    return 0.0;
}

bool toBool(const QVariant& value)
{
    const int type = value.metaType().id();
    if (type == QMetaType::Bool)
        return value.toBool();
    if (isNumber(type))
        return value.toDouble() != 0.0;
    // "Yes" and " 2 " are true; "no", "0" and the empty text are false, as they give the number 0.
    if (type == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
            return true;
        return toDouble(value) != 0.0;
    }
    return false;
}

// The next write drops whatever could not be read. A file that does not read completely is
// kept aside first, so nothing in it is lost.
std::unique_ptr<QSettings> openSettings(const QString& filePath)
{
    auto settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    // QSettings would write itself back from the event loop of the thread that made it, outside
    // our lock; without a thread it leaves the timing of writes to us.
    settings->moveToThread(nullptr);
    if (settings->status() == QSettings::FormatError) {
        QString copy = filePath + QLatin1String(".unreadable");
        // Looks for a free name so that earlier copies are kept: after ".unreadable" come
        // ".unreadable2", ".unreadable3" and so on.
        for (int n = 2; QFile::exists(copy); ++n)
            copy = filePath + QLatin1String(".unreadable") + QString::number(n);
        QFile::copy(filePath, copy);
        KLOG_WARNING("user defaults file %s could not be read completely; kept a copy as %s", qUtf8Printable(filePath),
                     qUtf8Printable(copy));
    }
    return settings;
}

} // namespace

struct UserDefaults::State {
    std::mutex mutex;
    std::unique_ptr<QSettings> settings;
    // Uses the keys as given, not escaped, and is never written to the file.
    QVariantMap registered;
    // True while a write is queued, so a run of changes leads to a single write.
    bool syncScheduled = false;
};

UserDefaults& UserDefaults::standardUserDefaults()
{
    // The path is worked out at the first call, so application and organization names set
    // afterwards do not move the file.
    static UserDefaults instance(defaultFilePath());
    return instance;
}

QString UserDefaults::defaultFilePath()
{
    QString application = QCoreApplication::applicationName();
    // With neither name set the file is Kivo/Kivo.conf in the configuration directory; with only
    // the application name "Desk" it is Desk/Desk.conf.
    if (application.isEmpty())
        application = QStringLiteral("Kivo");
    QString organization = QCoreApplication::organizationName();
    if (organization.isEmpty())
        organization = application;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + organization + u'/'
        + application + QLatin1String(".conf");
}

UserDefaults::UserDefaults(const QString& filePath) : m_state(std::make_shared<State>())
{
    m_state->settings = openSettings(filePath);
}

UserDefaults::~UserDefaults()
{
    std::lock_guard lock(m_state->mutex);
    m_state->settings->sync();
}

QString UserDefaults::filePath() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->settings->fileName();
}

void UserDefaults::setFilePath(const QString& filePath)
{
    std::lock_guard lock(m_state->mutex);
    // Changes not yet written go to the old file before its QSettings is replaced. Registered
    // defaults stay in force for the new one.
    m_state->settings->sync();
    m_state->settings = openSettings(filePath);
}

// Takes the lock itself, so callers must have released theirs: the mutex is not recursive.
void UserDefaults::scheduleSync()
{
    std::lock_guard lock(m_state->mutex);
    // Without an application object nothing is queued. The change then stays in QSettings until a
    // later sync, at the latest the one in the destructor.
    if (m_state->syncScheduled || !QCoreApplication::instance())
        return;
    m_state->syncScheduled = true;
    DispatchQueue::main()->async([weak = std::weak_ptr<State>(m_state)] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->syncScheduled = false;
            state->settings->sync();
        }
    });
}

QVariant UserDefaults::storedValue(const QString& key) const
{
    const QString name = settingsKey(key);
    std::lock_guard lock(m_state->mutex);
    // A value in the file hides the registered default, even when it is an empty list.
    if (m_state->settings->contains(name)) {
        const QVariant value = m_state->settings->value(name);
        // Only an empty list is written in a form that reads back as no value.
        return value.isValid() ? value : QVariant(QVariantList());
    }
    return m_state->registered.value(key);
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    return storedValue(key);
}

bool UserDefaults::hasObjectForKey(const QString& key) const
{
    // A registered default counts as well, so this can be true for a key the file does not have.
    return storedValue(key).isValid();
}

bool UserDefaults::boolForKey(const QString& key) const
{
    return toBool(storedValue(key));
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    return toInteger(storedValue(key));
}

double UserDefaults::doubleForKey(const QString& key) const
{
    return toDouble(storedValue(key));
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant value = storedValue(key);
    const int type = value.metaType().id();
    // Numbers and booleans are given as text; lists, maps and byte arrays give an empty string.
    if (type == QMetaType::QString || type == QMetaType::Bool || isNumber(type))
        return value.toString();
    return {};
}

QByteArray UserDefaults::dataForKey(const QString& key) const
{
    const QVariant value = storedValue(key);
    return value.metaType().id() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

QStringList UserDefaults::stringArrayForKey(const QString& key) const
{
    const QVariant value = storedValue(key);
    const int type = value.metaType().id();
    if (type == QMetaType::QStringList)
        return value.toStringList();
    if (type != QMetaType::QVariantList)
        return {};
    QStringList strings;
    for (const QVariant& element : value.toList()) {
        // One element of another type rejects the whole list: "a" followed by the number 3 gives
        // an empty list, not just "a".
        if (element.metaType().id() != QMetaType::QString)
            return {};
        strings.append(element.toString());
    }
    return strings;
}

QVariantList UserDefaults::arrayForKey(const QString& key) const
{
    const QVariant value = storedValue(key);
    const int type = value.metaType().id();
    return type == QMetaType::QVariantList || type == QMetaType::QStringList ? value.toList() : QVariantList();
}

QVariantMap UserDefaults::dictionaryForKey(const QString& key) const
{
    const QVariant value = storedValue(key);
    return value.metaType().id() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

void UserDefaults::setObject(const QVariant& value, const QString& key)
{
    // Setting an invalid value means removing the key, after which a registered default shows
    // again.
    if (!value.isValid()) {
        removeObjectForKey(key);
        return;
    }
    const QString name = settingsKey(key);
    {
        // The block ends the lock before scheduleSync() takes it again.
        std::lock_guard lock(m_state->mutex);
        m_state->settings->setValue(name, settingsValue(value));
    }
    scheduleSync();
}

void UserDefaults::setBool(bool value, const QString& key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::setInteger(qint64 value, const QString& key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::setDouble(double value, const QString& key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::setString(const QString& value, const QString& key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::setData(const QByteArray& value, const QString& key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::setStringArray(const QStringList& value, const QString& key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::setDictionary(const QVariantMap& value, const QString& key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::removeObjectForKey(const QString& key)
{
    // Escaping matters here too: QSettings would take an empty key as an order to remove
    // everything, and a key as covering the group below it.
    const QString name = settingsKey(key);
    {
        std::lock_guard lock(m_state->mutex);
        m_state->settings->remove(name);
    }
    scheduleSync();
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    std::lock_guard lock(m_state->mutex);
    // Adds to the defaults registered earlier; a key given again takes the new value.
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_state->registered.insert(it.key(), it.value());
}

bool UserDefaults::synchronize()
{
    std::lock_guard lock(m_state->mutex);
    QSettings& settings = *m_state->settings;
    settings.sync();
    // Only an access error counts as failure. A file with a format error still returns true, as
    // openSettings() has dealt with that case.
    if (settings.status() == QSettings::AccessError) {
        KLOG_WARNING("user defaults file %s could not be synchronized", qUtf8Printable(settings.fileName()));
        return false;
    }
    return true;
}

} // namespace kivo
