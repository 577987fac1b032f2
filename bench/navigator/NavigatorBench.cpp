// The navigator with 1,000 recent conversations (25 shown), 20 favourites and 200 chat rooms, under
// a burst of 100 pushed messages: each pushed message (a room message counted as unread, or a
// conversation's message that moves it to the top of the recent rows, delivered as the
// conversations manager delivers it) updates the rows and the unread badge and is followed by one
// painted frame, which paints every row in view (more than the update needs: the frames' upper
// bound). A measuring program, not a test.
//
// It prints the time to fill the navigator, then the burst's frames: count, median, 95th percentile
// and slowest against the 16 ms of one frame at 60 Hz, in wall-clock and in the main thread's
// processor time (which other work on a busy machine does not inflate), and the badge's last total.
//
// Usage: navigator_bench [conversations] [rooms]   (default 1000 200; offscreen unless a platform
// is set)

#include "app/Navigator/NavigatorTableView.h"
#include "app/Navigator/NavigatorViewController.h"
#include "common/Models/Account/Session.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Conversations/TextConversationsManager.h"
#include "common/Models/Conversations/TextMessage.h"
#include "common/Models/People/Profile.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

namespace {

using WallClock = std::chrono::steady_clock;

double cpuNowMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

class CountingBadge : public kivo::NavigatorBadgeSink {
public:
    void setBadgeCount(quint64 total) override { last = total; }
    quint64 last = 0;
};

std::shared_ptr<kivo::TextMessage> textMessage(qint64 id)
{
    auto message = std::make_shared<kivo::TextMessage>();
    message->setModelId(id);
    return message;
}

std::shared_ptr<kivo::Profile> person(qint64 id, const QString& name)
{
    auto profile = std::make_shared<kivo::Profile>();
    profile->setModelId(id);
    profile->setFullName(name);
    profile->setDisplayName(name);
    return profile;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    kivo::UserDefaults::standardUserDefaults().setFilePath(home.filePath(QStringLiteral("defaults.ini")));
    QApplication application(argc, argv);
    using namespace kivo;
    const int conversations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int roomCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;

    const std::shared_ptr<Profile> me = person(1, QStringLiteral("Me"));
    Session::setCurrentSession(me);
    const std::shared_ptr<TextConversationsManager> manager = TextConversationsManager::sharedInstance();

    ModelList recent;
    ModelList favorites;
    std::vector<std::shared_ptr<TextConversation>> all;
    for (int i = 0; i < conversations; ++i) {
        auto conversation = std::make_shared<TextConversation>();
        conversation->setModelId(10000 + i);
        conversation->setProfiles({me, person(100000 + i, QStringLiteral("Person %1").arg(i))});
        conversation->setUnreadCounts(QVariantMap{{QStringLiteral("1"), i % 3}});
        if (i % 3 != 0)
            conversation->setLastMessage(textMessage(700000 + i)); // unread up to it
        all.push_back(conversation);
        recent.append(conversation);
        if (i % 50 == 0)
            favorites.append(conversation);
    }
    ModelList rooms;
    std::vector<std::shared_ptr<ChatRoom>> roomList;
    for (int i = 0; i < roomCount; ++i) {
        auto room = std::make_shared<ChatRoom>();
        room->setModelId(50000 + i);
        room->setName(QStringLiteral("Room %1").arg(i));
        roomList.push_back(room);
        rooms.append(room);
    }

    auto badge = std::make_shared<CountingBadge>();
    NavigatorViewController::Environment environment;
    environment.applicationIsActive = [] { return true; };
    environment.windowIsMain = [] { return true; };
    environment.showHomeScreen = [] {};
    environment.showCoachMark = [] {};
    environment.badge = badge;
    NavigatorViewController navigator(environment, false);
    QWidget* view = navigator.view();
    view->resize(260, 800);
    view->show();
    QCoreApplication::processEvents();

    const auto fillStart = WallClock::now();
    navigator.takeLoadedLists(rooms, favorites, recent);
    navigator.tableView()->viewport()->repaint();
    const double fillMs = std::chrono::duration<double, std::milli>(WallClock::now() - fillStart).count();

    // The burst: room messages from others into random rooms, and conversations' messages.
    std::mt19937 random(7);
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < 100; ++i) {
        const auto start = WallClock::now();
        const double cpuStart = cpuNowMs();
        if (i % 2 == 0) {
            const auto& room = roomList[random() % roomList.size()];
            auto message = std::make_shared<ChatRoomMessage>();
            message->setModelId(900000 + i);
            message->setProfile(person(100000 + i, QStringLiteral("Sender")));
            navigator.didLoadPushObject(room, message, QStringLiteral("create"));
        } else {
            // As the conversations manager delivers a pushed message: merged, then reported.
            const auto& conversation = all[random() % all.size()];
            const std::shared_ptr<TextMessage> message = textMessage(800000 + i);
            conversation->setUnreadCounts(QVariantMap{{QStringLiteral("1"), 1}});
            conversation->setLastMessage(message);
            manager->addConversation(conversation);
            navigator.managerDidReceiveMessage(message, conversation);
            navigator.managerDidUpdateConversation(conversation);
            navigator.managerDidUpdateConversations();
        }
        navigator.tableView()->viewport()->repaint();
        wall.push_back(std::chrono::duration<double, std::milli>(WallClock::now() - start).count());
        cpu.push_back(cpuNowMs() - cpuStart);
    }
    const auto over = std::count_if(wall.begin(), wall.end(), [](double ms) { return ms > 16.0; });
    std::printf("navigator_bench: %d conversations, %d rooms; filled and painted in %.1f ms\n", conversations,
                roomCount, fillMs);
    std::printf("burst of %zu pushed messages, one frame each (16 ms at 60 Hz):\n", wall.size());
    std::printf("  wall ms: median %.2f, p95 %.2f, slowest %.2f; frames over 16 ms: %ld\n", percentile(wall, 0.5),
                percentile(wall, 0.95), *std::max_element(wall.begin(), wall.end()), long(over));
    std::printf("  cpu  ms: median %.2f, p95 %.2f, slowest %.2f\n", percentile(cpu, 0.5), percentile(cpu, 0.95),
                *std::max_element(cpu.begin(), cpu.end()));
    std::printf("  badge total after the burst: %llu\n", static_cast<unsigned long long>(badge->last));
    Session::setCurrentSession(nullptr);
    return 0;
}
