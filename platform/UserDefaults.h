#pragma once

// The user defaults: small settings kept between runs in an INI file under the user's config
// folder ($XDG_CONFIG_HOME/<organization>/<application>.conf).
//
// Keys are used exactly as given; '/', '\' and '%' inside a key are escaped on the way to the
// file, so "a/b" stays one key and never becomes a group.
//
// Registered defaults answer for keys that hold nothing; they live in memory only and are never
// written to the file.
//
// The file keeps scalars as text so that it stays readable and editable by hand. Within one
// process a value reads back with the type it was written with; a later process reads bools and
// numbers back as text. The typed getters convert either form, so use them (or objectForKey()
// with a conversion) rather than testing the stored type.
//
// Changes are written to the file shortly after they are made (from the main thread's event
// loop), by synchronize(), and when the instance goes away.
//
// All members may be called from any thread.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace kivo {

class UserDefaults {
public:
    // The process-wide instance, on defaultFilePath(), created on first use.
    static UserDefaults& standardUserDefaults();
    // $XDG_CONFIG_HOME/<organization>/<application>.conf from the application's names
    // ("Kivo" for a missing name).
    static QString defaultFilePath();

    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    QString filePath() const;
    // Writes what is pending to the current file, then reads and writes `filePath` instead.
    // Registered defaults stay. Lets tests point the standard instance at a scratch file.
    void setFilePath(const QString& filePath);

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant objectForKey(const QString& key) const;
    // Whether objectForKey() answers a value.
    bool hasObjectForKey(const QString& key) const;

    // Typed getters. They answer the stored or registered value converted to the type, or the
    // empty value of the type (false, 0, empty/null) when there is none or it does not convert.
    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    // Text; numbers and booleans are given as text, other kinds give a null string.
    QString stringForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;
    // Only when every element is text.
    QStringList stringArrayForKey(const QString& key) const;
    QVariantList arrayForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;

    // An invalid value removes the key.
    void setObject(const QVariant& value, const QString& key);
    void setBool(bool value, const QString& key);
    void setInteger(qint64 value, const QString& key);
    void setDouble(double value, const QString& key);
    void setString(const QString& value, const QString& key);
    void setData(const QByteArray& value, const QString& key);
    void setStringArray(const QStringList& value, const QString& key);
    void setDictionary(const QVariantMap& value, const QString& key);
    void removeObjectForKey(const QString& key);

    // Adds to the registered defaults (a key registered again takes the new value).
    void registerDefaults(const QVariantMap& defaults);

    // Writes pending changes and picks up changes other processes wrote. Answers false when the
    // file could not be written or read.
    bool synchronize();

private:
    struct State;

    QVariant storedValue(const QString& key) const;
    // Changes reach the file on their own soon after, from the main thread's event loop.
    void scheduleSync();

    std::shared_ptr<State> m_state;
};

} // namespace kivo
