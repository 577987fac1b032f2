// The shared-screen viewer, timed on the main thread as the meeting window drives it: a decoded
// 1920 × 1080 frame (the screen client's bytes) wrapped, presented and painted, at the fitted
// magnification and at 8×. It also checks that no frame's pixels are copied on the way: the
// image the view holds, and paints, still reads the frame's own bytes.
//
// It prints, for each magnification, the count, median, 95th percentile and slowest in
// milliseconds (the target: 4 ms at fit), and the number of frames whose pixels were copied.
//
// Then the user's share: a click on the meeting window's share button → the floating controls on
// screen (the screen client a stand-in that takes the request and reports the start from the
// event loop, as the real one does from its worker); the target is 150 ms. Run it under an X
// server (e.g. Xvfb, QT_QPA_PLATFORM=xcb) for a panel the display has shown.
//
// Usage: meeting_screen_bench [frames] [shares]   (default 200 and 30; offscreen unless a platform
// is set)

#include "app/Calls/ConferenceCallManager.h"
#include "app/Meeting/Controls/MeetingControlsWindowController.h"
#include "app/Meeting/Screen/ScreenFrameImage.h"
#include "app/Meeting/Screen/ScreenView.h"
#include "app/Meeting/Screen/ScreenViewController.h"
#include "app/Meeting/Screen/ScreenViewHost.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/UIKit/HoverButton.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallScreenClient.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// Frames that differ a little each time, as a presenter's screen does.
QByteArray frameBytes(int width, int height, int index)
{
    QImage image(width, height, QImage::Format_RGBX8888);
    image.fill(QColor(30 + index % 50, 60, 120));
    QPainter painter(&image);
    painter.fillRect((index * 37) % (width - 200), (index * 23) % (height - 100), 200, 100, Qt::white);
    painter.end();
    return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
}

struct Result {
    std::vector<double> times;
    int copies = 0;
};

Result run(kivo::ScreenViewController& viewer, const std::vector<QByteArray>& frames, int count)
{
    Result result;
    for (int i = 0; i < count; ++i) {
        const QByteArray& bytes = frames[size_t(i) % frames.size()];
        QElapsedTimer timer;
        timer.start();
        viewer.presentImage(kivo::screenFrameImage(1920, 1080, bytes));
        viewer.screenView()->repaint();
        result.times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (viewer.screenView()->image().constBits() != reinterpret_cast<const uchar*>(bytes.constData()))
            ++result.copies;
    }
    return result;
}

void report(const char* what, const Result& result, const char* target)
{
    std::printf("%-28s n=%zu median %.2f ms, p95 %.2f ms, slowest %.2f ms%s; frames copied: %d\n", what,
                result.times.size(), percentile(result.times, 0.5), percentile(result.times, 0.95),
                percentile(result.times, 1.0), target, result.copies);
}

// A screen client that takes every request and reports a share's start and stop from the event
// loop.
class ReportingScreenClient : public kivo::CallScreenClient {
public:
    bool open() override { return true; }
    bool close() override { return true; }
    void setDelegate(std::weak_ptr<kivo::CallScreenClientDelegate> delegate) override
    {
        m_delegate = std::move(delegate);
    }
    bool selectDefault() override { return report(&kivo::CallScreenClientDelegate::screenClientDidStartSharing); }
    bool selectVirtualDesktop() override { return selectDefault(); }
    bool selectDesktop() override { return true; }
    bool selectWindow() override { return true; }
    void startSharingWithSource(const void*) override { }
    bool unshare() override { return report(&kivo::CallScreenClientDelegate::screenClientDidStopSharing); }
    bool view() override { return true; }
    bool unview() override { return true; }
    bool joinRemoteControl() override { return true; }
    bool leaveRemoteControl() override { return true; }
    bool endRemoteControl() override { return true; }

private:
    bool report(void (kivo::CallScreenClientDelegate::*event)(kivo::CallScreenClient*))
    {
        QTimer::singleShot(0, [this, event] {
            if (const std::shared_ptr<kivo::CallScreenClientDelegate> delegate = m_delegate.lock())
                (delegate.get()->*event)(this);
        });
        return true;
    }
    std::weak_ptr<kivo::CallScreenClientDelegate> m_delegate;
};

class ReportingScreenLibrary : public kivo::CallScreenClient::Library {
public:
    bool globalInitialize() override { return true; }
    void globalTerminate() override { }
    std::shared_ptr<kivo::CallScreenClient> initWithURL(const QString&, const QString&, quint64, const QString&,
                                                        const proxy_param_s*) override
    {
        return std::make_shared<ReportingScreenClient>();
    }
};

// Runs the event loop until `done`, at most five seconds; false when it did not come.
template <class Done>
bool runUntil(Done done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Share clicks on the home view's button → the floating controls exposed, `shares` times.
bool timeShares(int shares, std::vector<double>& times)
{
    QTemporaryDir folder;
    kivo::UserDefaults defaults(folder.filePath(QStringLiteral("kivo.conf")));
    auto user = std::make_shared<kivo::Profile>();
    user->setModelId(101);
    kivo::Session::setCurrentSession(user);
    kivo::CallScreenClient::setLibrary(std::make_shared<ReportingScreenLibrary>());
    kivo::ConferenceCallManager::Environment environment;
    environment.showMeetingOngoingView = [](const std::shared_ptr<kivo::Meeting>&) {};
    environment.didAnswerCallWithMeeting = [](const std::shared_ptr<kivo::Meeting>&) {};
    kivo::ConferenceCallManager manager(defaults, environment);
    kivo::MeetingWindowController::Environment windowEnvironment;
    windowEnvironment.sessionBus = QDBusConnection(QStringLiteral("no-bus"));
    windowEnvironment.systemBus = QDBusConnection(QStringLiteral("no-bus"));
    windowEnvironment.audioDevices = [] { return QList<kivo::AudioDevice>(); };
    windowEnvironment.savedInputDeviceId = [] { return std::optional<QString>(); };
    windowEnvironment.savedOutputDeviceId = [] { return std::optional<QString>(); };
    windowEnvironment.dismissMutedNotification = [] {};
    windowEnvironment.mainWindow = []() -> QWidget* { return nullptr; };
    windowEnvironment.screenCount = [] { return 1; };

    // The full record of a call with its screen-sharing relay, but without an id: never joined.
    auto meeting = std::make_shared<kivo::Meeting>();
    meeting->setModelId(700);
    meeting->setSummary(QStringLiteral("Demo Standup"));
    auto call = std::make_shared<kivo::Call>();
    call->setHost(QStringLiteral("audio.kivo.test:5000"));
    call->setUuid(QStringLiteral("bench-call"));
    call->setDesktopStrovaUrl(QStringLiteral("wss://screen.kivo.test/desktop"));
    meeting->setCall(call);
    kivo::MeetingWindowController window(manager, meeting, false, {}, windowEnvironment);
    // The manager's window, as a joined meeting's is: the control bar's share item reaches it
    // through the manager. The window is this function's own.
    manager.setMeetingWindowController(std::shared_ptr<kivo::MeetingWindow>(&window, [](kivo::MeetingWindow*) {}));
    window.show();
    auto* button = window.findChild<kivo::HoverButton*>(QStringLiteral("shareScreenButton"));
    if (!button || !runUntil([&window] { return window.windowHandle() && window.windowHandle()->isExposed(); }))
        return false;
    for (int i = 0; i < shares; ++i) {
        QElapsedTimer timer;
        timer.start();
        button->click();
        const bool shown = runUntil([&window] {
            kivo::MeetingControlsWindowController* floating = window.existingMeetingControlsWindowController();
            return floating && floating->window()->windowHandle() && floating->window()->windowHandle()->isExposed();
        });
        if (!shown)
            return false;
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        window.stopSharingScreenOrRemoteControl(false);
        if (!runUntil([&window] { return !window.isSharing() && !window.existingMeetingControlsWindowController(); }))
            return false;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.showNormal();
    }
    window.leaveMeeting();
    manager.setMeetingWindowController(nullptr);
    kivo::CallScreenClient::setLibrary(nullptr);
    kivo::Session::setCurrentSession(nullptr);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    std::vector<QByteArray> frames;
    for (int i = 0; i < 8; ++i)
        frames.push_back(frameBytes(1920, 1080, i));

    kivo::ScreenViewHost host;
    kivo::ScreenViewController viewer(std::make_shared<kivo::Call>(), &host, kivo::Clock::system());
    viewer.resize(960, 568);
    viewer.show();
    viewer.updateLayout();
    viewer.presentImage(kivo::screenFrameImage(1920, 1080, frames[0]));
    QCoreApplication::processEvents();

    report("1080p frame at fit", run(viewer, frames, count), " (target 4 ms)");
    while (viewer.magnification() < kivo::ScreenViewController::kMaximumMagnification)
        viewer.zoomIn();
    QCoreApplication::processEvents();
    report("1080p frame at 8x", run(viewer, frames, count), "");

    const int shares = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    std::vector<double> times;
    if (!timeShares(shares, times)) {
        std::fprintf(stderr, "the floating controls did not come after a share click\n");
        return 1;
    }
    std::printf("%-28s n=%zu median %.2f ms, p95 %.2f ms, slowest %.2f ms (target 150 ms)\n", "share click to controls",
                times.size(), percentile(times, 0.5), percentile(times, 0.95), percentile(times, 1.0));
    return 0;
}
