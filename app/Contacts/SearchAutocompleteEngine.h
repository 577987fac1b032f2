#pragma once

// What the search field's autocomplete computes, without widgets: the field's text as characters
// that may belong to a token (an underlined run naming a person or a room by record id), the
// fragment being completed, the grouped suggestions for a fragment, the text after previewing or
// completing a suggestion, and the query a search sends (each token replaced by "from:<id>" or
// "in:<id>").
//
// Suggestions come in up to six groups, each headed by a title row: earlier searches (at most 5),
// people to search messages from and rooms to search in (at most 3 each), people and rooms to open
// (at most 3 each) and the two modifiers "from:" and "in:". A typed modifier keeps only its own
// group. Matching is by prefix (as typed, or both upper-cased) of a person's full name, e-mail or
// e-mail domain, and of a room's name; an empty prefix matches nothing.
//
// Plain values; no threads, no failures. Never logs.

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kivo {

class ChatRoom;
class Profile;

enum class SearchTokenKind { None, Contact, Room };

// The field's text; each character either plain or part of a token.
class SearchText {
public:
    struct Run {
        QString text;
        SearchTokenKind kind = SearchTokenKind::None;
        quint32 id = 0;
        bool operator==(const Run&) const = default;
    };

    SearchText() = default;
    static SearchText plain(const QString& text);

    QString plainText() const { return m_text; }
    int length() const { return int(m_text.size()); }
    bool isEmpty() const { return m_text.isEmpty(); }
    // Set on the whole text by any completion other than of a modifier.
    bool isCompleted() const { return m_completed; }
    void setCompleted(bool completed) { m_completed = completed; }

    // Maximal runs of equal attributes, in order.
    QList<Run> runs() const;
    static SearchText fromRuns(const QList<Run>& runs, bool completed);
    bool isTokenAt(int index) const { return m_chars[index].kind != SearchTokenKind::None; }

    // The first `count` characters with their attributes.
    SearchText left(int count) const;
    void append(const QString& text);
    // Marks [start, start + length) as one token.
    void makeToken(int start, int length, SearchTokenKind kind, quint32 id);
    // The text after a user's edit turned the plain text into `edited`: unchanged characters keep
    // their attributes, new ones are plain, and a token that lost characters becomes plain text.
    SearchText edited(const QString& edited) const;
    // Tokens replaced by "from:" or "in:" followed by their id.
    QString query() const;

    bool operator==(const SearchText&) const = default;

private:
    struct Attributes {
        SearchTokenKind kind = SearchTokenKind::None;
        quint32 id = 0;
        int token = -1; // which token of the text; characters of one token share it
        bool operator==(const Attributes&) const = default;
    };
    QString m_text;
    std::vector<Attributes> m_chars;
    bool m_completed = false;
    int m_nextToken = 0;
};

struct SearchSuggestion {
    enum class Type { Header, Recent, FromContact, Contact, InRoom, Room, Modifier };
    Type type = Type::Header;
    QString label;         // previewed in the field
    QString display;       // shown in the row and inserted by a completion
    QString detailedLabel; // the row's second text
    std::shared_ptr<Profile> contact;
    std::shared_ptr<ChatRoom> room;
};

namespace search_autocomplete {

inline constexpr int kMaximumRecentSearches = 5;
inline constexpr int kMaximumPerGroup = 3;

// `text` begins with `prefix` as typed or upper-cased; an empty prefix matches nothing.
bool beginsWith(QStringView text, QStringView prefix);
// The fragment being completed in `entered` (the text before the caret): what follows the last
// token (its leading spaces and tabs dropped), or all of it; cut at the last "from:" and then the
// last "in:".
QString fragment(const SearchText& entered);
// The grouped suggestions for `fragment`; `recents` are display strings, newest first.
QList<SearchSuggestion> suggestionsForText(const QString& fragment, const QStringList& recents,
                                           const std::vector<std::shared_ptr<Profile>>& contacts,
                                           const std::vector<std::shared_ptr<ChatRoom>>& rooms);
// The field's new text once `suggestion` replaces the fragment `fragment` at the end of `entered`:
// its label when previewing, its display (a token for a person or a room with an id) when
// completing.
SearchText applySuggestion(const SearchText& entered, const QString& fragment, const SearchSuggestion& suggestion,
                           bool complete);

} // namespace search_autocomplete

} // namespace kivo
