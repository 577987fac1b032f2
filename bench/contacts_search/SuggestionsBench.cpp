// How long the search field's suggestions take per keystroke over 5,000 contacts and 500 rooms with
// 50 recent searches: for each of a set of typed searches, every prefix is completed as the user
// types it (the fragment, the recent searches newest first and the grouped suggestions), many
// times over. Prints the median, 99th percentile and worst keystroke against the 2 ms budget. A
// measuring program, not a test.

#include "app/Contacts/RecentSearchesController.h"
#include "app/Contacts/SearchAutocompleteEngine.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/People/Profile.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Contact ids run from 1 to this count and room ids start at 10000, so the two ranges stay apart
// while this is below 10000.
constexpr int kContacts = 5000;
constexpr int kRooms = 500;
constexpr int kRecentSearches = 50;
// The typed searches below come to 87 prefixes, so 40 rounds give 3480 timed keystrokes.
constexpr int kRounds = 40;
// Compared with the 99th percentile in the last line printed; it has no effect on the exit code.
constexpr double kBudgetMs = 2.0;

const char* const kFirst[] = {"Ada", "Bo",  "Cy",  "Dana", "Eli", "Fay", "Gus", "Hana", "Ivo",
                              "Jo",  "Kai", "Lea", "Max",  "Nia", "Oto", "Pia", "Quin", "Ray",
                              "Sol", "Tia", "Uma", "Vic",  "Wes", "Xia", "Yul", "Zoe"};
const char* const kLast[] = {"Park", "Lind", "Moss", "Berg", "Hale",  "Cole", "Dunn", "Frey", "Gray", "Holt", "Iver",
                             "Jung", "Kerr", "Lowe", "Marr", "Noble", "Orr",  "Pike", "Reed", "Shaw", "Tate", "Vance"};
const char* const kDomains[] = {"example.org", "acme.test", "north.example", "kivo.test", "studio.example"};
const char* const kRoomWords[] = {"Design", "Release",  "Support", "Sales", "Hiring", "Ops",   "Data",  "Mobile",
                                  "Web",    "Security", "Finance", "Legal", "Travel", "Books", "Music", "Garden"};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // The fixed seed repeats the same sequence of draws on each run, so timings from two runs can
    // be compared over the same data.
    std::mt19937 random(57);
    // Taking the words by reference to the array keeps its length in the type, which std::size
    // needs.
    const auto pick = [&random](const auto& words) { return QString::fromLatin1(words[random() % std::size(words)]); };

    std::vector<std::shared_ptr<kivo::Profile>> contacts;
    for (int i = 0; i < kContacts; ++i) {
        auto profile = std::make_shared<kivo::Profile>();
        const QString first = pick(kFirst);
        const QString last = pick(kLast) + QString::number(i % 97);
        profile->setModelId(i + 1);
        profile->setFullName(first + ' ' + last);
        profile->setEmail(first.toLower() + '.' + last.toLower() + '@' + pick(kDomains));
        contacts.push_back(profile);
    }
    std::vector<std::shared_ptr<kivo::ChatRoom>> rooms;
    for (int i = 0; i < kRooms; ++i) {
        auto room = std::make_shared<kivo::ChatRoom>();
        room->setModelId(10000 + i);
        // The two words are drawn independently and may be equal; the index at the end still makes
        // each room name unique.
        room->setName(pick(kRoomWords) + ' ' + pick(kRoomWords) + ' ' + QString::number(i));
        rooms.push_back(room);
    }

    // Declared before the defaults that use a file in it, so the folder is removed only after they
    // are destroyed.
    QTemporaryDir folder;
    kivo::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.conf")));
    kivo::RecentSearchesController recents(defaults);
    for (int i = 0; i < kRecentSearches; ++i)
        recents.addSearch(kivo::SearchText::plain(QStringLiteral("budget %1").arg(i)),
                          QStringLiteral("%1 review %2").arg(pick(kRoomWords)).arg(i));

    // What the user types: names, an address's domain, the two modifiers, a room, and a text that
    // matches nothing (every list scanned to its end on each keystroke).
    const QStringList typed{QStringLiteral("Ada Park1"),       QStringLiteral("from:jo"),
                            QStringLiteral("in:Design Ops"),   QStringLiteral("acme.test"),
                            QStringLiteral("quarterly zzz"),   QStringLiteral("Security review"),
                            QStringLiteral("budget from:Zoe"), QStringLiteral("hiring")};

    std::vector<double> keystrokes;
    std::size_t suggested = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const QString& search : typed) {
            // Lengths start at 1, so the empty field is not timed; "hiring" gives six samples,
            // from "h" to the whole word.
            for (qsizetype length = 1; length <= search.size(); ++length) {
                // Built before the clock starts, so making the typed text is not counted.
                const kivo::SearchText entered = kivo::SearchText::plain(search.left(length));
                const Clock::time_point start = Clock::now();
                const QString fragment = kivo::search_autocomplete::fragment(entered);
                // The list of recent searches is fetched inside the timed span, so its cost counts
                // towards each keystroke.
                const QList<kivo::SearchSuggestion> suggestions = kivo::search_autocomplete::suggestionsForText(
                    fragment, recents.displayStringsNewestFirst(), contacts, rooms);
                // Read before the suggestions go out of scope, which leaves freeing them out of
                // the time.
                const Clock::time_point end = Clock::now();
                suggested += std::size_t(suggestions.size());
                keystrokes.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            }
        }
    }
    // Both the percentile lookup and the use of the last element as the worst time depend on this
    // ascending order.
    std::sort(keystrokes.begin(), keystrokes.end());
    // The share is turned into an index by truncation: with 3480 samples, 0.5 gives 1740 and 0.99
    // gives 3445. The cap keeps a share of 1.0 on the last element. The samples must not be empty,
    // or the size minus one would wrap around.
    const auto at = [&keystrokes](double share) {
        return keystrokes[std::min(keystrokes.size() - 1, std::size_t(share * double(keystrokes.size())))];
    };
    std::printf("search suggestions per keystroke: %d contacts, %d rooms, %d recent searches, %zu keystrokes "
                "(%zu rows suggested)\n",
                kContacts, kRooms, kRecentSearches, keystrokes.size(), suggested);
    // The verdict rests on the 99th percentile, so up to 34 of the 3480 keystrokes can exceed the
    // budget and it still says "within".
    std::printf("  median %.3f ms, 99th percentile %.3f ms, worst %.3f ms (budget %.1f ms: %s)\n", at(0.5), at(0.99),
                keystrokes.back(), kBudgetMs, at(0.99) <= kBudgetMs ? "within" : "over");
    return 0;
}
