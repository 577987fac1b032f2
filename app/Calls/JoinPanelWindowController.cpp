#include "app/Calls/JoinPanelWindowController.h"

#include "app/Calls/ConferenceCallManager.h"
#include "app/Calls/ConferenceCallingView.h"
#include "app/Calls/ConferenceJoinView.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Meeting/Window/CallDecorator.h"
#include "app/Shell/KivoDesktopHost.h"
#include "app/SignIn/LoginManager.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Base/ModelClass.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallDelegate.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Calls/RunningLateAction.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/JoinableMeeting.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/ProfileArrayAdditions.h"
#include "common/Services/ModelErrorAlert.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/Timer.h"

#include "ui_JoinPanelWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QJsonObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>

#include <algorithm>

namespace kivo {

// What the records hold of the panel: it hands their messages to the panel while the panel exists.
class JoinPanelWindowController::Receiver : public CallDelegate {
public:
    explicit Receiver(JoinPanelWindowController* panel) : m_panel(panel) { }

    void didUpdateCurrentProfileCallParticipation(const CallPtr& call, const ParticipationPtr& participation) override
    {
        if (JoinPanelWindowController* panel = m_panel.data())
            panel->didUpdateCurrentProfileCallParticipation(call, participation);
    }
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type) override
    {
        if (JoinPanelWindowController* panel = m_panel.data())
            panel->didLoadPushObject(model, object, type);
    }
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override
    {
        if (JoinPanelWindowController* panel = m_panel.data())
            panel->didLoadObject(model, object);
    }
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override
    {
        if (JoinPanelWindowController* panel = m_panel.data())
            panel->didFailWithError(model, error);
    }

private:
    QPointer<JoinPanelWindowController> m_panel;
};

namespace {

// A full kind of meeting, by the name the service gives it; a summary kind or anything else is none.
const ModelClass* loadableMeetingKindNamed(const QString& name)
{
    const ModelClass* kind = ModelClass::named(name);
    if (!kind || !kind->isSubclassOf(Meeting::staticModelClass())
        || kind->isSubclassOf(JoinableMeeting::staticModelClass()))
        return nullptr;
    return kind;
}

MainWindowController* currentMainWindowForPanel()
{
    return MainWindowController::currentMainWindowController();
}

} // namespace

JoinPanelWindowController::JoinPanelWindowController(ConferenceCallManager& manager, Environment environment)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), m_manager(manager), m_environment(std::move(environment)),
      m_receiver(std::make_shared<Receiver>(this)), m_ringer(m_environment.toneLoader)
{
    programEnvironment();
}

JoinPanelWindowController::~JoinPanelWindowController()
{
    invalidateJoinTimer();
    if (m_meetingJoinedObserver)
        NotificationCenter::defaultCenter().removeObserver(m_meetingJoinedObserver);
}

void JoinPanelWindowController::programEnvironment()
{
    Environment& e = m_environment;
    if (!e.clock)
        e.clock = Clock::system();
    if (!e.mainWindowFrame)
        e.mainWindowFrame = []() -> std::optional<QRect> {
            MainWindowController* main = currentMainWindowForPanel();
            if (!main)
                return std::nullopt;
            return main->window() ? main->window()->frameGeometry() : QRect();
        };
    if (!e.mainWindow)
        e.mainWindow = []() -> QWidget* {
            return currentMainWindowForPanel() ? currentMainWindowForPanel()->window() : nullptr;
        };
    if (!e.activateApplication)
        e.activateApplication = [this] {
            raise();
            activateWindow();
        };
    if (!e.showMainWindow)
        e.showMainWindow = [] {
            if (MainWindowController* main = currentMainWindowForPanel(); main && main->window()) {
                main->window()->show();
                main->window()->raise();
            }
        };
    if (!e.showConversationWithProfiles)
        e.showConversationWithProfiles = [](const QList<std::shared_ptr<Profile>>& profiles) {
            if (MainWindowController* main = currentMainWindowForPanel())
                main->showConversationWithProfiles(profiles);
        };
    if (!e.showChatRoomWithRoom)
        e.showChatRoomWithRoom = [](const std::shared_ptr<ChatRoom>& room) {
            if (MainWindowController* main = currentMainWindowForPanel())
                main->showChatRoomWithRoom(room);
        };
    if (!e.showFeatureDisabledAlert)
        e.showFeatureDisabledAlert = [](const QString& text) { MainWindowController::showFeatureDisabledAlert(text); };
    if (!e.showSignInWindow)
        e.showSignInWindow = [this] { m_manager.returnGuestToSignIn(); };
    if (!e.logoutAnonymousSession)
        e.logoutAnonymousSession = [] {};
}

void JoinPanelWindowController::install(ConferenceCallManager& manager, KivoDesktopHost& host)
{
    Environment environment;
    environment.activateApplication = [&host] { host.activateApplication(); };
    // The manager's way back for a guest: the sign-in window, then the guest session ends.
    environment.showSignInWindow = [&manager] { manager.returnGuestToSignIn(); };
    environment.logoutAnonymousSession = [] {};
    manager.setJoinPanelFactory(factory(std::move(environment)));
}

JoinPanel::Factory JoinPanelWindowController::factory(Environment environment)
{
    return [environment](ConferenceCallManager& manager,
                         const std::shared_ptr<Meeting>& meeting) -> std::shared_ptr<JoinPanel> {
        // Whoever lets go of the panel last may be running inside it: it goes at the next turn of
        // the event loop.
        std::shared_ptr<JoinPanelWindowController> panel(new JoinPanelWindowController(manager, environment),
                                                         [](JoinPanelWindowController* made) { made->deleteLater(); });
        panel->setMeeting(meeting);
        // A meeting that ends at once leaves no panel behind.
        return panel->m_tornDown ? nullptr : panel;
    };
}

// The meeting

bool JoinPanelWindowController::isJoinable() const
{
    return m_meeting && m_meeting->isJoinable();
}

bool JoinPanelWindowController::shouldShowIncomingCallWindow() const
{
    return m_meeting && (m_meeting->isJoinable() || m_meeting->isOngoing());
}

void JoinPanelWindowController::subscribe(const std::shared_ptr<DravoModel>& record)
{
    m_unsubscribed.remove(record.get());
    KLOG_INFO("subscribing to %s in join panel %p", qPrintable(record->channel()), static_cast<void*>(this));
    record->subscribe();
}

void JoinPanelWindowController::unsubscribe(const std::shared_ptr<DravoModel>& record)
{
    // A channel is left once, whether by a decline or by the tear-down.
    if (m_unsubscribed.contains(record.get()))
        return;
    m_unsubscribed.insert(record.get());
    KLOG_INFO("unsubscribing from %s in join panel %p", qPrintable(record->channel()), static_cast<void*>(this));
    record->unsubscribe();
}

void JoinPanelWindowController::setMeeting(const std::shared_ptr<Meeting>& meeting)
{
    if (!meeting)
        return;
    m_shouldUseOneToOneView = meeting->isOneToOneCall();
    if (!m_meeting)
        m_meeting = meeting;
    else if (m_meeting != meeting && m_meeting->isSameModel(meeting.get(), true))
        m_meeting->updateModelPropertiesWithModel(*meeting);
    else
        m_meeting = meeting;

    if (dynamic_cast<const JoinableMeeting*>(m_meeting.get())) {
        // An entry of the navigator's list: the full record of its kind arrives through didLoadObject.
        const ModelClass* kind = loadableMeetingKindNamed(m_meeting->klass());
        const std::shared_ptr<Meeting> full =
            kind ? std::dynamic_pointer_cast<Meeting>(kind->create()) : std::shared_ptr<Meeting>();
        if (full && m_meeting->modelId()) {
            full->setModelId(*m_meeting->modelId());
            full->setDelegate(m_receiver);
            full->find();
            m_meeting = full;
        } else {
            KLOG_WARNING("meeting %lld names no kind of meeting that can be loaded",
                         static_cast<long long>(m_meeting->modelId().value_or(0)));
        }
        m_wasOpenedByUser = true;
    }

    if (m_meeting->isJoinable()) {
        m_meeting->setDelegate(m_receiver);
        subscribe(m_meeting);
        if (!m_wasOpenedByUser)
            if (const std::shared_ptr<Call> call = m_meeting->call()) {
                call->setDelegate(m_receiver);
                subscribe(call);
            }
    }

    if (!m_joinTimer && !m_wasOpenedByUser) {
        const auto timeout = meeting->isOneToOneCall() ? kOneToOneJoinTimeout : kGroupJoinTimeout;
        const QPointer<JoinPanelWindowController> self = this;
        m_joinTimer = m_environment.clock->singleShot(timeout, DispatchQueue::main(), [self] {
            if (self)
                self->joinTimerEnded();
        });
    }

    if (m_currentJoinView && installedView() == m_currentJoinView)
        updateJoinWithMeetingInfo(meeting);

    if (meeting->isEnded() || meeting->isEnding()) {
        joinTimerEnded();
        close();
    }
}

void JoinPanelWindowController::updateJoinWithMeetingInfo(const std::shared_ptr<Meeting>& meeting)
{
    if (!m_currentJoinView || !meeting)
        return;
    const bool missed =
        std::dynamic_pointer_cast<AdHocMeeting>(meeting) ? meeting->isDeclining() : !meeting->isJoinable();
    m_currentJoinView->setIsMissedCall(missed);
    if (m_currentJoinView->isMissedCall())
        performClose();
    else
        m_currentJoinView->updateUI(meeting);
}

// The window

ConferenceJoinView* JoinPanelWindowController::peerToPeerJoinView() const
{
    return m_ui ? m_ui->peerToPeerJoinView : nullptr;
}

ConferenceJoinView* JoinPanelWindowController::groupJoinView() const
{
    return m_ui ? m_ui->groupJoinView : nullptr;
}

ConferenceCallingView* JoinPanelWindowController::callingView() const
{
    return m_ui ? m_ui->callingView : nullptr;
}

QWidget* JoinPanelWindowController::installedView() const
{
    if (!m_ui || m_ui->contentView->currentWidget() == m_ui->emptyView)
        return nullptr;
    return m_ui->contentView->currentWidget();
}

void JoinPanelWindowController::loadWindow()
{
    if (m_ui)
        return;
    m_ui = std::make_unique<Ui::JoinPanelWindow>();
    m_ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    m_ui->contentView->setCurrentWidget(m_ui->emptyView);
    // The size the layout needs, fixed before the panel is placed.
    layout()->activate();
    resize(size().expandedTo(minimumSizeHint()));
    cascade();
    Ui::JoinPanelWindow& ui = *m_ui;
    ui.peerToPeerJoinView->awakeFromNib({ui.peerToPeerCallerLabel, ui.peerToPeerAttendeesLabel,
                                         ui.peerToPeerBackgroundView, ui.peerToPeerJoinCallButton,
                                         ui.peerToPeerDeclineButton, nullptr, nullptr, ui.peerToPeerMessageButton,
                                         nullptr});
    ui.groupJoinView->awakeFromNib({ui.groupCallerLabel, ui.groupAttendeesLabel, ui.groupBackgroundView,
                                    ui.groupJoinCallButton, ui.groupDeclineButton, ui.groupSnoozeButton,
                                    ui.groupMessageAllButton, nullptr, ui.groupDialinButton});
    ui.callingView->awakeFromNib({ui.callingNameLabel, ui.callingEmailLabel, ui.callingHangUpButton,
                                  ui.callingMessageButton, ui.callingDismissButton, ui.callingProgressIndicator});
    setUpJoinView();
}

void JoinPanelWindowController::installView(QWidget* view)
{
    m_ui->contentView->setCurrentWidget(view);
}

void JoinPanelWindowController::setUpJoinView()
{
    if (!m_ui || !m_meeting)
        return;
    m_currentJoinView = m_shouldUseOneToOneView ? m_ui->peerToPeerJoinView : m_ui->groupJoinView;
    if (m_meeting->isNew()) {
        installView(m_ui->callingView);
        m_ringer.playRingback();
        m_ui->callingView->updateUIForMeeting(m_meeting);
        m_manager.joinCallForMeeting(m_meeting, std::static_pointer_cast<JoinPanel>(weak_from_this().lock()));
        if (!m_meetingJoinedObserver) {
            const QPointer<JoinPanelWindowController> self = this;
            m_meetingJoinedObserver = NotificationCenter::defaultCenter().addObserverForName(
                QLatin1String("kMeetingJoinedNotification"), nullptr, DispatchQueue::main(),
                [self](const Notification& notification) {
                    if (!self)
                        return;
                    const std::shared_ptr<Meeting> meeting = self->m_meeting;
                    if (!meeting || meeting->isNew())
                        return;
                    if (notification.object().get() != static_cast<const void*>(meeting.get())) {
                        // Another meeting was joined: the unanswered one ends.
                        KLOG_INFO("meeting %lld ends: another meeting was joined",
                                  static_cast<long long>(meeting->modelId().value_or(0)));
                        meeting->end();
                    }
                    self->performClose();
                });
        }
    } else {
        m_currentJoinView->setIsMissedCall(false);
        installView(m_currentJoinView);
        centerWindow();
    }
    if (installedView() == m_currentJoinView) {
        m_currentJoinView->updateUI(m_meeting);
        if (!m_wasOpenedByUser && !m_meeting->isEnded())
            m_ringer.play();
    }
    if (m_shouldUseOneToOneView)
        setWindowTitle(applicationString("Call"));
    m_currentJoinView->configureJoinCallButton(!m_wasOpenedByUser);
    if (layout())
        layout()->activate();
}

void JoinPanelWindowController::cascade()
{
    // Only another panel moves this one: it is put below and right of the newest one shown.
    JoinPanelWindowController* newest = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* other = qobject_cast<JoinPanelWindowController*>(widget);
        if (other && other != this && other->isVisible())
            newest = other;
    }
    const QScreen* screen = newest ? newest->screen() : QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect();
    QPoint origin = newest ? newest->pos() + QPoint(kCascadeOffset, kCascadeOffset) : pos();
    if (visible.isValid()) {
        origin.setX(std::clamp(origin.x(), visible.left(), std::max(visible.left(), visible.right() - width())));
        origin.setY(std::clamp(origin.y(), visible.top(), std::max(visible.top(), visible.bottom() - height())));
    }
    move(origin);
}

void JoinPanelWindowController::orderFront()
{
    if (!isLoaded())
        loadWindow();
    if (m_tornDown)
        return;
    const bool firstShow = !QWidget::isVisible();
    show();
    raise();
    // The window's frame is known once it shows: a centred panel is centred again with it.
    if (firstShow && m_centred)
        centerWindow();
}

void JoinPanelWindowController::showWindow()
{
    if (QWidget::isVisible())
        setUpJoinView();
    else
        orderFront();
    if (layout())
        layout()->activate();
    raise();
    activateWindow();
}

bool JoinPanelWindowController::centerWindow()
{
    const std::optional<QRect> main = m_environment.mainWindowFrame();
    if (!main)
        return false;
    m_centred = true;
    const QRect panel = frameGeometry();
    const QPoint origin(main->x() + (main->width() - panel.width()) / 2,
                        main->y() + (main->height() - panel.height()) / 2);
    // The frame's offset from the widget's own position stays as it is.
    const QPoint target = origin + (pos() - panel.topLeft());
    if (!QWidget::isVisible()) {
        move(target);
        return true;
    }
    auto* animation = new QPropertyAnimation(this, "pos", this);
    animation->setDuration(200);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return true;
}

// The join timer

void JoinPanelWindowController::joinTimerEnded()
{
    if (m_currentJoinView && installedView() == m_currentJoinView && !Session::currentSessionIsAnonymous()) {
        m_ringer.stop();
        return;
    }
    if (m_ui && installedView() == m_ui->callingView) {
        KLOG_INFO("nobody answered the call of meeting %lld; hanging up",
                  static_cast<long long>(m_meeting ? m_meeting->modelId().value_or(0) : 0));
        m_manager.hangupActiveCall();
        m_ringer.stop();
        m_ui->callingView->updateUIForMissedMeeting(m_meeting);
    }
}

void JoinPanelWindowController::invalidateJoinTimer()
{
    if (m_joinTimer)
        m_joinTimer->cancel();
    m_joinTimer.reset();
}

// The calling view

void JoinPanelWindowController::setCallingViewEnabled()
{
    if (m_ui)
        m_ui->callingView->updateUIForMeeting(m_meeting);
}

void JoinPanelWindowController::setCallingViewDeclined()
{
    invalidateJoinTimer();
    m_ringer.stop();
    if (m_ui)
        m_ui->callingView->updateUIForMissedMeeting(m_meeting);
}

// Hanging up and declining

void JoinPanelWindowController::hangupMeetingCall()
{
    if (m_meeting)
        m_meeting->setDelegate(nullptr);
    m_manager.hangupActiveCall();
}

void JoinPanelWindowController::declineMeetingCall()
{
    invalidateJoinTimer();
    if (!m_meeting)
        return;
    unsubscribe(m_meeting);
    const std::shared_ptr<Call> call = m_meeting->call();
    if (!call)
        return;
    unsubscribe(call);
    call->decline();
}

void JoinPanelWindowController::setButtonWasTouched(bool touched)
{
    m_buttonWasTouched = touched;
    m_ringer.stop();
}

// What the views ask

void JoinPanelWindowController::answer(bool withAudio)
{
    m_environment.activateApplication();
    setButtonWasTouched(true);
    const std::shared_ptr<Meeting> meeting = m_meeting;
    m_manager.joinCallForMeeting(meeting, std::static_pointer_cast<JoinPanel>(weak_from_this().lock()), withAudio,
                                 false);
}

void JoinPanelWindowController::messageAttendees()
{
    m_environment.activateApplication();
    if (m_meeting)
        m_environment.showConversationWithProfiles(profilesNotCurrentUser(m_meeting->attendees()));
}

void JoinPanelWindowController::messageAll()
{
    m_environment.activateApplication();
    m_environment.showMainWindow();
    const std::shared_ptr<Profile> current = Session::currentProfile();
    if (current && current->hasMessagingPermission())
        m_environment.showChatRoomWithRoom(m_meeting ? m_meeting->chatRoom() : nullptr);
    else
        m_environment.showFeatureDisabledAlert(
            applicationString("Your administrator has disabled sending and receiving messages."));
}

void JoinPanelWindowController::dialIn()
{
    m_buttonWasTouched = !Session::currentSessionIsAnonymous();
    m_ringer.stop();
    const std::shared_ptr<Call> call = m_meeting ? m_meeting->call() : nullptr;
    if (!call)
        return;
    close();
    CallDecorator(call).showDialinAlertViewInWindow(m_environment.mainWindow());
}

void JoinPanelWindowController::sendRunningLate(unsigned minutes)
{
    if (!m_meeting)
        return;
    m_meeting->unsubscribe();
    const std::shared_ptr<Call> call = m_meeting->call();
    QJsonObject attributes;
    attributes.insert(QStringLiteral("call_id"),
                      call && call->modelId() ? QJsonValue(double(*call->modelId())) : QJsonValue());
    attributes.insert(QStringLiteral("ring_in"), double(quint64(minutes) * 60));
    RunningLateAction::create(attributes, nullptr);
}

// Closing

void JoinPanelWindowController::performClose()
{
    close();
}

void JoinPanelWindowController::close()
{
    if (m_tornDown)
        return;
    QWidget::close();
    // A window never shown gets no close event.
    if (!m_tornDown)
        windowWillClose();
}

void JoinPanelWindowController::closeEvent(QCloseEvent* event)
{
    event->accept();
    windowWillClose();
}

void JoinPanelWindowController::windowWillClose()
{
    if (m_tornDown)
        return;
    m_tornDown = true;
    // The panel stays alive to the end, whoever lets go of it meanwhile.
    const std::shared_ptr<JoinPanelWindowController> keep = weak_from_this().lock();
    m_ringer.stop();
    invalidateJoinTimer();
    const std::shared_ptr<Meeting> meeting = m_meeting;
    if (meeting)
        meeting->removeDelegate(m_receiver);
    if (Session::currentSessionIsAnonymous() && !m_buttonWasTouched) {
        m_environment.showSignInWindow();
        m_environment.logoutAnonymousSession();
    }
    // Closed with the close box while the manager's meeting window is this meeting's: an outgoing
    // call nobody has answered yet is hung up; a window that is showing stays.
    if (!m_buttonWasTouched) {
        const std::shared_ptr<MeetingWindow> window = m_manager.meetingWindowController();
        const std::shared_ptr<Meeting> windowMeeting = window ? window->meeting() : nullptr;
        // Two meetings without an id count as the same.
        const bool sameMeeting = meeting && windowMeeting
            && (meeting.get() == windowMeeting.get() || meeting->modelId() == windowMeeting->modelId());
        const bool outgoing = m_ui && installedView() == m_ui->callingView;
        const bool showing = window && window->window() && window->window()->isVisible();
        if (sameMeeting && outgoing && !showing) {
            KLOG_INFO("the panel of an unanswered call was closed; hanging up");
            m_manager.hangupActiveCall();
        }
    }
    if (meeting) {
        const std::shared_ptr<Call> call = meeting->call();
        if (call && call->delegate() == m_receiver) {
            unsubscribe(call);
            call->setDelegate(nullptr);
        }
        if (meeting->delegate() == m_receiver) {
            unsubscribe(meeting);
            meeting->setDelegate(nullptr);
            m_meeting.reset();
        }
    }
    setButtonWasTouched(false);
    if (m_meetingJoinedObserver) {
        NotificationCenter::defaultCenter().removeObserver(m_meetingJoinedObserver);
        m_meetingJoinedObserver.reset();
    }
    m_manager.removeWindowController(this);
}

// The record callbacks

void JoinPanelWindowController::didUpdateCurrentProfileCallParticipation(
    const std::shared_ptr<Call>&, const std::shared_ptr<CallParticipation>& participation)
{
    if (!participation || participation->isInvited())
        return;
    // Answered or declined elsewhere: the timer's end at once (a timer that has run or none: nothing).
    if (m_joinTimer && m_joinTimer->isValid()) {
        m_joinTimer->cancel();
        joinTimerEnded();
    }
    close();
}

void JoinPanelWindowController::didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type)
{
    if (type != QLatin1String("update"))
        return;
    if (std::dynamic_pointer_cast<Meeting>(model)) {
        if (const auto pushed = std::dynamic_pointer_cast<Meeting>(object))
            setMeeting(pushed);
    } else if (std::dynamic_pointer_cast<Call>(model)) {
        const auto pushed = std::dynamic_pointer_cast<Call>(object);
        if (pushed && m_meeting)
            m_meeting->setCall(pushed);
    }
}

void JoinPanelWindowController::didLoadObject(const ModelPtr& model, const ModelPtr& object)
{
    if (!std::dynamic_pointer_cast<Meeting>(model))
        return;
    if (const auto loaded = std::dynamic_pointer_cast<Meeting>(object))
        setMeeting(loaded);
}

void JoinPanelWindowController::didFailWithError(const ModelPtr&, const DravoModelError& error)
{
    if (!error.isHTTPForbidden())
        return;
    close();
    showModelErrorAlert(error);
}

} // namespace kivo
