// The chat view over one conversation of 10,000 messages held by the fake REST service (pages of
// 50). A measuring program, not a test.
//
// It opens the conversation (first page, rows, first frame), then scrolls up 60 pixels a frame,
// painting each, while the view asks for older pages as it reaches the top; every frame is timed,
// and so is every arrival of a page (its merge into the rows and the frame after it), since the
// user sees both. It goes on until every message is loaded or 30 s have passed. Then it sends one
// message and times its way to the screen: the record takes it, the rows are rebuilt, the view
// scrolls to it and paints. It prints counts, median, 95th percentile and slowest against the
// 16 ms of one frame at 60 Hz, in wall-clock and in the main thread's processor time.
//
// Usage: chat_view_bench [messages]   (default 10000; runs offscreen unless a platform is set)

#include "app/Chat/ChatTable.h"
#include "app/Chat/TextConversationViewController.h"
#include "app/UIKit/KivoAlert.h"
#include "bench/ChatBenchSupport.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Utilities/DravoSettings.h"
#include "tests/support/FakeRestService.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using kivo::bench::cpuNowMs;
using kivo::bench::percentile;
using kivo::bench::WallClock;

struct Frames {
    std::vector<double> wall;
    std::vector<double> cpu;
    template <typename Work>
    void measure(Work&& work)
    {
        const auto wallStart = WallClock::now();
        const double cpuStart = cpuNowMs();
        work();
        wall.push_back(std::chrono::duration<double, std::milli>(WallClock::now() - wallStart).count());
        cpu.push_back(cpuNowMs() - cpuStart);
    }
};

void report(const char* what, const Frames& frames)
{
    const auto over = std::count_if(frames.wall.begin(), frames.wall.end(), [](double ms) { return ms > 16; });
    const auto overCpu = std::count_if(frames.cpu.begin(), frames.cpu.end(), [](double ms) { return ms > 16; });
    std::printf("%s: %zu frames; wall median %.2f ms, p95 %.2f ms, slowest %.2f ms; cpu median %.2f ms, p95 %.2f ms, "
                "slowest %.2f ms; %lld over 16 ms (wall), %lld (cpu)\n",
                what, frames.wall.size(), percentile(frames.wall, 0.5), percentile(frames.wall, 0.95),
                percentile(frames.wall, 1.0), percentile(frames.cpu, 0.5), percentile(frames.cpu, 0.95),
                percentile(frames.cpu, 1.0), static_cast<long long>(over), static_cast<long long>(overCpu));
}

} // namespace

int main(int argc, char** argv)
{
    const kivo::bench::ChatBenchSetUp setUp(argc, argv, 60);
    const int count = setUp.count();

    kivo::test::FakeRestService service;
    if (!service.isRunning()) {
        std::fprintf(stderr, "chat_view_bench: the fake service did not start: %s\n", qPrintable(service.failure()));
        return 1;
    }
    const std::shared_ptr<kivo::DravoSettings> settings = kivo::DravoSettings::settings();
    settings->setRelayHost(QStringLiteral("127.0.0.1"));
    settings->setRelayHostPort(service.port());
    settings->setRelayHostSecure(false);
    bool loaded = false;
    settings->whenLoaded([&loaded] { loaded = true; });
    if (!kivo::test::waitUntil([&loaded] { return loaded; }, std::chrono::seconds(30)))
        return 1;
    kivo::DravoModelObjectManager::sharedManager();

    QJsonArray messages;
    for (int i = 0; i < count; ++i) {
        QString text = QStringLiteral("message %1: ").arg(i + 1);
        text += QStringLiteral("plan review release design notes ").repeated(1 + i % 7);
        messages.append(QJsonObject{{"id", 100 + i}, {"content", text}, {"profile_id", i % 3 == 0 ? 1 : 2}});
    }
    const QJsonObject seed{
        {"currentProfileId", 1},
        {"pageSize", 50},
        {"profiles",
         QJsonArray{QJsonObject{{"id", 1}, {"full_name", "Demo User"}},
                    QJsonObject{{"id", 2}, {"full_name", "Ada Park"}}}},
        {"conversations",
         QJsonArray{QJsonObject{{"id", 5}, {"profile_ids", QJsonArray{1, 2}}, {"messages", messages}}}}};
    if (!service.seedConversations(seed))
        return 1;
    auto me = std::make_shared<kivo::Profile>();
    me->setModelId(1);
    me->setFullName(QStringLiteral("Demo User"));
    kivo::Session::setCurrentSession(me);
    // A signed-in session holds the service's session cookie (signing in sets it); without one,
    // every answer's check of the cookie would log that there is none.
    kivo::DravoModel::setCurrentSessionCookie(QStringLiteral("chat-view-bench-session"));

    auto ada = std::make_shared<kivo::Profile>();
    ada->setModelId(2);
    ada->setFullName(QStringLiteral("Ada Park"));
    auto conversation = std::make_shared<kivo::TextConversation>();
    conversation->setModelId(5);
    conversation->setProfiles({me, ada});

    const auto openStart = WallClock::now();
    std::unique_ptr<kivo::TextConversationViewController> view =
        kivo::TextConversationViewController::withTextConversation(conversation);
    view->resize(820, 560);
    view->show();
    if (!kivo::test::waitUntil([&] { return view->model().rowCount() > 0 && !view->isLoadingFirstPage(); },
                               std::chrono::seconds(30)))
        return 1;
    view->repaint();
    const double openMs = std::chrono::duration<double, std::milli>(WallClock::now() - openStart).count();
    std::printf("chat view, %d messages at the fake service in pages of 50, 820 x 560\n", count);
    std::printf("open (first page over loopback, rows, first frame): %.1f ms wall\n", openMs);

    // Scrolling up a frame at a time; pages arrive in between and are timed as frames too.
    QScrollBar* bar = view->table()->verticalScrollBar();
    Frames scrolling;
    Frames arrivals;
    int pages = 0;
    const auto deadline = WallClock::now() + std::chrono::seconds(30);
    while (conversation->messages().size() < count && WallClock::now() < deadline) {
        const qsizetype before = conversation->messages().size();
        arrivals.measure([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            view->table()->viewport()->repaint();
        });
        if (conversation->messages().size() > before) {
            ++pages;
        } else {
            arrivals.wall.pop_back();
            arrivals.cpu.pop_back();
        }
        if (bar->value() > 0 || !view->isLoadingNextPage()) {
            scrolling.measure([&] {
                bar->setValue(std::max(0, bar->value() - 60));
                view->table()->viewport()->repaint();
            });
        }
    }
    std::printf("paged back to %lld of %d messages in %d pages\n",
                static_cast<long long>(conversation->messages().size()), count, pages);
    report("scrolling up, a frame each 60 px", scrolling);
    report("a page arriving (merge, rows, frame)", arrivals);

    // A sent message on its way to the screen.
    view->scrollToBottom();
    QCoreApplication::processEvents();
    Frames sending;
    for (int i = 0; i < 20; ++i) {
        sending.measure([&] {
            conversation->sendMessage(QStringLiteral("sent %1").arg(i));
            view->rebuildRows();
            view->scrollToBottom();
            view->table()->viewport()->repaint();
        });
        QCoreApplication::processEvents();
    }
    report("a sent message painted", sending);
    view->cleanUpDelegatesAndUnregisterNotification();
    view.reset();
    kivo::test::waitUntil([] { return kivo::DravoModelObjectManager::sharedManager()->operationCount() == 0; },
                          std::chrono::seconds(10));
    return 0;
}
