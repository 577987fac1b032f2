#pragma once

// A table of answers that hold only while the application's fonts stay as they are (measured
// text, what the font database says of a family): emptied when the application's fonts change
// (`QGuiApplication::fontDatabaseChanged`) or another application object takes the place of the
// one it heard. Answers are kept only while there is an application whose changes it hears, and
// the table is emptied before it would grow past its bound. Main thread only; meant as a
// function's static.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>

#include <optional>

namespace kivo {

template <typename Key, typename Value>
class FontDependentCache {
public:
    explicit FontDependentCache(qsizetype most = 4096) : m_most(most) { }
    FontDependentCache(const FontDependentCache&) = delete;
    FontDependentCache& operator=(const FontDependentCache&) = delete;

    // The answer kept for `key`, if any.
    std::optional<Value> find(const Key& key)
    {
        watch();
        const auto found = m_known.constFind(key);
        return found == m_known.constEnd() ? std::nullopt : std::optional<Value>(*found);
    }
    // Keeps `value` for `key` when a change of the fonts would be heard of.
    void insert(const Key& key, const Value& value)
    {
        if (!watch())
            return;
        if (m_known.size() >= m_most)
            m_known.clear();
        m_known.insert(key, value);
    }

private:
    // Whether an application's font changes are heard; a new application starts afresh.
    bool watch()
    {
        auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (application != m_watched) {
            m_known.clear();
            m_watched = application;
            if (application)
                QObject::connect(application, &QGuiApplication::fontDatabaseChanged, application,
                                 [this] { m_known.clear(); });
        }
        return application != nullptr;
    }

    QHash<Key, Value> m_known;
    QPointer<QGuiApplication> m_watched;
    qsizetype m_most;
};

} // namespace kivo
