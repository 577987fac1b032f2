// The chat table with 10,000 messages of mixed lengths, with emoji, image previews and room
// mentions. A measuring program, not a test.
//
// It opens the table (rows set and laid out, the rows near the top measured, the first frame
// painted), scrolls from the top to the bottom a step at a time painting each frame (rows are
// measured as they come near), and zooms in once at the bottom and once in the middle (every
// cached text and height flushed, the rows laid out again with the shown ones measured, the frame
// painted). It prints the opening time, the scroll frames' count, median, 95th percentile and
// slowest against the 16 ms of one frame at 60 Hz, the zoom steps against 100 ms, in wall-clock and
// in the main thread's processor time (which other work on a busy machine does not inflate), and
// how many rows each step measured.
//
// Usage: chat_table_bench [messages]   (default 10000; runs offscreen unless a platform is set)

#include "app/Chat/ChatTable.h"
#include "app/Chat/ChatTableViewController.h"
#include "bench/ChatBenchSupport.h"
#include "common/Models/Account/Session.h"
#include "common/Models/ChatRooms/ChatRoomMention.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "common/Models/Conversations/Attachment.h"
#include "common/Models/Conversations/TextMessage.h"

#include <QBuffer>
#include <QImage>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using kivo::bench::cpuNowMs;
using kivo::bench::percentile;
using kivo::bench::WallClock;

struct Times {
    double wallMs = 0;
    double cpuMs = 0;
};

template <typename Work>
Times measure(Work&& work)
{
    const auto wallStart = WallClock::now();
    const double cpuStart = cpuNowMs();
    work();
    return {std::chrono::duration<double, std::milli>(WallClock::now() - wallStart).count(), cpuNowMs() - cpuStart};
}

QString previewData(int seed)
{
    QImage image(320 + seed % 5 * 40, 240 - seed % 3 * 40, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(seed * 37 % 360, 120, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 70);
    return "data:image/jpeg;base64," + QString::fromLatin1(bytes.toBase64());
}

} // namespace

int main(int argc, char** argv)
{
    const kivo::bench::ChatBenchSetUp setUp(argc, argv, 1);
    const int count = setUp.count();

    auto me = std::make_shared<kivo::Profile>();
    me->setModelId(7);
    me->setFullName("Demo User");
    kivo::Session::setCurrentSession(me);
    std::vector<std::shared_ptr<kivo::Profile>> people;
    for (int i = 0; i < 12; ++i) {
        auto person = std::make_shared<kivo::Profile>();
        person->setModelId(100 + i);
        person->setFullName(QStringLiteral("Person %1").arg(i));
        people.push_back(person);
    }
    people.push_back(me);

    static const char* const words[] = {"plan", "review", "release", "design", "notes", "meeting", "today", "later",
                                        "ship", "build",  "test",    "draft",  "idea",  "budget",  "team",  "call"};
    static const char* const emoji[] = {":smile:", ":thumbsup:", ":sunny:", ":tada:", ":)"};
    std::mt19937 random(58);
    std::vector<QString> previews;
    for (int i = 0; i < 8; ++i)
        previews.push_back(previewData(i));

    QList<std::shared_ptr<kivo::AbstractTextMessage>> messages;
    QDateTime at = QDateTime::currentDateTime().addDays(-60);
    for (int i = 0; i < count; ++i) {
        at = at.addSecs(300 + random() % 600);
        const int length = random() % 10 < 7 ? 3 + random() % 12 : 30 + random() % 120;
        QStringList text;
        for (int w = 0; w < length; ++w)
            text << QString::fromLatin1(words[random() % std::size(words)]);
        if (random() % 6 == 0)
            text.insert(random() % text.size(), QString::fromLatin1(emoji[random() % std::size(emoji)]));
        std::shared_ptr<kivo::AbstractTextMessage> message;
        if (random() % 5 == 0) {
            auto room = std::make_shared<kivo::ChatRoomMessage>();
            const auto mentioned = people[random() % people.size()];
            const QString name = "@" + mentioned->fullName();
            text.prepend(name);
            auto mention = std::make_shared<kivo::ChatRoomMention>();
            mention->setProfile(mentioned);
            mention->setRange({0, name.size()});
            room->setIndividualChatRoomMentions({mention});
            message = room;
        } else {
            message = std::make_shared<kivo::TextMessage>();
        }
        message->setModelId(i + 1);
        message->setProfile(people[random() % people.size()]);
        message->setContent(text.join(' '));
        message->setCreatedAt(at);
        if (random() % 20 == 0) {
            auto image = std::make_shared<kivo::Attachment>();
            image->setFileName("photo.jpg");
            image->setContentType("image/jpeg");
            image->setUrl("/files/photo.jpg");
            image->setPreviewData(previews[random() % previews.size()]);
            message->setAttachment(image);
        }
        messages.append(message);
    }

    kivo::ChatTableViewController pane;
    pane.setIsChatRoom(true);
    pane.resize(640, 800);
    pane.show();
    QCoreApplication::processEvents();
    kivo::ChatTable* table = pane.table();
    const Times open = measure([&] {
        pane.setRows(kivo::ChatTableModel::rowsWithDays(messages));
        table->doItemsLayout();
        table->scrollToTop();
        table->viewport()->repaint();
    });

    std::vector<double> wall;
    std::vector<double> cpu;
    QScrollBar* bar = table->verticalScrollBar();
    const int step = std::max(1, table->viewport()->height() / 3);
    while (bar->value() < bar->maximum()) {
        const Times frame = measure([&] {
            bar->setValue(std::min(bar->maximum(), bar->value() + step));
            table->viewport()->repaint();
        });
        wall.push_back(frame.wallMs);
        cpu.push_back(frame.cpuMs);
    }

    const auto measuredRows = [&] {
        int measured = 0;
        for (int row = 0; row < pane.model().rowCount(); ++row)
            measured += pane.model().rowAt(row)->message && pane.isRowHeightMeasured(row) ? 1 : 0;
        return measured;
    };
    const int measuredByScrolling = measuredRows();
    // A zoom step as the user makes it: the rows laid out again, those shown measured, the frame.
    const auto zoomStep = [&](double expectedSize) {
        const Times step = measure([&] {
            pane.zoomIn();
            table->doItemsLayout();
            table->viewport()->repaint();
        });
        if (pane.fontSize() != expectedSize)
            std::fprintf(stderr, "zoom went to %.0f, not %.0f\n", pane.fontSize(), expectedSize);
        return step;
    };
    const Times zoom = zoomStep(16);
    const int measuredByZoom = measuredRows();
    const bool stayedAtBottom = pane.isScrolledToBottom();
    bar->setValue(bar->maximum() / 2);
    const int middleRow = table->indexAt(QPoint(1, 0)).row();
    const Times zoomMiddle = zoomStep(18);
    const int middleRowAfter = table->indexAt(QPoint(1, 0)).row();

    std::printf("chat table, %d messages in %lld rows, %d x %d\n", count,
                static_cast<long long>(pane.model().rowCount()), table->viewport()->width(),
                table->viewport()->height());
    std::printf("open (rows laid out, those near the top measured, first frame): %.1f ms wall, %.1f ms cpu\n",
                open.wallMs, open.cpuMs);
    const auto over = std::count_if(wall.begin(), wall.end(), [](double ms) { return ms > 16.0; });
    const auto overCpu = std::count_if(cpu.begin(), cpu.end(), [](double ms) { return ms > 16.0; });
    std::printf("scroll top to bottom: %zu frames; wall median %.2f ms, p95 %.2f ms, slowest %.2f ms; "
                "cpu median %.2f ms, p95 %.2f ms, slowest %.2f ms; %lld frames over 16 ms (wall), %lld (cpu)\n",
                wall.size(), percentile(wall, 0.5), percentile(wall, 0.95), percentile(wall, 1.0), percentile(cpu, 0.5),
                percentile(cpu, 0.95), percentile(cpu, 1.0), static_cast<long long>(over),
                static_cast<long long>(overCpu));
    std::printf("rows measured while scrolling: %d\n", measuredByScrolling);
    std::printf("zoom step 12 -> 16 at the bottom (flush, lay out, measure the rows near the view, frame): "
                "%.1f ms wall, %.1f ms cpu (budget 100 ms); %d rows measured; %s at the bottom\n",
                zoom.wallMs, zoom.cpuMs, measuredByZoom, stayedAtBottom ? "still" : "NOT");
    std::printf("zoom step 16 -> 18 in the middle: %.1f ms wall, %.1f ms cpu (budget 100 ms); top row %d before, "
                "%d after\n",
                zoomMiddle.wallMs, zoomMiddle.cpuMs, middleRow, middleRowAfter);
    kivo::Session::setCurrentSession(nullptr);
    return 0;
}
