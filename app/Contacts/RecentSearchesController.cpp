#include "app/Contacts/RecentSearchesController.h"

#include "common/Services/KivoLoginManager.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>

namespace kivo {

namespace {

constexpr quint8 kEncodingVersion = 1;
const QString kDataKey = QStringLiteral("data");
const QString kDateKey = QStringLiteral("date");

} // namespace

RecentSearchesController::RecentSearchesController(UserDefaults& defaults, std::function<QDateTime()> now,
                                                   QObject* parent)
    : QObject(parent), m_defaults(defaults),
      m_now(now ? std::move(now) : [] { return QDateTime::currentDateTimeUtc(); })
{
    load();
    m_logoutObserver = NotificationCenter::defaultCenter().addObserverForName<RecentSearchesController>(
        QString::fromLatin1(KivoLoginManagerLogoutSuccessfulNotification), nullptr, DispatchQueue::main(), this,
        [](const Notification&, RecentSearchesController* self) { self->signedOut(); });
}

RecentSearchesController::~RecentSearchesController()
{
    NotificationCenter::defaultCenter().removeObserver(m_logoutObserver);
}

QStringList RecentSearchesController::displayStringsNewestFirst() const
{
    std::vector<std::pair<QDateTime, QString>> dated;
    dated.reserve(size_t(m_searches.size()));
    for (auto it = m_searches.cbegin(); it != m_searches.cend(); ++it)
        dated.emplace_back(it->date, it.key());
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList keys;
    keys.reserve(qsizetype(dated.size()));
    for (auto& [date, key] : dated)
        keys.append(std::move(key));
    return keys;
}

void RecentSearchesController::addSearch(const SearchText& text, const QString& displayString)
{
    m_searches.insert(displayString, Entry{text, m_now()});
    while (m_searches.size() > kMaximumSearches) {
        const std::optional<QString> oldest = oldestKey();
        if (!oldest)
            break;
        m_searches.remove(*oldest);
    }
    store();
}

std::optional<SearchText> RecentSearchesController::textForKey(const QString& displayString) const
{
    const auto found = m_searches.constFind(displayString);
    if (found == m_searches.cend())
        return std::nullopt;
    return found->text;
}

std::optional<QString> RecentSearchesController::oldestKey() const
{
    std::optional<QString> oldest;
    QDateTime oldestDate;
    for (auto it = m_searches.cbegin(); it != m_searches.cend(); ++it) {
        if (!oldest || it->date < oldestDate) {
            oldest = it.key();
            oldestDate = it->date;
        }
    }
    return oldest;
}

QByteArray RecentSearchesController::encode(const SearchText& text)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_0);
    const QList<SearchText::Run> runs = text.runs();
    stream << kEncodingVersion << text.isCompleted() << quint32(runs.size());
    for (const SearchText::Run& run : runs)
        stream << run.text << quint8(run.kind) << run.id;
    return data;
}

std::optional<SearchText> RecentSearchesController::decode(const QByteArray& data)
{
    if (data.size() > kMaximumDataLength)
        return std::nullopt;
    QDataStream stream(data);
    stream.setVersion(QDataStream::Qt_6_0);
    quint8 version = 0;
    bool completed = false;
    quint32 count = 0;
    stream >> version >> completed >> count;
    if (stream.status() != QDataStream::Ok || version != kEncodingVersion || count > quint32(kMaximumDisplayLength))
        return std::nullopt;
    QList<SearchText::Run> runs;
    int length = 0;
    for (quint32 i = 0; i < count; ++i) {
        SearchText::Run run;
        quint8 kind = 0;
        stream >> run.text >> kind >> run.id;
        length += int(run.text.size());
        if (stream.status() != QDataStream::Ok || kind > quint8(SearchTokenKind::Room)
            || length > kMaximumDisplayLength)
            return std::nullopt;
        run.kind = SearchTokenKind(kind);
        runs.append(run);
    }
    if (!stream.atEnd())
        return std::nullopt;
    return SearchText::fromRuns(runs, completed);
}

void RecentSearchesController::load()
{
    const QVariantMap stored = m_defaults.dictionaryForKey(QString::fromLatin1(kRecentSearchesDictsKey));
    std::vector<std::pair<QString, Entry>> loaded;
    int skipped = 0;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (it.key().size() > kMaximumDisplayLength || it.value().typeId() != QMetaType::QVariantMap) {
            ++skipped;
            continue;
        }
        const QVariantMap value = it.value().toMap();
        const QDateTime date = value.value(kDateKey).toDateTime();
        if (!date.isValid())
            continue;
        const std::optional<SearchText> text = decode(value.value(kDataKey).toByteArray());
        if (!text) {
            ++skipped;
            continue;
        }
        loaded.emplace_back(it.key(), Entry{*text, date});
    }
    if (skipped > 0)
        KLOG_ERROR("%d stored recent searches could not be read and were skipped", skipped);
    std::stable_sort(loaded.begin(), loaded.end(),
                     [](const auto& a, const auto& b) { return a.second.date > b.second.date; });
    if (loaded.size() > size_t(kMaximumSearches))
        loaded.resize(kMaximumSearches);
    for (auto& [key, entry] : loaded)
        m_searches.insert(key, entry);
}

void RecentSearchesController::store()
{
    QVariantMap stored;
    for (auto it = m_searches.cbegin(); it != m_searches.cend(); ++it)
        stored.insert(it.key(), QVariantMap{{kDataKey, encode(it->text)}, {kDateKey, it->date}});
    m_defaults.setDictionary(stored, QString::fromLatin1(kRecentSearchesDictsKey));
}

void RecentSearchesController::signedOut()
{
    m_defaults.removeObjectForKey(QString::fromLatin1(kRecentSearchesLegacyKey));
    m_defaults.removeObjectForKey(QString::fromLatin1(kRecentSearchesDictsKey));
    m_defaults.synchronize();
    m_searches.clear();
}

} // namespace kivo
