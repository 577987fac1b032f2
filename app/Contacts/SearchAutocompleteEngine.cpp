#include "app/Contacts/SearchAutocompleteEngine.h"

#include "app/UIKit/Localization.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/People/Profile.h"

namespace kivo {

namespace {

const QString kFrom = QStringLiteral("from:");
const QString kIn = QStringLiteral("in:");

} // namespace

SearchText SearchText::plain(const QString& text)
{
    SearchText result;
    result.append(text);
    return result;
}

QList<SearchText::Run> SearchText::runs() const
{
    QList<Run> result;
    for (int i = 0; i < length(); ++i) {
        const Attributes& a = m_chars[i];
        if (i == 0 || !(a == m_chars[i - 1]))
            result.append(Run{QString(), a.kind, a.id});
        result.last().text.append(m_text[i]);
    }
    return result;
}

SearchText SearchText::fromRuns(const QList<Run>& runs, bool completed)
{
    SearchText result;
    for (const Run& run : runs) {
        const int start = result.length();
        result.append(run.text);
        if (run.kind != SearchTokenKind::None && !run.text.isEmpty())
            result.makeToken(start, int(run.text.size()), run.kind, run.id);
    }
    result.m_completed = completed;
    return result;
}

SearchText SearchText::left(int count) const
{
    SearchText result = *this;
    count = std::clamp(count, 0, length());
    result.m_text.truncate(count);
    result.m_chars.resize(count);
    return result;
}

void SearchText::append(const QString& text)
{
    m_text.append(text);
    m_chars.resize(m_text.size());
}

void SearchText::makeToken(int start, int length, SearchTokenKind kind, quint32 id)
{
    const int token = m_nextToken++;
    for (int i = std::max(0, start); i < std::min(this->length(), start + length); ++i)
        m_chars[i] = Attributes{kind, id, token};
}

SearchText SearchText::edited(const QString& edited) const
{
    const int oldLength = length();
    const int newLength = int(edited.size());
    int prefix = 0;
    while (prefix < oldLength && prefix < newLength && m_text[prefix] == edited[prefix])
        ++prefix;
    int suffix = 0;
    while (suffix < oldLength - prefix && suffix < newLength - prefix
           && m_text[oldLength - 1 - suffix] == edited[newLength - 1 - suffix])
        ++suffix;

    // Tokens that lost a character, or had text typed inside them, are plain text from now on.
    std::vector<int> damaged;
    for (int i = prefix; i < oldLength - suffix; ++i)
        if (m_chars[i].token >= 0)
            damaged.push_back(m_chars[i].token);
    if (prefix > 0 && suffix > 0 && prefix < oldLength && m_chars[prefix - 1].token >= 0
        && m_chars[prefix - 1].token == m_chars[oldLength - suffix].token)
        damaged.push_back(m_chars[prefix - 1].token);

    SearchText result;
    result.m_text = edited;
    result.m_completed = m_completed;
    result.m_nextToken = m_nextToken;
    result.m_chars.resize(newLength);
    for (int i = 0; i < prefix; ++i)
        result.m_chars[i] = m_chars[i];
    for (int i = 0; i < suffix; ++i)
        result.m_chars[newLength - 1 - i] = m_chars[oldLength - 1 - i];
    for (Attributes& a : result.m_chars)
        if (a.token >= 0 && std::find(damaged.begin(), damaged.end(), a.token) != damaged.end())
            a = Attributes{};
    return result;
}

QString SearchText::query() const
{
    QString result;
    for (const Run& run : runs()) {
        if (run.kind == SearchTokenKind::Contact)
            result += kFrom + QString::number(run.id);
        else if (run.kind == SearchTokenKind::Room)
            result += kIn + QString::number(run.id);
        else
            result += run.text;
    }
    return result;
}

namespace search_autocomplete {

bool beginsWith(QStringView text, QStringView prefix)
{
    if (prefix.isEmpty() || text.isEmpty())
        return false;
    // Compared as typed, then without regard to case (no copies: this runs over every contact on
    // every keystroke).
    return text.startsWith(prefix) || text.startsWith(prefix, Qt::CaseInsensitive);
}

QString fragment(const SearchText& entered)
{
    if (entered.isEmpty())
        return {};
    int lastToken = -1;
    for (int i = entered.length() - 1; i >= 0; --i) {
        if (entered.isTokenAt(i)) {
            lastToken = i;
            break;
        }
    }
    QString text = entered.plainText();
    if (lastToken >= 0) {
        text = text.mid(lastToken + 1);
        qsizetype start = 0;
        while (start < text.size() && (text[start] == u' ' || text[start] == u'\t'))
            ++start;
        text = text.mid(start);
    }
    for (const QString& modifier : {kFrom, kIn}) {
        const qsizetype at = text.lastIndexOf(modifier, -1, Qt::CaseInsensitive);
        if (at >= 0)
            text = text.mid(at);
    }
    return text;
}

QList<SearchSuggestion> suggestionsForText(const QString& fragment, const QStringList& recents,
                                           const std::vector<std::shared_ptr<Profile>>& contacts,
                                           const std::vector<std::shared_ptr<ChatRoom>>& rooms)
{
    using Type = SearchSuggestion::Type;
    QString rest = fragment;
    bool fromTyped = false;
    bool inTyped = false;
    if (beginsWith(rest, kFrom)) {
        rest = rest.mid(kFrom.size());
        fromTyped = true;
    }
    if (beginsWith(rest, kIn)) {
        rest = rest.mid(kIn.size());
        inTyped = true;
    }
    if (recents.isEmpty() && contacts.empty() && rooms.empty())
        return {};

    QList<SearchSuggestion> recentList;
    for (const QString& recent : recents) {
        if (recentList.size() >= kMaximumRecentSearches)
            break;
        if (beginsWith(recent, rest))
            recentList.append({Type::Recent, recent, recent, QString(), nullptr, nullptr});
    }

    QList<SearchSuggestion> fromList;
    QList<SearchSuggestion> contactList;
    for (const std::shared_ptr<Profile>& contact : contacts) {
        if (fromList.size() >= kMaximumPerGroup)
            break;
        if (!contact)
            continue;
        const QString fullName = contact->fullName();
        const QString email = contact->email();
        // The domain: what follows the at sign of an address that has exactly one.
        const qsizetype at = email.indexOf(u'@');
        const QStringView domain =
            at >= 0 && email.indexOf(u'@', at + 1) < 0 ? QStringView(email).mid(at + 1) : QStringView();
        if (beginsWith(fullName, rest) || beginsWith(email, rest) || beginsWith(domain, rest)) {
            fromList.append({Type::FromContact, fullName, kFrom + fullName, email, contact, nullptr});
            contactList.append({Type::Contact, fullName, fullName, email, contact, nullptr});
        }
    }

    QList<SearchSuggestion> inList;
    QList<SearchSuggestion> roomList;
    for (const std::shared_ptr<ChatRoom>& room : rooms) {
        if (inList.size() >= kMaximumPerGroup)
            break;
        if (room && beginsWith(room->name(), rest)) {
            inList.append({Type::InRoom, room->name(), kIn + room->name(), QString(), nullptr, room});
            roomList.append({Type::Room, room->name(), room->name(), QString(), nullptr, room});
        }
    }

    QList<SearchSuggestion> modifierList;
    for (const QString& modifier : {kFrom, kIn})
        if (beginsWith(modifier, rest))
            modifierList.append({Type::Modifier, modifier, modifier, QString(), nullptr, nullptr});

    QList<SearchSuggestion> result;
    const auto addGroup = [&result](const char* title, const QList<SearchSuggestion>& group, bool shown) {
        if (!shown || group.isEmpty())
            return;
        const QString header = applicationString(title);
        result.append({Type::Header, header, header, QString(), nullptr, nullptr});
        result.append(group);
    };
    const bool neither = !fromTyped && !inTyped;
    addGroup("RECENT SEARCHES", recentList, neither);
    addGroup("FROM", fromList, !inTyped);
    addGroup("IN", inList, !fromTyped);
    addGroup("CONTACTS", contactList, neither);
    addGroup("ROOMS", roomList, neither);
    addGroup("MODIFIERS", modifierList, neither);
    return result;
}

SearchText applySuggestion(const SearchText& entered, const QString& fragment, const SearchSuggestion& suggestion,
                           bool complete)
{
    using Type = SearchSuggestion::Type;
    const QString inserted = complete ? suggestion.display : suggestion.label;
    QString replaced = fragment;
    if (beginsWith(replaced, kFrom) && !beginsWith(inserted, kFrom))
        replaced = replaced.mid(kFrom.size());
    if (beginsWith(replaced, kIn) && !beginsWith(inserted, kIn))
        replaced = replaced.mid(kIn.size());

    SearchText result = entered.left(entered.length() - int(replaced.size()));
    const int start = result.length();
    result.append(inserted);
    if (complete && suggestion.type != Type::Modifier) {
        result.setCompleted(true);
        // The token covers the inserted text itself, wherever else the same words stand.
        if (suggestion.contact && suggestion.contact->modelId())
            result.makeToken(start, int(inserted.size()), SearchTokenKind::Contact,
                             quint32(*suggestion.contact->modelId()));
        else if (suggestion.room && suggestion.room->modelId())
            result.makeToken(start, int(inserted.size()), SearchTokenKind::Room, quint32(*suggestion.room->modelId()));
    }
    return result;
}

} // namespace search_autocomplete

} // namespace kivo
