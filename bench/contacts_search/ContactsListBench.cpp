// The contact lists filtered per keystroke, with 5,000 contacts. A measuring program, not a test.
//
// A frame here is what one keystroke costs the main thread before the user sees the list again:
// the list filtered, its rows rebuilt and the table painted. Two lists are typed into: the chat
// view's mention list (the caller filters it with each new text) and the people picker (its
// search field filters the loaded list). Each types a few words one letter at a time and deletes
// them again, then an empty field. The program prints, per list, the number of frames, the median,
// the 95th percentile and the slowest frame against the 16 ms of one frame at 60 Hz, in wall-clock
// time and in the main thread's own processor time (which a busy machine's other work does not
// inflate, so the two side by side tell a slow frame from a preempted one).
//
// Usage: contacts_list_bench [contacts]   (default 5000; runs offscreen unless a platform is set)

#include "app/Contacts/ContactListTable.h"
#include "app/Contacts/ContactsViewController.h"
#include "app/Contacts/ProfilesPickerViewController.h"
#include "app/UIKit/ContactsTableView.h"
#include "common/Models/People/Contact.h"

#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameBudgetMs = 16.0;

QList<std::shared_ptr<kivo::Profile>> makeContacts(int count)
{
    static const char* const firsts[] = {"Ada", "Alma", "Alfred", "Bea", "Bo",  "Carl", "Cy", "Dina", "Eli",  "Fay",
                                         "Gus", "Hana", "Ivo",    "Jo",  "Kai", "Lea",  "Mo", "Nia",  "Otto", "Pia"};
    static const char* const syllables[] = {"ber", "al", "ston", "ri", "ma", "lo", "ven", "dor", "ka", "sel"};
    static const char* const domains[] = {"kivo.test", "example.org", "alpha.example", "mail.example"};
    QList<std::shared_ptr<kivo::Profile>> contacts;
    contacts.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString first = QString::fromLatin1(firsts[i % 20]);
        const QString last = QString::fromLatin1(syllables[(i / 20) % 10]).toUpper().left(1)
            + QString::fromLatin1(syllables[(i / 20) % 10]).mid(1) + QString::fromLatin1(syllables[(i / 200) % 10])
            + QString::fromLatin1(syllables[(i / 2000 + i) % 10]);
        auto contact = std::make_shared<kivo::Contact>();
        contact->setModelId(10'000 + i);
        contact->setFirstName(first);
        contact->setLastName(last);
        contact->setFullName(first + QLatin1Char(' ') + last);
        contact->setEmail(QStringLiteral("%1.%2%3@%4")
                              .arg(first.toLower(), last.toLower())
                              .arg(i)
                              .arg(QString::fromLatin1(domains[i % 4])));
        contact->setRegistered(i % 5 != 4);
        contact->setPresenceStatus(2 + i % 3);
        contacts.append(contact);
    }
    return contacts;
}

// Every text the user sees in the field while typing each word and deleting it again.
QStringList keystrokes()
{
    QStringList texts;
    for (const QString& word : {QStringLiteral("al"), QStringLiteral("bea ston"), QStringLiteral("carl"),
                                QStringLiteral("example"), QStringLiteral("zz"), QStringLiteral("fay ber")}) {
        for (qsizetype n = 1; n <= word.size(); ++n)
            texts << word.left(n);
        for (qsizetype n = word.size() - 1; n >= 0; --n)
            texts << word.left(n);
    }
    return texts;
}

struct Figures {
    std::vector<double> frames;
    std::vector<double> cpuFrames;
    int shownRows = 0;
};

// The calling thread's processor time, in milliseconds.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Times `type` for every keystroke, each followed by a synchronous paint of `window`.
Figures measure(QWidget& window, const std::function<int(const QString& text)>& type)
{
    Figures figures;
    // One round to warm the caches, one measured.
    for (int round = 0; round < 2; ++round) {
        for (const QString& text : keystrokes()) {
            const Clock::time_point start = Clock::now();
            const double cpuStart = threadCpuMs();
            const int rows = type(text);
            window.repaint();
            QCoreApplication::processEvents();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (round == 1) {
                figures.frames.push_back(ms);
                figures.cpuFrames.push_back(threadCpuMs() - cpuStart);
                figures.shownRows = std::max(figures.shownRows, rows);
            }
        }
    }
    return figures;
}

void report(const char* name, Figures figures)
{
    const auto line = [&](const char* clock, std::vector<double>& f) {
        std::sort(f.begin(), f.end());
        const double median = f[f.size() / 2];
        const double p95 = f[std::min(f.size() - 1, f.size() * 95 / 100)];
        const double slowest = f.back();
        std::printf("%-14s %-4s %3zu frames  median %6.2f ms  p95 %6.2f ms  slowest %6.2f ms  (%s 16 ms)\n", name,
                    clock, f.size(), median, p95, slowest, slowest <= kFrameBudgetMs ? "within" : "OVER");
    };
    line("wall", figures.frames);
    line("cpu", figures.cpuFrames);
    std::printf("%-14s at most %d rows shown\n", name, figures.shownRows);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const QList<std::shared_ptr<kivo::Profile>> contacts = makeContacts(count);
    std::printf("contacts_list_bench: %d contacts, %lld keystrokes per list\n", count,
                static_cast<long long>(keystrokes().size()));

    {
        kivo::ContactsViewController list(kivo::ContactsViewController::Layout::Basic);
        list.setShouldNotLoadContactsFromServer(true);
        list.setIsMention(true);
        list.load();
        list.resize(360, 400);
        list.show();
        const Clock::time_point start = Clock::now();
        list.setContacts(contacts);
        list.filterContactsWithSearchString(QString());
        list.repaint();
        std::printf("%-28s first load %.2f ms\n", "mention list",
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        report("mention list", measure(list, [&](const QString& text) {
                   list.filterContactsWithSearchString(text);
                   return list.listTable()->rowCount();
               }));
    }
    {
        kivo::ProfilesPickerViewController picker(QStringLiteral("Call"));
        picker.resize(360, 440);
        picker.show();
        const Clock::time_point start = Clock::now();
        picker.loadProfiles(contacts);
        picker.repaint();
        std::printf("%-28s first load %.2f ms\n", "people picker",
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        report("people picker", measure(picker, [&](const QString& text) {
                   picker.searchField()->setText(text);
                   return picker.listTable()->rowCount();
               }));
    }
    return 0;
}
