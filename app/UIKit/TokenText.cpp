/*
 * Every run list is normalised by the constructor, so the editing methods can cut and append runs
 * freely and wrap the result. mid() is the cutting step of both cleanedUp() and withToken().
 * Neither changes this object: each returns a new text with the caret and search range that go
 * with it.
 */
#include "app/UIKit/TokenText.h"

namespace kivo {

TokenText::TokenText(const QList<TokenRun>& runs)
{
    for (const TokenRun& run : runs) {
        if (run.text.isEmpty())
            continue;
        // Two plain runs compare equal here because neither has a profile id. The merged run keeps
        // the first name: "Ann" twice for one person gives text "AnnAnn" with name "Ann".
        if (!m_runs.isEmpty() && m_runs.last().profileId == run.profileId) {
            // One person's pieces side by side read as one token, which is then damaged unless
            // they still spell the name.
            m_runs.last().text += run.text;
            continue;
        }
        m_runs.append(run);
    }
}

QString TokenText::text() const
{
    QString result;
    for (const TokenRun& run : m_runs)
        result += run.text;
    return result;
}

qsizetype TokenText::length() const
{
    qsizetype total = 0;
    for (const TokenRun& run : m_runs)
        total += run.text.size();
    return total;
}

QList<qint64> TokenText::profileIds() const
{
    QList<qint64> ids;
    for (const TokenRun& run : m_runs) {
        if (run.isToken())
            ids.append(*run.profileId);
    }
    return ids;
}

// Clips the range to each run: with runs "ab" and "cdef", mid(1, 4) gives "b" and "cd". A cut
// token keeps its full name and so counts as damaged.
TokenText TokenText::mid(qsizetype from, qsizetype to) const
{
    QList<TokenRun> part;
    qsizetype start = 0;
    for (const TokenRun& run : m_runs) {
        const qsizetype end = start + run.text.size();
        const qsizetype first = std::max(from, start);
        const qsizetype last = std::min(to, end);
        if (first < last) {
            TokenRun piece = run;
            piece.text = run.text.mid(first - start, last - first);
            part.append(piece);
        }
        start = end;
    }
    return TokenText(part);
}

TokenText::CleanUp TokenText::cleanedUp(qsizetype caret, TextRange searchRange) const
{
    caret = std::clamp<qsizetype>(caret, 0, length());
    // A caret inside a token splits it into two damaged halves, so both go.
    QList<TokenRun> before = mid(0, caret).runs();
    std::optional<QString> candidate;
    // Walking backwards keeps the unvisited indices valid after removeAt() and meets the plain run
    // nearest the caret first.
    for (qsizetype i = before.size() - 1; i >= 0; --i) {
        if (before[i].isDamaged()) {
            before.removeAt(i);
        } else if (!before[i].isToken() && !candidate) {
            QString text = before[i].text;
            while (text.startsWith(QLatin1Char(' ')))
                text.remove(0, 1);
            candidate = text;
        }
    }
    CleanUp result;
    const TokenText cleanedBefore(before);
    result.searchText = candidate;
    result.searchRange = searchRange;
    if (candidate) {
        // An empty search text stands at the end of the part before the caret.
        const qsizetype at = candidate->isEmpty() ? cleanedBefore.length()
                                                  : cleanedBefore.text().lastIndexOf(*candidate, -1, Qt::CaseSensitive);
        // A token "Ann" followed by " bo" gives the search text "bo" at 4, so the range is {4, 2}.
        if (at >= 0)
            result.searchRange = {at, candidate->size()};
    }
    QList<TokenRun> all = cleanedBefore.runs();
    const TokenText after = mid(caret, length());
    for (const TokenRun& run : after.runs()) {
        if (!run.isDamaged())
            all.append(run);
    }
    result.text = TokenText(all);
    result.caret = cleanedBefore.length();
    return result;
}

// The token goes at the end, not where the range was: "bo" with range {0, 2} and the name "Bob"
// becomes "Bob ", caret 4, next search range {4, 0}.
TokenText::Added TokenText::withToken(qint64 profileId, const QString& name, TextRange searchRange) const
{
    QList<TokenRun> runs = m_runs;
    if (searchRange.location >= 0 && searchRange.length >= 0 && searchRange.end() <= length()) {
        runs = mid(0, searchRange.location).runs();
        runs.append(mid(searchRange.end(), length()).runs());
    }
    runs.append(token(profileId, name));
    runs.append(plain(QStringLiteral(" ")));
    Added result;
    result.text = TokenText(runs);
    result.caret = result.text.length();
    result.searchRange = {result.caret, 0};
    return result;
}

} // namespace kivo
