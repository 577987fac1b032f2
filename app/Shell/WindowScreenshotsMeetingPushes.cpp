// The pictures of what others do in a meeting: the meeting's chat pane in the window's right
// panel, the alert that tells the user, at the window, that the host muted them, and the alert
// that another participant's shared screen took over from the one shown.

#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/Meeting/Window/MeetingWindowPanes.h"
#include "app/Shell/WindowScreenshots.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"

namespace kivo {

namespace {

std::shared_ptr<CallParticipation> participationOf(qint64 profileId, const QString& name)
{
    auto profile = std::make_shared<Profile>();
    profile->setModelId(profileId);
    profile->setFullName(name);
    profile->setDisplayName(name.section(QLatin1Char(' '), 0, 0));
    auto participation = std::make_shared<CallParticipation>();
    participation->setProfile(profile);
    participation->setStatus(QStringLiteral("present"));
    return participation;
}

} // namespace

bool WindowScreenshots::saveMeetingPushes(MeetingWindowController& window)
{
    const std::shared_ptr<Call> call = window.call();
    if (!call)
        return false;
    bool ok = true;

    // The chat pane, the right panel open.
    if (window.isRightPanelCollapsed())
        window.expandOrCollapseRightPanel();
    MeetingChatPane* pane = window.meetingChatViewController();
    ok &= pane
        && waitForPicture(&window, QStringLiteral("meeting-chat-pane"),
                          [pane]() -> QString {
                              if (!pane->isVisible() || pane->width() < 100 || pane->height() < 100)
                                  return QStringLiteral("the chat pane is not shown (%1 x %2)")
                                      .arg(pane->width())
                                      .arg(pane->height());
                              return QString();
                          })
        && store(pane->grab(), QStringLiteral("meeting-chat-pane"));

    // Muted by the host while the window is the active one.
    const bool audioEnabled = call->isAudioEnabled();
    call->setAudioEnabled(true);
    window.activateWindow();
    window.raise();
    const auto alertTitled = [&window](const QString& title) -> QWidget* {
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViewsForWindow(&window))
            if (item.alertView->messageText() == title)
                return qobject_cast<QWidget*>(item.alertView->window());
        return nullptr;
    };
    if (waitForPicture(&window, QStringLiteral("muted-by-alert"), [&window] {
            return window.isActiveWindow() ? QString() : QStringLiteral("the meeting window is not active");
        })) {
        auto own = std::make_shared<CallParticipation>();
        own->setProfile(Session::currentProfile());
        own->setMuter(participationOf(101, QStringLiteral("Ada Park"))->profile());
        window.callParticipationWasMuted(own, false);
        ok &= saveAttachedSheet(
            &window, [&alertTitled] { return alertTitled(QStringLiteral("You were muted by Ada")); },
            QStringLiteral("muted-by-alert"));
    } else {
        ok = false;
    }
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(&window);
    call->setAudioEnabled(audioEnabled);

    // Bo's shared screen takes over from Ada's: the viewer's window and the alert.
    const QRect geometry = window.geometry();
    window.screenPresentationStartedByCallParticipation(participationOf(101, QStringLiteral("Ada Park")));
    window.screenPresentationTakenOverByCallParticipation(participationOf(102, QStringLiteral("Bo Lind")));
    ok &= saveAttachedSheet(
        &window, [&alertTitled] { return alertTitled(QStringLiteral("Screen Share Available")); },
        QStringLiteral("screen-share-available"));
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(&window);
    window.screenPresentationEnded();
    window.setGeometry(geometry);
    return ok;
}

} // namespace kivo
