// The picture of a meeting joined for real: the demo meeting joined from the join sheet, with the
// computer's audio, on the demo service's audio server, media server and screen relay, its peers
// sending video and sharing a screen. The meeting is left again afterwards.

#include "app/Calls/ChooseMeetingAudioWindowController.h"
#include "app/Calls/ConferenceCallManager.h"
#include "app/Calls/Sheets/JoinMeetingWindowController.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Meeting/Screen/ScreenViewController.h"
#include "app/Meeting/Video/KivoImageView.h"
#include "app/Meeting/Video/VideoGridView.h"
#include "app/Meeting/Video/VideoTileView.h"
#include "app/Meeting/Video/VideoViewController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/Shell/WindowScreenshots.h"
#include "common/Models/People/Profile.h"

#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstdio>

namespace kivo {

namespace {

using namespace std::chrono_literals;

// The join, the call's audio and the video each come within seconds; the peers' video and the
// shared screen follow the demo meeting's events, a few seconds apart.
constexpr auto kStepWait = 30s;
constexpr auto kPeersWait = 60s;

// What the video panel still lacks: the own camera's picture and another participant's, named.
QString videoPending(const MeetingWindowController& window)
{
    const auto* pane = dynamic_cast<const VideoViewController*>(window.videoViewController());
    const VideoGridView* grid = pane ? pane->videoGridView() : nullptr;
    if (!grid)
        return QStringLiteral("there is no video panel");
    const auto showsPicture = [grid](qint64 displayId) {
        const VideoTileView* tile = grid->videoTileViewWithDisplayId(displayId);
        return tile && tile->videoImageView() && !tile->videoImageView()->heldImage().isNull() ? tile : nullptr;
    };
    if (!showsPicture(0))
        return QStringLiteral("the own camera shows no picture");
    for (qint64 id : pane->currentTracks()) {
        const VideoTileView* tile = id > 0 ? showsPicture(id) : nullptr;
        if (tile && tile->profile() && !tile->profile()->fullName().isEmpty())
            return QString();
    }
    return QStringLiteral("no other participant's video shows (tracks: %1)").arg(pane->currentTracks().size());
}

QString screenPending(const MeetingWindowController& window)
{
    const auto* pane = dynamic_cast<const ScreenViewController*>(window.screenViewController());
    if (!pane || !pane->isVisible())
        return QStringLiteral("no shared screen shows");
    return pane->isLoading() ? QStringLiteral("the shared screen has no frame yet") : QString();
}

} // namespace

bool WindowScreenshots::saveMeetingRoad(MainWindowController& main)
{
    const QString name = QStringLiteral("meeting-road");
    if (!main.isActionAvailable(MainWindowController::Action::JoinMeeting)) {
        std::fprintf(stderr, "kivo: the join sheet is not registered; picture %s is left out\n", qPrintable(name));
        return false;
    }
    const std::shared_ptr<ConferenceCallManager> manager = ConferenceCallManager::sharedInstance();
    // The join sheet lists the demo meeting; its Join asks the service for it by its meeting ID.
    main.showJoinMeetingWindow();
    const auto sheet = [&main] { return qobject_cast<JoinMeetingWindowController*>(main.joinMeetingSheet()); };
    if (!waitForStep(
            name,
            [&sheet] {
                return sheet() && sheet()->isMeetingsView() && !sheet()->isLoading()
                    ? QString()
                    : QStringLiteral("the join sheet does not list the demo meeting");
            },
            kStepWait))
        return false;
    // The demo meeting, the first choice (the last is the meeting-ID field).
    const QList<QRadioButton*> choices = sheet()->findChildren<QRadioButton*>();
    const auto demo = std::find_if(choices.begin(), choices.end(), [](const QRadioButton* choice) {
        return choice->text().startsWith(QLatin1String("Demo Standup"));
    });
    if (demo == choices.end()) {
        std::fprintf(stderr, "kivo: picture %s: the join sheet offers no \"Demo Standup\"\n", qPrintable(name));
        return false;
    }
    (*demo)->click();
    sheet()->joinButton()->click();
    // The computer's audio.
    if (!waitForStep(
            name,
            [&manager] {
                ChooseMeetingAudioWindowController* chooser = manager->chooseMeetingAudioWindowController();
                return chooser && chooser->isVisible() ? QString() : QStringLiteral("the audio choice is not shown");
            },
            kStepWait))
        return false;
    manager->chooseMeetingAudioWindowController()->userClickedVoipTabButton();
    manager->chooseMeetingAudioWindowController()->enableAudioButton()->click();
    if (!waitForStep(
            name,
            [] {
                const MeetingWindowController* window = MeetingWindowController::current();
                if (!window || !window->isVisible())
                    return QStringLiteral("the meeting window is not shown");
                return window->hasReachedAudioServer() ? QString()
                                                       : QStringLiteral("the call's audio has not reached its server");
            },
            kStepWait))
        return false;
    MeetingWindowController* window = MeetingWindowController::current();
    window->resize(1180, 760);
    // "Start Webcam".
    window->startVideo(nullptr);
    bool ok = waitForStep(
                  name, [window] { return screenPending(*window); }, kPeersWait)
        && waitForStep(
                  name, [window] { return videoPending(*window); }, kPeersWait);
    if (ok) {
        // The attendees and the chat beside the video strip over the shared screen.
        window->showRightPanelView();
        ok = save(window, name, [window]() -> QString {
            if (window->isRightPanelCollapsed())
                return QStringLiteral("the attendee and chat panel is closed");
            if (QString why = videoPending(*window); !why.isEmpty())
                return why;
            return screenPending(*window);
        });
    }
    // Leaving ends the call, its video and its shared screen.
    if (MeetingWindowController* still = MeetingWindowController::current())
        still->leaveMeeting();
    ok &= waitForStep(
        name,
        [] {
            return MeetingWindowController::current() ? QStringLiteral("the meeting window is still there") : QString();
        },
        kStepWait);
    return ok;
}

} // namespace kivo
