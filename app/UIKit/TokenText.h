#pragma once

// The text of a token field as runs: a token stands for one person (profile id) and shows the name
// it was made from; plain runs carry what the user typed. The editing rules of the pickers live
// here, free of widgets: after every edit a token whose text is no longer its name disappears
// whole, and the last plain run before the caret, without its leading spaces, is the search text;
// choosing a person replaces that search text by a token and a space.
//
// A value type with no threads and no failure modes; it logs nothing.

#include <QList>
#include <QString>

#include <optional>

namespace kivo {

struct TokenRun {
    std::optional<qint64> profileId; // none for a plain run
    QString text;                    // what the field shows
    QString name;                    // a token's name when it was made; its text must stay equal to it

    bool isToken() const { return profileId.has_value(); }
    bool isDamaged() const { return isToken() && text != name; }
    bool operator==(const TokenRun&) const = default;
};

// A range of characters (location, length) in the text.
struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;
    qsizetype end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

class TokenText {
public:
    TokenText() = default;
    // Adjacent plain runs, and adjacent token runs of one person, become one run; empty runs go.
    explicit TokenText(const QList<TokenRun>& runs);

    static TokenRun plain(const QString& text) { return {std::nullopt, text, QString()}; }
    static TokenRun token(qint64 profileId, const QString& name) { return {profileId, name, name}; }

    const QList<TokenRun>& runs() const { return m_runs; }
    QString text() const;
    qsizetype length() const;
    bool isEmpty() const { return m_runs.isEmpty(); }
    // The people of the tokens, in the order they stand (left to right).
    QList<qint64> profileIds() const;
    // The part of the text in [from, to), runs split where needed.
    TokenText mid(qsizetype from, qsizetype to) const;

    struct CleanUp;
    // What the field becomes after an edit left the caret at `caret`, searching from `searchRange`
    // (kept when there is no plain run before the caret).
    CleanUp cleanedUp(qsizetype caret, TextRange searchRange) const;

    struct Added;
    // The text with `searchRange` (when it lies within the text) removed and the token and one
    // space appended.
    Added withToken(qint64 profileId, const QString& name, TextRange searchRange) const;

    bool operator==(const TokenText&) const = default;

private:
    QList<TokenRun> m_runs;
};

struct TokenText::CleanUp {
    TokenText text;
    qsizetype caret = 0;               // the end of the cleaned part before the caret
    std::optional<QString> searchText; // none when no plain run stands before the caret
    TextRange searchRange;
};

struct TokenText::Added {
    TokenText text;
    qsizetype caret = 0; // at the end
    TextRange searchRange;
};

} // namespace kivo
