#pragma once

// The searches run from the main window's search field, so that the autocomplete can offer them
// again and restore one exactly as it was typed, tokens included. At most 50 are kept, keyed by
// their display string (the field's plain text): recording the same display string again replaces
// its text and date; a 51st distinct search evicts the one recorded earliest.
//
// They are kept in the user defaults under "com.kivo.search.recentSearchesDicts": a dictionary
// from display string to {"data": the text in our own versioned encoding, "date": when recorded},
// rewritten after every recorded search. Reading is defensive: entries with an over-long key, a
// missing date, an unknown encoding version or a damaged or over-long text are skipped (damaged
// ones logged as errors), and of what remains only the newest 50 are loaded. At sign-out
// ("KivoLoginManagerLogoutSuccessfulNotification") both this key and the older
// "com.kivo.search.recentSearches" are removed and the list is emptied.
//
// Main thread only. Never logs a search's text.

#include "app/Contacts/SearchAutocompleteEngine.h"
#include "platform/NotificationCenter.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QObject>

#include <functional>
#include <optional>

namespace kivo {

class UserDefaults;

inline constexpr const char* kRecentSearchesDictsKey = "com.kivo.search.recentSearchesDicts";
inline constexpr const char* kRecentSearchesLegacyKey = "com.kivo.search.recentSearches";

class RecentSearchesController : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaximumSearches = 50;
    // Longest display string and longest encoded text read back from the defaults.
    static constexpr int kMaximumDisplayLength = 1000;
    static constexpr int kMaximumDataLength = 64 * 1024;

    struct Entry {
        SearchText text;
        QDateTime date;
    };

    // `now` gives the recording dates (the system clock when empty).
    explicit RecentSearchesController(UserDefaults& defaults, std::function<QDateTime()> now = {},
                                      QObject* parent = nullptr);
    ~RecentSearchesController() override;

    const QMap<QString, Entry>& searches() const { return m_searches; }
    // The display strings, newest first.
    QStringList displayStringsNewestFirst() const;
    void addSearch(const SearchText& text, const QString& displayString);
    std::optional<SearchText> textForKey(const QString& displayString) const;
    // The display string recorded earliest (the first in key order among equal dates); none when empty.
    std::optional<QString> oldestKey() const;

    // The encoding of one text; decode answers nothing for data it does not accept.
    static QByteArray encode(const SearchText& text);
    static std::optional<SearchText> decode(const QByteArray& data);

private:
    void load();
    void store();
    void signedOut();

    UserDefaults& m_defaults;
    std::function<QDateTime()> m_now;
    QMap<QString, Entry> m_searches;
    ObserverToken m_logoutObserver;
};

} // namespace kivo
