// Load time of the conversations list. A measuring program, not a test.
//
// The signed-in user holds N conversations, as the recent list brings them: list entries with
// their participants' ids (nine in ten one-to-one, one in ten a group of three to five), a display
// name and unread counts. The program times, on the main thread as the application runs it,
// merging the N entries into an empty manager (the first load), then merging a second copy of the
// same N (a reload, where every entry updates the one held), then adding one more copy of one of
// them alone, as a pushed message does. Making the records is not timed. It prints one line per N
// with the three times and the first load's time per N log2 N, so that growth can be read down the
// column.
//
// Usage: conversations_load [N ...]   (default 1000 10000 50000)

#include "common/Models/Account/Session.h"
#include "common/Models/Conversations/RecentTextConversation.h"
#include "common/Models/Conversations/TextConversationsManager.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr qint64 kMe = 1;

kivo::TextConversationsManager::ConversationList recentList(int count)
{
    kivo::TextConversationsManager::ConversationList list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        const qint64 id = 1000 + i;
        QVariantList participants{kMe, 2'000'000 + i};
        if (i % 10 == 9)
            for (int extra = 1; extra <= 1 + i % 3; ++extra)
                participants << 3'000'000 + i * 4 + extra;
        auto entry = std::make_shared<kivo::RecentTextConversation>();
        entry->setModelId(id);
        entry->setLockVersion(1);
        entry->setStoredProfileIds(participants);
        entry->setStoredDisplayName(QStringLiteral("Conversation %1").arg(id));
        entry->setStoredIsGroup(participants.size() > 2);
        entry->setStoredUnreadCount(i % 7);
        list.append(std::move(entry));
    }
    return list;
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        if (const int count = std::atoi(argv[i]); count > 0)
            counts.push_back(count);
    if (counts.empty())
        counts = {1000, 10000, 50000};

    kivo::Session::setCurrentSession(kivo::Session::modelWithDictionary(
        QJsonObject{{"id", kMe}, {"full_name", "Me"}, {"email", "me@kivo.example"}, {"features", QJsonArray()}}));

    std::printf("%10s %14s %14s %12s %22s\n", "N", "first load ms", "reload ms", "one add ms", "first load us/NlogN");
    for (const int count : counts) {
        const auto first = recentList(count);
        const auto again = recentList(count);
        const auto one = recentList(count / 2 + 1).last();
        const auto manager = std::make_shared<kivo::TextConversationsManager>();

        Clock::time_point start = Clock::now();
        manager->mergeConversationsWithConversations(first);
        const double load = millisecondsSince(start);
        const qsizetype held = manager->conversations().size();

        start = Clock::now();
        manager->mergeConversationsWithConversations(again);
        const double reload = millisecondsSince(start);

        start = Clock::now();
        manager->addConversation(one);
        const double add = millisecondsSince(start);

        if (held != count || manager->conversations().size() != count) {
            std::fprintf(stderr, "conversations_load: %d merged into %lld, then %lld\n", count,
                         static_cast<long long>(held), static_cast<long long>(manager->conversations().size()));
            return 1;
        }
        const double nLogN = count * std::log2(double(count));
        std::printf("%10d %14.1f %14.1f %12.2f %22.4f\n", count, load, reload, add, load * 1000.0 / nLogN);
        std::fflush(stdout);
    }
    return 0;
}
