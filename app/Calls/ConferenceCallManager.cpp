/*
 * Decides how a meeting reaches the user and carries the join through.
 * presentJoinPanelForMeeting() joins at once, returns to a window already open for the meeting, or
 * puts up a join panel and records the ring. joinCallForMeeting() leaves the current call, then
 * opens a meeting window or asks about audio first. These paths share the current meeting window,
 * the audio window, the list of join panels and the stored list of rung calls. Panels and meeting
 * windows come from factories, and a step that lacks its factory logs a warning and stops.
 */
#include "app/Calls/ConferenceCallManager.h"

#include "app/Calls/ChooseMeetingAudioWindowController.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Navigator/NavigatorViewController.h"
#include "app/Shell/KivoDesktopHost.h"
#include "app/SignIn/LoginManager.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipationArrayAdditions.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/JoinableMeeting.h"
#include "common/Models/Meetings/Meeting.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QScreen>

#include <algorithm>
#include <mutex>

namespace kivo {

namespace {

// The encoder and the decoder share these names. Renaming either key makes lists that are already
// stored decode as empty.
constexpr const char* kCallIdKey = "callId";
constexpr const char* kRunningLateActionCountKey = "runningLateActionCount";

// The stored rung list: a JSON array of objects with a call id (a number, or null for a meeting
// that had no call) and a count. Anything else is an empty list.
std::vector<RungCallArchive> decodeRungCalls(const QString& stored)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(stored.toUtf8(), &error);
    if (stored.isEmpty() || error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    std::vector<RungCallArchive> calls;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject entry = value.toObject();
        const QJsonValue callId = entry.value(QLatin1String(kCallIdKey));
        const QJsonValue count = entry.value(QLatin1String(kRunningLateActionCountKey));
        // A missing key gives an undefined value, which is neither null nor a number, so an entry
        // without a call id fails while one with an explicit null passes. An element that is not
        // an object fails on the first test.
        const bool wellFormed = value.isObject() && (callId.isNull() || callId.isDouble()) && count.isDouble();
        // One bad entry discards the whole list, including the entries already read, so calls
        // recorded there can ring once more.
        if (!wellFormed) {
            KLOG_WARNING("the stored list of calls that have rung is not readable; starting an empty one");
            return {};
        }
        RungCallArchive call;
        // JSON numbers are read as doubles, so an id comes back exact up to 2 to the power of 53.
        // A null leaves callId unset.
        if (callId.isDouble())
            call.callId = qint64(callId.toDouble());
        call.runningLateActionCount = qint64(count.toDouble());
        calls.push_back(call);
    }
    return calls;
}

QString encodeRungCalls(const std::vector<RungCallArchive>& calls)
{
    QJsonArray array;
    for (const RungCallArchive& call : calls) {
        QJsonObject entry;
        // An unset id is written as an explicit null, the form decodeRungCalls() accepts. A call
        // 42 with one running-late action is stored with callId 42 and runningLateActionCount 1.
        entry.insert(QLatin1String(kCallIdKey), call.callId ? QJsonValue(double(*call.callId)) : QJsonValue());
        entry.insert(QLatin1String(kRunningLateActionCountKey), double(call.runningLateActionCount));
        array.append(entry);
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

bool sameModelId(const std::shared_ptr<Meeting>& a, const std::shared_ptr<Meeting>& b)
{
    // An id is required, so a meeting that has none yet matches nothing, not even itself, and no
    // open panel or window is found for it.
    return a && b && a->modelId() && a->modelId() == b->modelId();
}

std::optional<qint64> callIdOf(const std::shared_ptr<Meeting>& meeting)
{
    // No meeting, no call and a call without an id all end as nullopt, so callers have one case to
    // test.
    const std::shared_ptr<Call> call = meeting ? meeting->call() : nullptr;
    return call ? call->modelId() : std::nullopt;
}

ConferenceCallManager::Environment programEnvironment(ConferenceCallManager::Environment given)
{
    // Only hooks the caller left empty are filled in, so each can be replaced separately.
    // showSignInWindow gets no default here; install() sets it, and returnGuestToSignIn() tests
    // for it.
    if (!given.showMeetingOngoingView)
        given.showMeetingOngoingView = [](const std::shared_ptr<Meeting>& meeting) {
            // The main window is looked up on each call and not captured, so the hook works with
            // whichever one exists at that time and does nothing when there is none.
            if (MainWindowController* main = MainWindowController::currentMainWindowController())
                main->showMeetingOngoingViewControllerWithMeeting(meeting);
        };
    if (!given.didAnswerCallWithMeeting)
        given.didAnswerCallWithMeeting = [](const std::shared_ptr<Meeting>& meeting) {
            if (MainWindowController* main = MainWindowController::currentMainWindowController())
                if (auto* navigator = dynamic_cast<NavigatorViewController*>(main->navigator()))
                    navigator->didAnswerCallWithMeeting(meeting);
        };
    if (!given.referenceFrame)
        given.referenceFrame = [] {
            if (MainWindowController* main = MainWindowController::currentMainWindowController())
                if (main->window())
                    return main->window()->frameGeometry();
            // Without a main window the primary screen is used. Without a screen the null
            // rectangle tells showChooseMeetingAudioWindowForMeeting() to leave the window's
            // position alone.
            const QScreen* screen = QGuiApplication::primaryScreen();
            return screen ? screen->geometry() : QRect();
        };
    if (!given.logoutAnonymousSession)
        given.logoutAnonymousSession = [] { LoginManager::sharedInstance()->logoutAnonymousSession(); };
    return given;
}

} // namespace

RungCallArchive RungCallArchive::initWithCall(const std::shared_ptr<Call>& call)
{
    RungCallArchive archive;
    if (!call)
        return archive;
    archive.callId = call->modelId();
    // The count belongs to the current user's own participation. shouldAutoRingMeeting() later
    // compares it with the live count to see whether a running-late action has been added since
    // the ring.
    const std::shared_ptr<Profile> current = Session::currentProfile();
    if (const auto participation = call->participationWithProfileId(current ? current->modelId() : std::nullopt))
        archive.runningLateActionCount = participation->runningLateActions().size();
    return archive;
}

ConferenceCallManager::ConferenceCallManager(UserDefaults& defaults, Environment environment)
    : m_defaults(defaults), m_environment(programEnvironment(std::move(environment)))
{
}

// The audio window holds a reference to this manager and so must not outlive it. It is deleted
// directly because no event loop is certain to run afterwards and carry out a deferred deletion.
ConferenceCallManager::~ConferenceCallManager()
{
    // The shared manager outlives the application object: windows go only while it is there.
    if (QCoreApplication::instance())
        delete m_chooseAudio.data();
}

std::shared_ptr<ConferenceCallManager> ConferenceCallManager::sharedInstance()
{
    static std::once_flag once;
    static std::shared_ptr<ConferenceCallManager> shared;
    // Callers that arrive during the first construction wait for it to finish, so none of them
    // sees an empty pointer.
    std::call_once(once,
                   [] { shared = std::make_shared<ConferenceCallManager>(UserDefaults::standardUserDefaults()); });
    return shared;
}

void ConferenceCallManager::install(KivoDesktopHost& host)
{
    // The handlers hold the manager by shared pointer and thus keep it alive, but they hold the
    // host by reference, so the host must exist for as long as they can be called.
    const std::shared_ptr<ConferenceCallManager> manager = sharedInstance();
    manager->m_environment.showSignInWindow = [&host] { host.showSignInWindow(); };
    // A link's meeting is joined at once; a guest's join is forced (and a guest joins at once too).
    host.setJoinHandOver([manager, &host](const std::shared_ptr<Meeting>& meeting) {
        manager->presentJoinPanelForMeeting(meeting, true, !host.isGuestSession());
    });
    host.setCloseEverythingHandler([manager] { manager->closeEverything(); });
    MainWindowController::registerCallManager(manager);
}

// Ringing and presenting

bool ConferenceCallManager::shouldAutoRingMeeting(const std::shared_ptr<Meeting>& meeting)
{
    if (!meeting)
        return false;
    const std::shared_ptr<Profile> current = Session::currentProfile();
    // An instant meeting is recognised by its C++ type or by its class name, so one that is held
    // as a plain Meeting is caught as well.
    const bool instant =
        dynamic_cast<const AdHocMeeting*>(meeting.get()) || meeting->klass() == QLatin1String("AdHocMeeting");
    const std::shared_ptr<Profile> organizer = meeting->organizer();
    // An organizer is not rung for their own instant meeting. Any other kind of meeting they
    // organize goes on to the tests below.
    if (instant && current && organizer && current->isEqualTo(organizer.get()))
        return false;
    const std::shared_ptr<Call> call = meeting->call();
    const std::shared_ptr<CallParticipation> participation =
        call ? participationWithProfile(call->participations(), current) : nullptr;
    // Without a call or a participation there is no invitation to ring for, and a participation
    // that is no longer in the invited state stays quiet too.
    if (!participation || !participation->isInvited())
        return false;
    const std::optional<qint64> callId = call->modelId();
    const auto& rung = callsThatHaveRung();
    // Both ids must be set to match, so a call without an id counts as not rung yet.
    const auto entry = std::find_if(rung.begin(), rung.end(), [&](const RungCallArchive& each) {
        return callId && each.callId && *each.callId == *callId;
    });
    if (entry == rung.end())
        return true;
    // A call that has rung rings again only after a new running-late action with a valid arrival
    // time. With 1 recorded and 2 now, 1 < 2 rings; recordRing() then stores 2, and 2 < 2 stays
    // quiet. The unsigned cast turns a negative stored count into a huge one, which prevents
    // another ring.
    return participation->lateETA().isValid()
        && quint64(entry->runningLateActionCount) < quint64(participation->runningLateActions().size());
}

void ConferenceCallManager::presentJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting, bool forceShow,
                                                       bool shouldSkipAnswerView)
{
    if (!meeting)
        return;
    // This route passes by the panel, the checks for open windows and the rung list. A guest takes
    // it on any forced request, whatever shouldSkipAnswerView says.
    if (forceShow && (shouldSkipAnswerView || Session::currentSessionIsAnonymous())) {
        joinCallForMeeting(meeting);
        return;
    }
    // Only unforced requests have to satisfy the ring rules; a forced one goes on even for a call
    // that has already rung.
    if (!forceShow && !shouldAutoRingMeeting(meeting))
        return;
    // A meeting that is already in its window, or waiting at the audio question, gets no second
    // prompt, and no ring is recorded for it.
    if (m_meetingWindow && sameModelId(meeting, m_meetingWindow->meeting())) {
        m_environment.showMeetingOngoingView(meeting);
        return;
    }
    if (m_chooseAudio && sameModelId(meeting, m_chooseAudio->meeting())) {
        m_chooseAudio->showWindow();
        return;
    }
    const std::shared_ptr<JoinPanel> panel = windowControllerForMeeting(meeting);
    if (!panel)
        return;
    // Set before the panel comes forward, so it already knows how it was opened when it appears.
    panel->setWasOpenedByUser(forceShow);
    panel->orderFront();
    // Forced openings are recorded as well, so a call whose panel the user opened does not ring by
    // itself later unless a newer running-late action arrives.
    recordRing(meeting);
}

void ConferenceCallManager::recordRing(const std::shared_ptr<Meeting>& meeting)
{
    const RungCallArchive rung = RungCallArchive::initWithCall(meeting->call());
    // This is a copy; the member list and the stored one change only when the edited copy is
    // handed back below.
    std::vector<RungCallArchive> calls = callsThatHaveRung();
    const auto equal =
        std::find_if(calls.begin(), calls.end(), [&](const RungCallArchive& each) { return each.isEqual(rung); });
    // An entry that isEqual() matches takes the new count in place, and no second entry is added.
    // The count has to be renewed, or the same running-late action would ring again at the next
    // check.
    if (equal == calls.end())
        calls.push_back(rung);
    else
        equal->runningLateActionCount = rung.runningLateActionCount;
    setCallsThatHaveRung(std::move(calls));
    archiveCallsThatHaveRung();
}

// The rung list

const std::vector<RungCallArchive>& ConferenceCallManager::callsThatHaveRung()
{
    // The defaults are read once, on first use. After that the list in memory is what counts, and
    // changes to it reach the defaults only through archiveCallsThatHaveRung(). The returned
    // reference is to the member itself, so it does not survive setCallsThatHaveRung() as a
    // snapshot.
    if (!m_callsThatHaveRung) {
        if (m_defaults.hasObjectForKey(QLatin1String(kPreviouslyRungCallKey)))
            m_callsThatHaveRung = decodeRungCalls(m_defaults.stringForKey(QLatin1String(kPreviouslyRungCallKey)));
        else
            m_callsThatHaveRung.emplace();
    }
    return *m_callsThatHaveRung;
}

void ConferenceCallManager::setCallsThatHaveRung(std::vector<RungCallArchive> calls)
{
    m_callsThatHaveRung = std::move(calls);
}

void ConferenceCallManager::archiveCallsThatHaveRung()
{
    m_defaults.setString(encodeRungCalls(callsThatHaveRung()), QLatin1String(kPreviouslyRungCallKey));
}

void ConferenceCallManager::updateCallsThatHaveRungWithJoinableMeetings(
    const QList<std::shared_ptr<JoinableMeeting>>& meetings)
{
    // Entries whose call is no longer joinable are dropped, which keeps the stored list from
    // growing. With rung ids 7, 8 and one unset, and a joinable meeting whose call is 8, only 8
    // remains; an empty meeting list clears everything. The result is collected separately because
    // the loop reads the member list by reference.
    std::vector<RungCallArchive> kept;
    for (const RungCallArchive& rung : callsThatHaveRung()) {
        const bool joinable = std::any_of(meetings.begin(), meetings.end(), [&](const auto& meeting) {
            const std::optional<qint64> callId = callIdOf(meeting);
            return callId && rung.callId && *callId == *rung.callId;
        });
        if (joinable)
            kept.push_back(rung);
    }
    setCallsThatHaveRung(std::move(kept));
    archiveCallsThatHaveRung();
}

// Join panels

std::shared_ptr<JoinPanel> ConferenceCallManager::existingWindowControllerForMeeting(
    const std::shared_ptr<Meeting>& meeting) const
{
    const auto found = std::find_if(m_windowControllers.begin(), m_windowControllers.end(),
                                    [&](const auto& panel) { return sameModelId(meeting, panel->meeting()); });
    return found == m_windowControllers.end() ? nullptr : *found;
}

std::shared_ptr<JoinPanel> ConferenceCallManager::windowControllerForMeeting(const std::shared_ptr<Meeting>& meeting)
{
    // The search comes before the test for an ended meeting, so a panel that is already open is
    // still returned, while an ended meeting gets no new one.
    if (std::shared_ptr<JoinPanel> existing = existingWindowControllerForMeeting(meeting))
        return existing;
    if (!meeting || meeting->isEnded())
        return nullptr;
    if (!m_joinPanelFactory) {
        KLOG_WARNING("no join panel is part of this program; meeting %lld is not shown",
                     static_cast<long long>(meeting->modelId().value_or(0)));
        return nullptr;
    }
    std::shared_ptr<JoinPanel> panel = m_joinPanelFactory(*this, meeting);
    // The list's shared pointer keeps the panel alive until removeWindowController() is called for
    // it.
    if (panel)
        m_windowControllers.push_back(panel);
    return panel;
}

void ConferenceCallManager::removeWindowController(const JoinPanel* panel)
{
    // Erasing can drop the last reference and destroy the panel. Code that gets here from within a
    // panel needs another reference held further up, as closeEverything() does.
    std::erase_if(m_windowControllers, [panel](const auto& each) { return each.get() == panel; });
}

std::shared_ptr<JoinPanel> ConferenceCallManager::panelWithWindow(const QWidget* window) const
{
    // Null is turned away before the search, since it would otherwise match a panel whose window()
    // is null.
    if (!window)
        return nullptr;
    const auto found = std::find_if(m_windowControllers.begin(), m_windowControllers.end(),
                                    [window](const auto& panel) { return panel->window() == window; });
    return found == m_windowControllers.end() ? nullptr : *found;
}

bool ConferenceCallManager::hasJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting)
{
    return existingWindowControllerForMeeting(meeting) != nullptr;
}

bool ConferenceCallManager::isJoinPanelVisibleForMeeting(const std::shared_ptr<Meeting>& meeting)
{
    const std::shared_ptr<JoinPanel> panel = existingWindowControllerForMeeting(meeting);
    return panel && panel->isVisible();
}

// Joining

void ConferenceCallManager::joinCallForMeeting(const std::shared_ptr<Meeting>& meeting,
                                               const std::shared_ptr<JoinPanel>& joinWindow, bool withAudio,
                                               bool withAddCaller)
{
    if (!meeting)
        return;
    // The current call is left before anything else is decided, including the audio question. A
    // user who then closes that question without an answer is in no call.
    leaveActiveCall();
    // A new one-to-one call stays in its panel while the other side is being called. The meeting
    // window is created now but is shown only once callDidConnect runs.
    if (meeting->isNew() && meeting->isOneToOneCall() && joinWindow) {
        if (!m_meetingWindowFactory) {
            KLOG_WARNING("no meeting window is part of this program; the call is not started");
            return;
        }
        // The callbacks hold the panel weakly, so they do not keep a closed one alive; lock() then
        // yields null and the panel's part is skipped.
        const std::weak_ptr<JoinPanel> panel = joinWindow;
        MeetingWindow::Callbacks callbacks;
        callbacks.callWasCreated = [panel](MeetingWindow&) {
            if (const auto shown = panel.lock())
                shown->setCallingViewEnabled();
        };
        // The manager is captured as a plain pointer and must therefore exist for as long as the
        // meeting window can report a connection. The window is shown even if the panel has gone
        // in the meantime.
        callbacks.callDidConnect = [this, panel](MeetingWindow&) {
            if (const auto shown = panel.lock()) {
                shown->setButtonWasTouched(true);
                shown->close();
            }
            showMeetingWindow();
        };
        callbacks.callDidDecline = [panel](MeetingWindow&) {
            if (const auto shown = panel.lock())
                shown->setCallingViewDeclined();
        };
        // showMeetingWindow() works on m_meetingWindow, so a connection reported before this
        // assignment would not bring up the new window.
        m_meetingWindow = m_meetingWindowFactory(*this, meeting, withAudio, std::move(callbacks));
        return;
    }
    if (joinWindow)
        joinWindow->performClose();

    const std::shared_ptr<Call> call = meeting->call();
    const std::shared_ptr<Profile> current = Session::currentProfile();
    const std::shared_ptr<CallParticipation> participation =
        call ? call->participationWithProfileId(current ? current->profileId() : std::nullopt) : nullptr;
    // From here withAudio no longer counts. One-to-one calls and users with the always-use setting
    // get computer audio, someone already present by phone gets none, and everyone else is asked.
    // The setting is tested first, so it wins over presence by phone.
    if (meeting->isOneToOneCall() || m_defaults.boolForKey(QLatin1String(kUserAlwaysUseAudioValueKey))) {
        joinWithAudio(meeting, true, withAddCaller);
    } else if (participation && participation->isPresent() && participation->isPOTS()) {
        joinWithAudio(meeting, false, withAddCaller);
    } else {
        // The stored callback keeps the meeting alive until the answer. It runs for a button or
        // when the user turns up by phone; the close box drops it, and then no meeting window is
        // made.
        showChooseMeetingAudioWindowForMeeting(
            meeting, [this, meeting, withAddCaller](bool audio) { joinWithAudio(meeting, audio, withAddCaller); },
            false);
    }
}

void ConferenceCallManager::joinWithAudio(const std::shared_ptr<Meeting>& meeting, bool audio, bool withAddCaller)
{
    if (!m_meetingWindowFactory) {
        KLOG_WARNING("no meeting window is part of this program; meeting %lld is not joined",
                     static_cast<long long>(meeting->modelId().value_or(0)));
        return;
    }
    KLOG_INFO("joining meeting %lld (computer audio %s)", static_cast<long long>(meeting->modelId().value_or(0)),
              audio ? "on" : "off");
    // No callbacks are passed, because this window is shown at once and does not wait for a
    // connection.
    std::shared_ptr<MeetingWindow> window = m_meetingWindowFactory(*this, meeting, audio, {});
    // Assigned even when the factory returns null, so that the member does not keep the window of
    // the call just left. The local pointer keeps the new window alive for the add-callers step if
    // showing it clears the member.
    m_meetingWindow = window;
    if (!window)
        return;
    showMeetingWindow();
    if (withAddCaller)
        window->showAddCallersWindow(nullptr);
}

void ConferenceCallManager::joinCallForMeeting(const std::shared_ptr<Meeting>& meeting,
                                               const std::shared_ptr<JoinPanel>& joinWindow)
{
    // A null meeting is tested here because the argument is evaluated before the full overload can
    // turn it away.
    joinCallForMeeting(meeting, joinWindow, meeting && meeting->isOneToOneCall(), false);
}

void ConferenceCallManager::joinCallForMeeting(const std::shared_ptr<Meeting>& meeting)
{
    joinCallForMeeting(meeting, std::shared_ptr<JoinPanel>());
}

void ConferenceCallManager::joinCallForMeeting(const std::shared_ptr<Meeting>& meeting, QWidget* joinWindow,
                                               bool withAudio)
{
    // A widget that belongs to no panel becomes a null panel. The join still goes on, but a new
    // one-to-one call then takes the ordinary route with its window shown at once.
    joinCallForMeeting(meeting, panelWithWindow(joinWindow), withAudio, false);
}

void ConferenceCallManager::joinCallForMeeting(const std::shared_ptr<Meeting>& meeting, QWidget* joinWindow,
                                               bool withAudio, bool withAddCaller)
{
    joinCallForMeeting(meeting, panelWithWindow(joinWindow), withAudio, withAddCaller);
}

void ConferenceCallManager::showJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting, QObject*)
{
    presentJoinPanelForMeeting(meeting, true, false);
}

void ConferenceCallManager::showMeetingWindow()
{
    // The local copy keeps the window alive to the end of this method, even if showing it leads to
    // the member being cleared.
    const std::shared_ptr<MeetingWindow> window = m_meetingWindow;
    if (!window)
        return;
    window->showWindow();
    if (m_defaults.boolForKey(localizedUserDefaultsKey(kBeingConferenceRoomModeKey)))
        window->toggleFullScreen();
    const std::shared_ptr<Meeting> meeting = window->meeting();
    // Both hooks run after the window is up. Their default versions do nothing when there is no
    // main window.
    m_environment.showMeetingOngoingView(meeting);
    m_environment.didAnswerCallWithMeeting(meeting);
}

// The choose-audio window

void ConferenceCallManager::showChooseMeetingAudioWindowForMeeting(const std::shared_ptr<Meeting>& meeting,
                                                                   std::function<void(bool)> callback,
                                                                   bool potsIsDefault)
{
    // The existing window is reused while there is one. A second request replaces its callback, so
    // the earlier question is never answered.
    if (!m_chooseAudio)
        m_chooseAudio = new ChooseMeetingAudioWindowController(*this);
    m_chooseAudio->setCallback(std::move(callback));
    m_chooseAudio->setIsPotsSelected(potsIsDefault);
    m_chooseAudio->setMeeting(meeting);
    const QRect reference = m_environment.referenceFrame();
    // The window's own area is centred; its frame is not known before it first shows.
    if (!reference.isNull()) {
        const QSize size = m_chooseAudio->size();
        // With a reference of 1200 by 800 and a window of 480 by 360 the offset is 360 across and
        // 220 down. A window larger than the reference gets a negative offset and is still
        // centred.
        const QPoint offset((reference.width() - size.width()) / 2, (reference.height() - size.height()) / 2);
        m_chooseAudio->setGeometry(QRect(reference.topLeft() + offset, size));
    }
    m_chooseAudio->showWindow();
}

void ConferenceCallManager::closeChooseMeetingAudioWindow()
{
    // closeWindow() marks the close as made in code, so the callback does not run and a guest is
    // not sent to sign-in. It leaves the manager's reference set, which is why the window is
    // released in a separate step below.
    if (m_chooseAudio)
        m_chooseAudio->closeWindow();
    setChooseMeetingAudioWindowController(nullptr);
}

ChooseMeetingAudioWindowController* ConferenceCallManager::chooseMeetingAudioWindowController() const
{
    return m_chooseAudio.data();
}

void ConferenceCallManager::setChooseMeetingAudioWindowController(ChooseMeetingAudioWindowController* controller)
{
    // The window calls this from its own click and close handlers, so deleting it at once would
    // destroy an object that is still running. Setting the controller already held deletes
    // nothing.
    if (m_chooseAudio && m_chooseAudio != controller)
        m_chooseAudio->deleteLater();
    m_chooseAudio = controller;
}

// Hanging up, leaving and closing

void ConferenceCallManager::hangupActiveCall()
{
    // The local copy keeps the window alive through endMeeting(), whatever that does to the
    // member. Unlike leaveActiveCall(), this method then lets go of the window itself.
    const std::shared_ptr<MeetingWindow> window = m_meetingWindow;
    if (window)
        window->endMeeting();
    m_meetingWindow.reset();
}

void ConferenceCallManager::leaveActiveCall()
{
    // When there is a meeting window it does the leaving, and the member is not cleared here. The
    // call is hung up directly only when no window exists. With neither, nothing happens, so
    // callers need not check first.
    if (const std::shared_ptr<MeetingWindow> window = m_meetingWindow) {
        window->leaveMeeting();
        return;
    }
    if (const std::shared_ptr<Call> call = Call::activeCall())
        call->hangup();
}

void ConferenceCallManager::closeEverything()
{
    leaveActiveCall();
    // Newest first; a closing panel removes itself from the list.
    for (std::size_t index = m_windowControllers.size(); index > 0; --index) {
        // Closing one panel may take others off the list too. With three panels, if closing the
        // last also removes another, one is left: index 2 fails this test and is skipped, and
        // index 1 then closes the remaining panel.
        if (index - 1 >= m_windowControllers.size())
            continue;
        // The copy keeps the panel alive while performClose() takes it off the list.
        const std::shared_ptr<JoinPanel> panel = m_windowControllers[index - 1];
        panel->performClose();
    }
    closeChooseMeetingAudioWindow();
}

void ConferenceCallManager::reset()
{
    // The windows close before the settings go. Just the two video settings below are removed; the
    // always-use-audio choice and the stored rung list are not touched.
    closeEverything();
    m_defaults.removeObjectForKey(QLatin1String(kDisablePreviewForMyOwnVideoKey));
    m_defaults.removeObjectForKey(QLatin1String(kVideoAlwaysInFrontKey));
    m_defaults.synchronize();
}

// Menu items and the preview

bool ConferenceCallManager::validateMenuItem(QAction& item, const QString& action) const
{
    // The return value tells whether the item is enabled. Its check mark, text and visibility are
    // set as side effects on the way.
    const bool activeCall = Call::activeCall() != nullptr;
    const bool guest = Session::currentSessionIsAnonymous();
    const std::shared_ptr<MeetingWindow> window = m_meetingWindow;
    const std::shared_ptr<Meeting> meeting = window ? window->meeting() : nullptr;
    if (action == QLatin1String("muteCall")) {
        const std::shared_ptr<Call> call = meeting ? meeting->call() : nullptr;
        item.setCheckable(true);
        // The mark follows the call of the meeting window, while enabling follows
        // Call::activeCall(). With an active call but no window the item is enabled and unchecked.
        item.setChecked(call && call->muted());
        return activeCall;
    }
    if (action == QLatin1String("addCaller"))
        return !guest && activeCall;
    if (action == QLatin1String("userClickedRecordButton")) {
        if (guest)
            return false;
        item.setText(applicationString(window && window->isRecording() ? "Stop Recording" : "Record Meeting"));
        return activeCall;
    }
    if (action == QLatin1String("userTouchedLockUnlockMeetingMenuItem")) {
        const std::shared_ptr<Profile> current = Session::currentProfile();
        // The lock item is hidden, not just disabled, unless the current user may lock this
        // meeting and has a bridge passcode.
        if (!meeting || !meeting->isLockableByCurrentUser() || !current || current->bridgePasscode().isEmpty()) {
            item.setVisible(false);
            return false;
        }
        // An earlier check may have hidden this same item, so it has to be shown again explicitly.
        item.setVisible(true);
        item.setText(applicationString(meeting->isBridgeLocked() ? "Unlock Meeting" : "Lock Meeting"));
        return activeCall;
    }
    // An action without a rule of its own needs only an active call.
    return activeCall;
}

void ConferenceCallManager::addCaller(QObject* sender)
{
    if (const std::shared_ptr<MeetingWindow> window = m_meetingWindow)
        window->showAddCallersWindow(sender);
}

void ConferenceCallManager::addPresenters(QObject* sender)
{
    if (const std::shared_ptr<MeetingWindow> window = m_meetingWindow)
        window->showAddPresentersWindow(sender);
}

void ConferenceCallManager::returnGuestToSignIn()
{
    // This hook is empty until install() has run, so it is tested. The logout hook always has at
    // least the default from programEnvironment() and needs no test.
    if (m_environment.showSignInWindow)
        m_environment.showSignInWindow();
    m_environment.logoutAnonymousSession();
}

bool ConferenceCallManager::isShowPreviewForMyOwnVideoEnabled() const
{
    // The stored flag means disabled, so the answer is its opposite: a stored false means the
    // preview is shown.
    return !m_defaults.boolForKey(QLatin1String(kDisablePreviewForMyOwnVideoKey));
}

void ConferenceCallManager::toggleIsShowPreviewForMyOwnVideoEnabled()
{
    const QString key = QLatin1String(kDisablePreviewForMyOwnVideoKey);
    // Flipping the disabled flag flips the preview: false, shown, becomes true, hidden. It is
    // written before the notification is posted, so an observer that asks again gets the new
    // state.
    m_defaults.setBool(!m_defaults.boolForKey(key), key);
    m_defaults.synchronize();
    NotificationCenter::defaultCenter().postNotificationName(
        QLatin1String(kShowPreviewForMyOwnVideoChangedNotification));
}

// What the navigator and the chat views ask

std::shared_ptr<Meeting> ConferenceCallManager::meetingWindowMeeting() const
{
    return m_meetingWindow ? m_meetingWindow->meeting() : nullptr;
}

std::optional<qint64> ConferenceCallManager::activeCallMeetingId() const
{
    // Having no meeting window and having a meeting without an id both give nullopt, so the result
    // cannot tell the two apart.
    const std::shared_ptr<Meeting> meeting = meetingWindowMeeting();
    return meeting ? meeting->modelId() : std::nullopt;
}

bool ConferenceCallManager::isMeetingWindow(const QWidget* window) const
{
    // Null is turned away first, because it would otherwise equal the window() of a meeting window
    // that has no widget.
    return window && m_meetingWindow && m_meetingWindow->window() == window;
}

} // namespace kivo
