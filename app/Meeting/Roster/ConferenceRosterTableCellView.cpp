/*
 * Fills, lays out and paints one row of the roster, and turns pointer movement over it into a
 * hover popover. Configuring stores the participation, decides which indicators show and then
 * works out the room left for the name; painting draws from that state. Pointer events start or
 * cancel two one-shot timers whose callbacks open and close the popover, and choices made in it
 * come back to the row, which passes them to the host, the delegate or the active call. m_frame is
 * in the view's coordinates, while the frames of the name and the indicators are relative to the
 * row.
 */
#include "app/Meeting/Roster/ConferenceRosterTableCellView.h"

#include "app/Meeting/Roster/CallParticipationDecorator.h"
#include "app/Meeting/Roster/RosterHost.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/FontDependentCache.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoGeometrics.h"
#include "app/UIKit/KivoPopover.h"
#include "common/Categories/CommonStrings.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Timer.h"

#include <QCursor>
#include <QPaintDevice>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <chrono>

namespace kivo {

namespace {

// Each size differs from the row height of 30 by an even number, so centring leaves equal margins:
// 6 for the name, 7 for an indicator, 5 for the volume button.
constexpr int kNameHeight = 18;
constexpr int kIndicatorSize = 16;
constexpr int kVolumeButtonSize = 20;

// Used both to measure the name and to paint it; with two different fonts the measured width would
// no longer fit the drawn text.
QFont nameFont()
{
    return KivoFonts::helveticaNeueNormal(13.0);
}

QFont runningLateFont()
{
    return KivoFonts::helveticaNeueNormal(11.0);
}

// The measured widths of the names shown so far. Laying a name out takes far longer than the rest
// of a row's set-up, and a pushed roster shows mostly the names it showed before, so each is
// measured once and kept until the application's fonts change (or the list grows past its bound).
double measuredNameWidth(const QString& name)
{
    // The name alone is the key because the font and the height are the same for every call. A
    // caller needing another font would have to use a cache of its own.
    static FontDependentCache<QString, double> known;
    if (const std::optional<double> width = known.find(name))
        return *width;
    const double measured = KivoGeometrics::sizeForDrawingString(name, nameFont(), kNameHeight, 2.0);
    known.insert(name, measured);
    return measured;
}

// A null meeting counts as not in event mode, so callers can pass on a lookup that found nothing.
bool meetingIsInEventMode(const std::shared_ptr<Meeting>& meeting)
{
    return meeting && meeting->isEventMode();
}

void paintIndicator(QPainter& painter, const ConferenceRosterTableCellView::Indicator& indicator, const QPoint& origin)
{
    if (!indicator.visible || indicator.imageName.isEmpty())
        return;
    // The image is looked up at each painting by name; a name without a picture yields a null
    // pixmap and draws nothing.
    const QPixmap image = applicationImage(indicator.imageName);
    if (!image.isNull())
        painter.drawPixmap(indicator.frame.translated(origin), image);
}

} // namespace

ConferenceRosterTableCellView::ConferenceRosterTableCellView(RosterHost* host, QWidget* view, QObject* parent)
    : QObject(parent), m_host(host), m_view(view), m_volumeButton(new VolumeIndicatorButton(this)),
      m_backgroundColor(KivoColors::meetingWindowBackgroundColor())
{
    // The fixed parts of the row.
    m_videoIndicator.imageName = QStringLiteral("video_indicator");
    m_videoIndicator.toolTip = applicationString("Sharing video");
    m_presenterIndicator.imageName = QStringLiteral("presenter_indicator");
    m_presenterIndicator.toolTip = applicationString("Presenter");
    // The button is painted as part of the row, so its request for a redraw becomes an update of
    // the row's area in the view.
    m_volumeButton->redraw = [this] { redraw(); };
    // A starting size until the table places the row. It is assigned directly, so the layout has
    // to be run by hand here; setFrame() repeats it only when the size changes.
    m_frame = QRect(0, 0, 300, kRowHeight);
    layoutIndicators();
}

ConferenceRosterTableCellView::~ConferenceRosterTableCellView()
{
    // The popover's content holds this row as its delegate and the observer holds a pointer to it,
    // so both are detached before the row's members go away.
    dropPopover();
    cancelOpenTimer();
    cancelCloseTimer();
    if (m_observer)
        NotificationCenter::defaultCenter().removeObserver(m_observer);
}

void ConferenceRosterTableCellView::setFrame(const QRect& frame)
{
    // A mere move keeps the layout, since the indicator frames are relative to the row. After a
    // resize the indicators must be placed before the name is measured, because their positions
    // limit its width.
    const bool resized = frame.size() != m_frame.size();
    m_frame = frame;
    if (resized) {
        layoutIndicators();
        calculateTrueTitleWidthForName(m_name);
    }
}

// Places the indicators from the right edge inwards, 22 apart (16 wide plus a gap of 6). In a row
// 300 wide the volume button starts at 270, the screen indicator at 246, video at 224 and
// presenter at 202. Each keeps its place whether or not its neighbours are visible.
void ConferenceRosterTableCellView::layoutIndicators()
{
    const int width = m_frame.width();
    const int middle = (kRowHeight - kIndicatorSize) / 2;
    m_volumeButton->setFrame(
        QRect(width - 30, (kRowHeight - kVolumeButtonSize) / 2, kVolumeButtonSize, kVolumeButtonSize));
    m_screenIndicator.frame = QRect(width - 54, middle, kIndicatorSize, kIndicatorSize);
    m_videoIndicator.frame = QRect(width - 76, middle, kIndicatorSize, kIndicatorSize);
    m_presenterIndicator.frame = QRect(width - 98, middle, kIndicatorSize, kIndicatorSize);
}

QRect ConferenceRosterTableCellView::nameFrame() const
{
    return QRect(kNameX, (kRowHeight - kNameHeight) / 2, int(m_trueTitleWidth), kNameHeight);
}

QRect ConferenceRosterTableCellView::runningLateFrame() const
{
    const QRect volume = m_volumeButton->frame();
    // Ends on the same pixel column as the volume button, whose place the text takes.
    // QRect::right() is x + width - 1, so at a row width of 300 it is 289, and the text covers
    // columns 218 to 289.
    return QRect(volume.right() - 71, 0, 72, kRowHeight);
}

bool ConferenceRosterTableCellView::isGuestSession() const
{
    return Session::currentSessionIsAnonymous();
}

bool ConferenceRosterTableCellView::isOwnRow() const
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    // False without a current profile or a row profile, so such a row is treated as someone
    // else's.
    return current && m_profile && m_profile->isEqualTo(current.get());
}

void ConferenceRosterTableCellView::configureWithCallParticipation(
    const std::shared_ptr<CallParticipation>& participation)
{
    // Registered once, on the first configuration, and kept while the row is reused for other
    // participations; registering each time would pile up observers.
    if (!m_observer) {
        m_observer = NotificationCenter::defaultCenter().addObserverForName<ConferenceRosterTableCellView>(
            QLatin1String(kMouseEnterRosterCellNotification), nullptr, DispatchQueue::main(), this,
            [](const Notification& notification, ConferenceRosterTableCellView* self) {
                // The row that posted the notification has just taken its hover colour and started
                // its open timer; reacting to its own post would undo both.
                if (notification.object().get() == self)
                    return;
                self->m_backgroundColor = KivoColors::meetingWindowBackgroundColor();
                self->redraw();
                self->closePopover();
            });
    }
    // Stored before the accessories are set, because the volume step reads m_participation to tell
    // whether the person is a speaker.
    m_participation = participation;
    setAccessoryViewForParticipation(participation);
    const std::shared_ptr<Profile> profile = participation ? participation->profile() : nullptr;
    if (profile) {
        m_profile = profile;
        m_name = profile->fullName();
        m_nameColor = participation->isPresentOrCheckedIn() ? KivoColors::rosterPresentNameColor()
                                                            : KivoColors::rosterAbsentNameColor();
    }
    // Comes after the accessories are set, since the width depends on which indicators are
    // visible. Without a profile the empty name is measured.
    calculateTrueTitleWidthForName(profile ? profile->fullName() : QString());
    // The next opening builds the popover for this participation.
    dropPopover();
    redraw();
}

void ConferenceRosterTableCellView::setAccessoryViewForParticipation(
    const std::shared_ptr<CallParticipation>& participation)
{
    // Cleared before anything else so that a reused row does not carry these over from its
    // previous participation, even when the new one is null.
    m_presenterIndicator.visible = false;
    m_volumeButton->setHidden(true);
    m_videoIndicator.visible = false;
    m_runningLateShown = false;
    m_runningLateText.clear();
    if (!participation)
        return;

    const std::shared_ptr<Profile> current = Session::currentProfile();
    const std::shared_ptr<Profile> profile = participation->profile();
    m_volumeButton->setIsPOTS(participation->isPOTS());
    m_volumeButton->setIsCurrentUser(current && profile && profile->isEqualTo(current.get()));

    const std::shared_ptr<Call> active = Call::activeCall();
    // Lateness is tested first because its text and the volume button share the right end of the
    // row. Someone marked late without a valid arrival time falls through to the presence test.
    if (participation->isRunningLate() && participation->lateETA().isValid()) {
        m_runningLateShown = true;
        // Computed once from the host's clock and then stored: the minutes shown do not count down
        // until the accessories are set again.
        m_runningLateText = CallParticipationDecorator(participation).runningLateString(m_host->now());
    } else if (participation->isPresent() && !participation->isAggregate()) {
        m_volumeButton->setHidden(false);
        if (active) {
            configureVolumeIndicatorFromStates(active->volumeStates());
            configureSignalStrengthFromStates(active->signalStrengths());
        }
        // Needed even after the two calls above, which leave the tooltip alone when they find no
        // level or when there is no active call.
        configureVolumeButtonTooltip();
    }
    if (meetingIsInEventMode(active ? active->meeting() : nullptr))
        m_presenterIndicator.visible = participation->isSpeaker();
    m_videoIndicator.visible = participation->isPresentOrCheckedIn() && participation->isConnectedToVideo();
    setScreenIndicatorForParticipation(participation);
}

void ConferenceRosterTableCellView::setScreenIndicatorForParticipation(
    const std::shared_ptr<CallParticipation>& participation)
{
    m_screenIndicator.visible = false;
    if (!participation || !participation->isPresentOrCheckedIn())
        return;
    const QString value = participation->sharedScreenIndicator();
    // A value other than these two has no picture of its own: no indicator rather than an empty one.
    if (value == QLatin1String("presenting")) {
        m_screenIndicator.visible = true;
        m_screenIndicator.imageName = QStringLiteral("screen_share_indicator");
        m_screenIndicator.toolTip = applicationString("Sharing screen");
        m_screenIndicator.identifier = QStringLiteral("icon_shareIcon_meetingRoster");
    } else if (value == QLatin1String("viewing")) {
        m_screenIndicator.visible = true;
        m_screenIndicator.imageName = QStringLiteral("view_share_indicator");
        m_screenIndicator.toolTip = applicationString("Viewing screen");
        m_screenIndicator.identifier = QStringLiteral("icon_eyeIcon_meetingRoster");
    }
}

void ConferenceRosterTableCellView::configureVolumeIndicatorFromStates(const AudioLevels& states)
{
    // A profile without a model id cannot be looked up in the levels, which are keyed by that id.
    const std::optional<qint64> id = m_profile ? m_profile->modelId() : std::nullopt;
    if (id && states.contains(*id)) {
        m_volumeButton->setVolumeLevel(states.value(*id));
        configureVolumeButtonTooltip();
        return;
    }
    // In event mode a participant who is not a speaker and has no entry is given -1, the level a
    // muted caller gets in userClickedMute(). In other cases a missing entry leaves the earlier
    // level standing.
    if (meetingIsInEventMode(m_host->windowMeeting()) && m_participation && !m_participation->isSpeaker()) {
        m_volumeButton->setVolumeLevel(-1);
        configureVolumeButtonTooltip();
    }
}

void ConferenceRosterTableCellView::configureSignalStrengthFromStates(const AudioLevels& states)
{
    const std::optional<qint64> id = m_profile ? m_profile->modelId() : std::nullopt;
    // No entry means no news: the last known signal level stays.
    if (!id || !states.contains(*id))
        return;
    m_volumeButton->setSignalLevel(states.value(*id));
    configureVolumeButtonTooltip();
}

// Builds the tooltip from the button's mute state, signal level and owner, so it must run again
// after one of these changes. The "whose" part is put into a sentence first, giving for example
// "Mute my microphone"; a signal level of 1 or less then adds a second line about the connection.
void ConferenceRosterTableCellView::configureVolumeButtonTooltip()
{
    const std::shared_ptr<Call> active = Call::activeCall();
    const bool computerAudio = active && active->isAudioEnabled();
    const bool own = m_volumeButton->isCurrentUser();
    // "my" needs both the own row and computer audio, because only then does a click mute through
    // the call; otherwise the display name is used, even on the own row.
    const QString whose = own && computerAudio
        ? applicationString("my")
        : stringWithFormat(applicationString("%@'s"), {m_profile ? m_profile->displayName() : QString()});
    QString format;
    if (m_volumeButton->isMuted())
        format = own && computerAudio ? applicationString("Unmute %@ microphone")
                                      : applicationString("%@ microphone is muted");
    else
        format = isGuestSession() && !own ? applicationString("%@ microphone status")
                                          : applicationString("Mute %@ microphone");
    QString text = stringWithFormat(format, {whose});
    if (m_volumeButton->signalLevel() <= 1)
        text = stringWithFormat(own ? applicationString("%@\nYou are experiencing poor Internet connectivity")
                                    : applicationString("%@\nAttendee is experiencing poor Internet connectivity"),
                                {text});
    m_volumeButton->setToolTip(text);
}

// Gives the name its measured width, cut at the leftmost visible indicator. In a row 300 wide with
// the video indicator visible at 224, a name measuring 250 gets 224 - 12 = 212. The visible flags
// and frames must be up to date before the call.
void ConferenceRosterTableCellView::calculateTrueTitleWidthForName(const QString& name)
{
    const double measured = measuredNameWidth(name);
    // Listed from left to right, so the first visible one is the nearest obstacle and the search
    // can stop there.
    const Indicator* indicators[] = {&m_presenterIndicator, &m_videoIndicator, &m_screenIndicator};
    // With no indicator visible the volume button's position is the limit, also while the button
    // is hidden.
    int limitX = m_volumeButton->frame().x();
    for (const Indicator* indicator : indicators) {
        if (indicator->visible) {
            limitX = indicator->frame.x();
            break;
        }
    }
    // In a very narrow row the limit can lie left of the name's start; the width is then 0 rather
    // than negative.
    m_trueTitleWidth = std::max(0.0, std::min(measured, double(limitX - kNameX)));
}

// `sender` is the clicked button, or null when the choice came from the popover. The muting is the
// same in both cases; only a given button is changed and redrawn at once.
void ConferenceRosterTableCellView::userClickedMute(VolumeIndicatorButton* sender)
{
    const std::shared_ptr<Call> call = m_host->windowCall();
    if (isOwnRow() && call && call->isAudioEnabled()) {
        // muteCall() stands first in the condition so that it also runs for a null sender.
        if (m_host->muteCall(sender) && sender) {
            const std::shared_ptr<Call> active = Call::activeCall();
            sender->setVolumeLevel(active && active->muted() ? -1 : 3);
            configureVolumeButtonTooltip();
        }
    } else if (!isOwnRow() && m_profile && !isGuestSession() && Session::currentSession()) {
        m_host->userTouchedRemoteMuteProfile(m_profile);
    }
    if (sender)
        redraw();
}

void ConferenceRosterTableCellView::userClickedSendDialin()
{
    // Asked again at the time of the click, since the participation may have changed after the
    // popover was filled.
    if (!m_participation || !m_participation->canBeSentMeetingInfo())
        return;
    if (m_delegate)
        m_delegate->conferenceRosterTableCellViewDidClickSendDialinForProfile(this, m_profile);
}

void ConferenceRosterTableCellView::userClickedMessage()
{
    if (!m_participation || !m_participation->canBeMessaged())
        return;
    m_host->showConversationWithProfiles({m_participation->profile()});
}

KivoPopover* ConferenceRosterTableCellView::rosterPopover()
{
    // Callers must expect null here: guests get no popover, and openPopover() checks for it.
    if (isGuestSession())
        return nullptr;
    if (!m_rosterPopover) {
        auto* content = new MeetingPopoverContentViewController(m_participation, this, m_host->manager());
        m_rosterPopoverContentViewController = content;
        m_rosterPopover = new KivoPopover(KivoPopover::Behavior::ApplicationDefined);
        m_rosterPopover->setContentWidget(content);
        m_rosterPopover->setContentSize(content->size());
    }
    // Done on each use, not only after creation, so that a popover kept from an earlier hover
    // shows the participation's present state.
    updateRosterPopoverWithCallParticipation(m_participation);
    return m_rosterPopover.data();
}

void ConferenceRosterTableCellView::updateRosterPopoverWithCallParticipation(
    const std::shared_ptr<CallParticipation>& participation)
{
    MeetingPopoverContentViewController* content = m_rosterPopoverContentViewController.data();
    if (!content || !m_rosterPopover)
        return;
    content->updateCallParticipation(participation);
    // Only the height follows the content; the width stays as set at creation.
    m_rosterPopover->setContentSize(QSize(m_rosterPopover->contentSize().width(), content->preferredHeight()));
}

void ConferenceRosterTableCellView::openPopover()
{
    // A pending close would otherwise hide the popover shortly after it opens.
    cancelCloseTimer();
    KivoPopover* popover = rosterPopover();
    QWidget* view = m_view.data();
    // The row may have been scrolled away, its view hidden or destroyed during the delay, and a
    // popover with no rows has nothing to offer; in these cases nothing is shown.
    if (popover && view && view->window() && view->isVisible() && m_rosterPopoverContentViewController
        && m_rosterPopoverContentViewController->numberOfRows() > 0) {
        popover->showRelativeToRect(m_frame, view, Qt::LeftEdge);
        updateRosterPopoverWithCallParticipation(m_participation);
    }
    cancelOpenTimer();
}

// Hides the popover unless the pointer is inside its content. In that case it stays open with no
// timer pending, and mouseExitMeetingPopoverContentViewcontroller() asks again once the pointer
// leaves the content.
void ConferenceRosterTableCellView::closePopover()
{
    cancelOpenTimer();
    MeetingPopoverContentViewController* content = m_rosterPopoverContentViewController.data();
    if (m_rosterPopover && !(content && m_rosterPopover->isShown() && content->isMouseInsideView()))
        m_rosterPopover->hide();
    cancelCloseTimer();
}

bool ConferenceRosterTableCellView::isOpenTimerRunning() const
{
    // False both before a timer is made and after it has stopped being valid.
    return m_popoverOpenTimer && m_popoverOpenTimer->isValid();
}

bool ConferenceRosterTableCellView::isCloseTimerRunning() const
{
    return m_popoverCloseTimer && m_popoverCloseTimer->isValid();
}

void ConferenceRosterTableCellView::restartOpenTimer()
{
    // Replaces a waiting timer, so repeated calls push the opening back and at most one is
    // pending.
    cancelOpenTimer();
    const QPointer<ConferenceRosterTableCellView> self(this);
    m_popoverOpenTimer = m_host->clock()->singleShot(std::chrono::milliseconds(kPopoverOpenDelayMs), nullptr, [self] {
        if (self)
            self->openPopover();
    });
}

void ConferenceRosterTableCellView::restartCloseTimer()
{
    cancelCloseTimer();
    const QPointer<ConferenceRosterTableCellView> self(this);
    m_popoverCloseTimer = m_host->clock()->singleShot(std::chrono::milliseconds(kPopoverCloseDelayMs), nullptr, [self] {
        if (self)
            self->closePopover();
    });
}

void ConferenceRosterTableCellView::cancelOpenTimer()
{
    if (m_popoverOpenTimer)
        m_popoverOpenTimer->cancel();
    m_popoverOpenTimer.reset();
}

void ConferenceRosterTableCellView::cancelCloseTimer()
{
    if (m_popoverCloseTimer)
        m_popoverCloseTimer->cancel();
    m_popoverCloseTimer.reset();
}

void ConferenceRosterTableCellView::dropPopover()
{
    // The delegate is cut first so that destroying the popover cannot call back into the row. The
    // pointers are cleared afterwards, which makes rosterPopover() build a new one on its next
    // use.
    if (m_rosterPopoverContentViewController)
        m_rosterPopoverContentViewController->setDelegate(nullptr);
    delete m_rosterPopover.data();
    m_rosterPopover.clear();
    m_rosterPopoverContentViewController.clear();
}

bool ConferenceRosterTableCellView::userNameAreaContainsPoint(const QPoint& point) const
{
    // Wider than the text itself: the whole row counts except where a visible indicator is hit, so
    // hovering over blank space also opens the popover.
    return QRect(QPoint(0, 0), m_frame.size()).contains(point) && !indicatorsAreaContainsPoint(point);
}

bool ConferenceRosterTableCellView::indicatorsAreaContainsPoint(const QPoint& point) const
{
    // Hidden items are skipped, so their places belong to the name area. The presenter indicator
    // is not tested, and a point on it counts as name area too.
    return (!m_volumeButton->isHidden() && m_volumeButton->frame().contains(point))
        || (m_screenIndicator.visible && m_screenIndicator.frame.contains(point))
        || (m_videoIndicator.visible && m_videoIndicator.frame.contains(point));
}

bool ConferenceRosterTableCellView::mouseIsInsideCell() const
{
    const QWidget* view = m_view.data();
    // m_frame is in the view's coordinates, so the global pointer position is mapped to the view
    // and not to the row.
    return view && m_frame.contains(view->mapFromGlobal(QCursor::pos()));
}

bool ConferenceRosterTableCellView::hasTrackingArea() const
{
    return !isGuestSession();
}

void ConferenceRosterTableCellView::mouseEntered()
{
    if (!hasTrackingArea())
        return;
    m_backgroundColor = KivoColors::tableViewCellBlueHoverColor();
    redraw();
    restartOpenTimer();
    // The shared pointer is built on an empty one, so it carries the row's address without owning
    // or deleting it. Receivers in other rows only compare that address.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kMouseEnterRosterCellNotification),
                                                             std::shared_ptr<void>(std::shared_ptr<void>(), this));
}

void ConferenceRosterTableCellView::mouseMoved(const QPoint& point)
{
    if (!hasTrackingArea())
        return;
    m_volumeButton->setHover(!m_volumeButton->isHidden() && m_volumeButton->frame().contains(point));
    // Each move over the name starts the full delay again: with moves at 0, 400 and 900 ms the
    // popover opens at 1900 ms, once the pointer has rested. While it is shown no timer is
    // started.
    if (userNameAreaContainsPoint(point) && !(m_rosterPopover && m_rosterPopover->isShown()))
        restartOpenTimer();
    if (indicatorsAreaContainsPoint(point))
        closePopover();
}

void ConferenceRosterTableCellView::mouseExited(std::optional<QPoint> exitPoint)
{
    if (!hasTrackingArea())
        return;
    m_volumeButton->setHover(false);
    m_volumeButton->setPressed(false);
    m_backgroundColor = KivoColors::meetingWindowBackgroundColor();
    redraw();
    // An unknown exit point is treated like leaving on any side but the left. An x of 0 or less
    // counts as the left edge, so leaving at x = -1 starts the close delay.
    if (!exitPoint || exitPoint->x() > 0) {
        closePopover();
        return;
    }
    // Out through the left edge, towards the popover: time to reach it.
    cancelOpenTimer();
    restartCloseTimer();
}

void ConferenceRosterTableCellView::selectedItemName(MeetingPopoverContentViewController* controller,
                                                     const QString& itemName)
{
    (void)controller;
    // Items are recognised by their displayed text, so these strings must match the ones the
    // popover's content uses. An unmatched item only closes the popover.
    if (itemName == applicationString("Mute") || itemName == applicationString("Unmute")) {
        userClickedMute(nullptr);
    } else if (itemName == applicationString("Message")) {
        userClickedMessage();
    } else if (itemName == applicationString("Email Meeting Info")) {
        userClickedSendDialin();
    } else if (itemName == applicationString("Remove from Presenters")) {
        const std::shared_ptr<Call> active = Call::activeCall();
        if (active && m_participation && m_participation->modelId())
            active->removeSpeakersWithParticipationIds({*m_participation->modelId()}, nullptr, nullptr);
    }
    // Hidden directly rather than through closePopover(), which would keep it open because the
    // pointer is still over the chosen item.
    cancelOpenTimer();
    cancelCloseTimer();
    if (m_rosterPopover)
        m_rosterPopover->hide();
}

void ConferenceRosterTableCellView::mouseExitMeetingPopoverContentViewcontroller(
    MeetingPopoverContentViewController* controller)
{
    (void)controller;
    closePopover();
}

QString ConferenceRosterTableCellView::toolTipAt(const QPoint& point) const
{
    // Follows the visible state as the hit tests do, so a hidden item gives no tooltip. The
    // presenter indicator is included here.
    if (!m_volumeButton->isHidden() && m_volumeButton->frame().contains(point))
        return m_volumeButton->toolTip();
    for (const Indicator* indicator : {&m_screenIndicator, &m_videoIndicator, &m_presenterIndicator})
        if (indicator->visible && indicator->frame.contains(point))
            return indicator->toolTip;
    return QString();
}

void ConferenceRosterTableCellView::redraw()
{
    // The view is held weakly, so a redraw after its destruction does nothing. Only the row's own
    // area is marked for repainting.
    if (QWidget* view = m_view.data())
        view->update(m_frame);
}

void ConferenceRosterTableCellView::paint(QPainter& painter, const QRect& rect, bool selected) const
{
    painter.save();
    painter.fillRect(rect, selected ? KivoColors::tableViewCellBlueHoverColor() : m_backgroundColor);
    // Frames relative to the row are shifted by the corner of the given rectangle, not by m_frame:
    // painted at y = 60, the name's top lies at 60 + 6 = 66.
    const QPoint origin = rect.topLeft();
    if (!m_name.isEmpty()) {
        painter.setFont(nameFont());
        painter.setPen(m_nameColor);
        const QRect nameRect = nameFrame().translated(origin);
        // Eliding lays the name out: done again only when the name, its font, its width or the device
        // changes.
        const QPaintDevice* device = painter.device();
        // The text is left empty here because isSameDrawingAs() does not compare it; it is filled
        // in only when the cached entry is replaced.
        const ElidedName wanted{m_name,
                                painter.font(),
                                nameRect.width(),
                                device ? device->logicalDpiY() : 0,
                                device ? device->devicePixelRatio() : 1.0,
                                QString()};
        if (!m_elidedName || !m_elidedName->isSameDrawingAs(wanted)) {
            m_elidedName = wanted;
            m_elidedName->text = painter.fontMetrics().elidedText(m_name, Qt::ElideRight, nameRect.width());
        }
        painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter, m_elidedName->text);
    }
    paintIndicator(painter, m_presenterIndicator, origin);
    paintIndicator(painter, m_videoIndicator, origin);
    paintIndicator(painter, m_screenIndicator, origin);
    if (m_runningLateShown) {
        painter.setFont(runningLateFont());
        painter.setPen(KivoColors::rosterGrayDisabledTextColor());
        painter.drawText(runningLateFrame().translated(origin), Qt::AlignRight | Qt::AlignVCenter, m_runningLateText);
    }
    m_volumeButton->paint(painter, origin);
    painter.restore();
}

} // namespace kivo
