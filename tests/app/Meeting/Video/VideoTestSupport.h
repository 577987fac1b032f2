/*
 * Builds a VideoViewController over recorded collaborators, so that a test can drive the panel and
 * then read what it did. make() joins the fixture's members through an Environment and creates the
 * panel, started() waits for the client's start entry, and drain() lets delivered reports take
 * effect. The factory, the host and the layout maker write to one shared string list, which puts
 * their calls in a common order.
 */
#pragma once

// What the video panel's tests share: the recording video factory installed, a signed-in user
// (101, "Mira Tessel"), a call of three (or two) with its control and STUN addresses, a host that
// writes what the panel asks of it into the factory's log, layout views that note which kind they
// are, a manual clock, and the panel made over all of them (unloaded until make()).

#include "app/Meeting/Video/VideoGridView.h"
#include "app/Meeting/Video/VideoPIPView.h"
#include "app/Meeting/Video/VideoTableView.h"
#include "app/Meeting/Video/VideoTileView.h"
#include "app/Meeting/Video/VideoViewController.h"
#include "app/Meeting/Video/VideoViewHost.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/DispatchQueue.h"
#include "platform/ManualClock.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/support/RecordingVideoClient.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace kivo::test::video_test_support {

inline constexpr qint64 kUserId = 101;

// Requests to the host become log entries, while its questions are answered from the public
// fields. A test sets those before the panel asks, for instance sideWindowShown = true ahead of
// make() to get the side list.
class RecordingHost : public VideoViewHost {
public:
    explicit RecordingHost(std::shared_ptr<QStringList> log) : m_log(std::move(log)) { }

    // The host keeps ownership of the widget; callers get a plain pointer that is good as long as
    // the host lives.
    QWidget* window() const override { return windowWidget.get(); }
    bool showShareVideoDisabledAlert() override
    {
        *m_log << QStringLiteral("host showShareVideoDisabledAlert");
        // The request is logged whichever answer the test has chosen; true stands for a host that
        // refuses video.
        return refusesVideo;
    }
    void updateStartVideoButton() override { *m_log << QStringLiteral("host updateStartVideoButton"); }
    void adjustVideoAndScreenWindow() override { *m_log << QStringLiteral("host adjustVideoAndScreenWindow"); }
    void showVideoViewToMeetingWindow() override { *m_log << QStringLiteral("host showVideoView"); }
    void hideVideoViewFromMeetingWindow() override { *m_log << QStringLiteral("host hideVideoView"); }
    bool isShowingVideoSideWindow() const override { return sideWindowShown; }
    bool hasScreenViewController() const override { return screenShown; }
    void finalizeVideoWindow() override { *m_log << QStringLiteral("host finalizeVideoWindow"); }
    void proxyAuthRequired() override { *m_log << QStringLiteral("host proxyAuthRequired"); }

    std::unique_ptr<QWidget> windowWidget = std::make_unique<QWidget>();
    bool refusesVideo = false;
    bool sideWindowShown = false;
    bool screenShown = false;

private:
    const std::shared_ptr<QStringList> m_log;
};

// The two ids are separate: `id` numbers the participation, `profileId` the person. Ada has
// participation 2 and profile 102, and it is 102 that finds her profile.
inline QJsonObject participation(qint64 id, qint64 profileId, const char* name)
{
    return QJsonObject{
        {"id", id}, {"status", "present"}, {"profile", QJsonObject{{"id", profileId}, {"full_name", name}}}};
}

// Any number above 2 gives three participants, any other gives two. With two the panel uses
// picture-in-picture, with three the grid, unless the side window is shown.
inline std::shared_ptr<Call> makeCall(int people)
{
    QJsonArray participations{participation(1, kUserId, "Mira Tessel"), participation(2, 102, "Ada Park")};
    if (people > 2)
        participations.append(participation(3, 103, "Bo Lindqvist"));
    return Call::modelWithDictionary(QJsonObject{{"id", 4711},
                                                 {"control_url", "wss://video.kivo.example/control"},
                                                 {"stun_server_url", "stun:stun.kivo.example:3478"},
                                                 {"participations", participations}});
}

// A frame of `color`, 8 × 6 pixels.
inline VideoFrameImage frameOf(QColor color)
{
    // Four bytes a pixel, in the order red, green, blue, opaque: 8 pixels make a row of 32 bytes,
    // and 8 × 6 = 48 pixels make 192 bytes. Width, height, row length and loop count must be
    // changed together.
    VideoFrameImage frame;
    frame.width = 8;
    frame.height = 6;
    frame.bytesPerRow = 32;
    for (int i = 0; i < 48; ++i)
        frame.pixels.append(char(color.red())).append(char(color.green())).append(char(color.blue())).append('\xff');
    return frame;
}

class VideoPanelTest : public ::testing::Test {
protected:
    VideoPanelTest() { DravoModel::setCurrentSessionCookie(QStringLiteral("relay-cookie-1")); }
    ~VideoPanelTest() override
    {
        // This body runs before the members are destroyed, so the panel and the host's window
        // still exist as keys. The alert queue belongs to a shared instance, and entries left in
        // it would reach the next test. `pane` is null in a test that never called make().
        if (pane)
            ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(pane.get());
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(host.window());
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(nullptr);
    }

    // The panel over the recording host, layout views and clock; `cameras` cameras attached.
    void make(bool myVideo, int people = 3, int cameras = 1)
    {
        // Cameras are appended, so a second make() in one test adds to those already attached.
        for (int i = 0; i < cameras; ++i)
            video.factory->cameras << VideoDevice{QStringLiteral("cam-%1").arg(i), QStringLiteral("Camera"), i == 0};
        call = makeCall(people);
        VideoViewController::Environment environment;
        environment.host = &host;
        environment.clock = clock;
        // Read at each call, not copied: a test may flip `preview` after make(), and the panel
        // sees the new value the next time it asks.
        environment.showPreviewForMyOwnVideo = [this] { return preview; };
        // Translates the controller's layout kind into the view's own kind. The number in the
        // "layout" log entry is the view's kind, not the controller's.
        environment.makeLayoutView = [this](VideoViewController::LayoutKind kind) {
            const auto made = kind == VideoViewController::LayoutKind::PictureInPicture
                ? VideoGridView::Kind::PictureInPicture
                : kind == VideoViewController::LayoutKind::SideList ? VideoGridView::Kind::SideList
                                                                    : VideoGridView::Kind::Grid;
            *log << QStringLiteral("layout %1").arg(int(made));
            // The casts give the branches one common pointer type, which the conditional operator
            // needs.
            return made == VideoGridView::Kind::PictureInPicture ? static_cast<VideoGridView*>(new VideoPIPView)
                : made == VideoGridView::Kind::SideList          ? static_cast<VideoGridView*>(new VideoTableView)
                                                                 : new VideoGridView;
        };
        // The new panel is complete before the assignment destroys the old one. After a second
        // make(), tile pointers must be fetched again.
        pane = std::make_unique<VideoViewController>(call, myVideo, environment);
        // 508 is the 28 of the title strip plus 480, so a 640 × 480 picture fits exactly.
        pane->resize(640, 508);
    }

    // Runs what is queued on the main queue now (the client's deliveries before it).
    static bool drain()
    {
        // The marker block runs after the blocks already queued, but work that those blocks queue
        // in turn may still be pending. The flag is shared because the marker could run after a
        // timed-out wait has returned.
        auto reached = std::make_shared<bool>(false);
        DispatchQueue::main()->async([reached] { *reached = true; });
        return waitUntil([reached] { return *reached; });
    }

    // Use it once started() has returned true; before that the panel may not have made its client.
    RecordingVideoClient* client() const { return video.factory->client(); }
    // The client made and started (the proxy is looked up first).
    bool started()
    {
        return waitUntil([this] { return log->filter(QStringLiteral("start ")).size() > 0; });
    }
    // The texts of the alerts queued for `window`: "message | informative | buttons".
    static QStringList alertsFor(QObject* window)
    {
        QStringList texts;
        for (const ErrorMessageCoodinator::AlertViewItem& item :
             ErrorMessageCoodinator::sharedInstance().alertViewsForWindow(window))
            texts << QStringLiteral("%1 | %2 | %3")
                         .arg(item.alertView->messageText(), item.alertView->informativeText(),
                              item.alertView->buttons().join(", "));
        return texts;
    }

    // The order of the members matters. `log` takes its list from `video` and `host` takes it from
    // `log`, so each must come after its source. `pane` comes last and is therefore destroyed
    // first, while the host, clock and preview flag that its environment refers to are still
    // alive.
    ScopedVideoFactory video;
    ScopedCurrentProfile signedIn{signedInProfile(kUserId, "Mira Tessel", {})};
    const std::shared_ptr<QStringList> log = video.factory->log;
    RecordingHost host{log};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    bool preview = true;
    std::shared_ptr<Call> call;
    std::unique_ptr<VideoViewController> pane;
};

} // namespace kivo::test::video_test_support
