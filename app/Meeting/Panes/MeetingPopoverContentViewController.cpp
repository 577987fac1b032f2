#include "app/Meeting/Panes/MeetingPopoverContentViewController.h"

#include "app/Calls/ConferenceCallManager.h"
#include "app/Calls/MeetingWindow.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "common/Categories/CommonStrings.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Calls/SynthesizedRosterParticipation.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "platform/DispatchQueue.h"

#include "ui_MeetingPopoverContentViewController.h"

#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>

#include <algorithm>

namespace kivo {

namespace {

constexpr const char* kPopoverMuteStateNotification = "kMuteButtonStateUpdated";
constexpr const char* kPopoverMutedStateKey = "mutedState";

// One row: its text, the cell's identifier and the automation identifier of its text.
struct PopoverRow {
    QString text;
    const char* cell;
    const char* automation;
};

bool popoverUserMutedWithComputerAudio()
{
    const std::shared_ptr<Call> active = Call::activeCall();
    return active && active->isAudioEnabled() && active->muted();
}

} // namespace

MeetingPopoverContentViewController::MeetingPopoverContentViewController(
    int style, MeetinPopoverContentViewControllerDelegate* delegate, ConferenceCallManager* manager, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::MeetingPopoverContentViewController>()), m_manager(manager),
      m_displayStyle(style), m_delegate(delegate)
{
    m_ui->setupUi(this);
    if (style == MuteOptions) {
        m_observer = NotificationCenter::defaultCenter().addObserverForName<MeetingPopoverContentViewController>(
            QLatin1String(kPopoverMuteStateNotification), nullptr, DispatchQueue::main(), this,
            [](const Notification& notification, MeetingPopoverContentViewController* self) {
                self->muteStateUpdated(notification);
            });
        m_isCurrentUserMuted = popoverUserMutedWithComputerAudio();
    }
    awakeFromNib();
}

MeetingPopoverContentViewController::MeetingPopoverContentViewController(
    const std::shared_ptr<CallParticipation>& participation, MeetinPopoverContentViewControllerDelegate* delegate,
    ConferenceCallManager* manager, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::MeetingPopoverContentViewController>()), m_manager(manager),
      m_displayStyle(RosterAttendeeOptions), m_participation(participation), m_delegate(delegate)
{
    m_ui->setupUi(this);
    awakeFromNib();
}

MeetingPopoverContentViewController::~MeetingPopoverContentViewController()
{
    if (m_observer)
        NotificationCenter::defaultCenter().removeObserver(m_observer);
    m_delegate = nullptr;
}

QListWidget* MeetingPopoverContentViewController::meetingPinOptionTableView() const
{
    return m_ui->meetingPinOptionTableView;
}

QListWidget* MeetingPopoverContentViewController::muteCallOptionTableView() const
{
    return m_ui->muteCallOptionTableView;
}

QListWidget* MeetingPopoverContentViewController::rosterOptionTableView() const
{
    return m_ui->rosterOptionTableView;
}

void MeetingPopoverContentViewController::awakeFromNib()
{
    QListWidget* lists[] = {m_ui->meetingPinOptionTableView, m_ui->muteCallOptionTableView,
                            m_ui->rosterOptionTableView};
    const int style = std::clamp(m_displayStyle, 0, 2);
    m_displayTableView = lists[style];
    for (QListWidget* list : lists)
        list->setVisible(list == m_displayTableView);

    // The view takes the list's size; a guest's meeting-ID menu loses one row at the bottom.
    QRect frame(geometry().topLeft(), m_displayTableView->size());
    if (m_displayStyle == MeetingPinOptions && Session::currentSessionIsAnonymous())
        frame.setHeight(frame.height() - kMeetingPopoverRowHeight);
    setGeometry(frame);
    setFixedSize(frame.size());
    m_displayTableView->setGeometry(QRect(QPoint(0, 0), frame.size()));

    const QColor hover = KivoColors::tableViewCellBlueHoverColor();
    m_displayTableView->setStyleSheet(
        QStringLiteral("QListWidget { background: white; outline: 0; }"
                       "QListWidget::item { color: black; border: none; padding-left: 12px; }"
                       "QListWidget::item:selected { background: %1; color: black; }")
            .arg(hover.name()));
    m_displayTableView->setMouseTracking(true);
    m_displayTableView->viewport()->setMouseTracking(true);
    m_displayTableView->viewport()->installEventFilter(this);
    setMouseTracking(true);
    connect(m_displayTableView, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { userClickedMeetingPinOptionTableView(m_displayTableView->row(item)); });
    reloadTable();
}

std::shared_ptr<Meeting> MeetingPopoverContentViewController::windowMeeting() const
{
    ConferenceCallManager* manager = m_manager ? m_manager : ConferenceCallManager::sharedInstance().get();
    const std::shared_ptr<MeetingWindow> window = manager ? manager->meetingWindowController() : nullptr;
    return window ? window->meeting() : nullptr;
}

QStringList MeetingPopoverContentViewController::rosterOptionTableViewDataSource() const
{
    QStringList items;
    const std::shared_ptr<Profile> profile = m_participation ? m_participation->profile() : nullptr;
    if (!profile)
        return items;
    const std::shared_ptr<Call> active = Call::activeCall();
    if (m_participation->isPresent() && !m_participation->isAggregate()) {
        const AudioLevels volumes = active ? active->volumeStates() : AudioLevels();
        const qint64 id = profile->modelId().value_or(0);
        qint64 level = 0;
        if (volumes.contains(id))
            level = volumes.value(id);
        else if (dynamic_cast<const SynthesizedRosterParticipation*>(m_participation.get()))
            level = -1;
        if (level == -1) {
            const std::shared_ptr<Profile> current = Session::currentProfile();
            if (current && profile->isEqualTo(current.get()) && active && active->isAudioEnabled())
                items << applicationString("Unmute");
        } else {
            items << applicationString("Mute");
        }
    }
    if (m_participation->canBeMessaged())
        items << applicationString("Message");
    if (m_participation->canBeSentMeetingInfo())
        items << applicationString("Email Meeting Info");
    const std::shared_ptr<Meeting> meeting = windowMeeting();
    if (m_participation->isSpeaker() && meeting && meeting->isOrganizedOrAdministeredByCurrentUser()
        && !meeting->isOrganizedOrAdministeredByProfile(profile) && meeting->isEventMode())
        items << applicationString("Remove from Presenters");
    return items;
}

QStringList MeetingPopoverContentViewController::itemNames() const
{
    QStringList names;
    for (int row = 0; row < m_displayTableView->count(); ++row)
        names << m_displayTableView->item(row)->text();
    return names;
}

int MeetingPopoverContentViewController::numberOfRows() const
{
    switch (m_displayStyle) {
    case MeetingPinOptions: return Session::currentSessionIsAnonymous() ? 3 : 4;
    case MuteOptions: {
        const std::shared_ptr<Meeting> meeting = windowMeeting();
        return meeting && meeting->isOneToOneCall() ? 2 : 3;
    }
    default: return int(rosterOptionTableViewDataSource().size());
    }
}

void MeetingPopoverContentViewController::reloadTable()
{
    QList<PopoverRow> rows;
    if (m_displayStyle == MeetingPinOptions) {
        rows = {
            {applicationString("Meeting Info"), "MeetingInfo", "text_meetingInfo_meetingPINDropDownList"},
            {applicationString("Copy Meeting Info"), "CopyMeetingInfo", "text_copyMeetingInfo_meetingPINDropDownList"},
            {applicationString("Copy Meeting Link"), "CopyMeetingURL", "text_copyMeetingURL_meetingPINDropDownList"},
            {applicationString("Invite Others..."), "InviteOthers", "text_inviteOthers_meetingPINDropDownList"}};
    } else if (m_displayStyle == MuteOptions) {
        const std::shared_ptr<Meeting> meeting = windowMeeting();
        rows = {m_isCurrentUserMuted ? PopoverRow{applicationString("Unmute My Microphone"), "MuteOrUnmuteCurrentUser",
                                                  "text_unmuteMyMicrophone_muteButton"}
                                     : PopoverRow{applicationString("Mute My Microphone"), "MuteOrUnmuteCurrentUser",
                                                  "text_muteMyMicrophone_muteButton"},
                {applicationString("Mute All Others"), "MuteAllOthers", "text_muteAllOthers_muteButton"},
                meeting && meeting->disableAttendeeUnmute()
                    ? PopoverRow{applicationString("Enable Attendee Unmute"), "DisableOrEnableUnmute",
                                 "text_enableAttendeeUnmute_muteButton"}
                    : PopoverRow{applicationString("Disable Attendee Unmute"), "DisableOrEnableUnmute",
                                 "text_disableAttendeeUnmute_muteButton"}};
    } else {
        for (const QString& item : rosterOptionTableViewDataSource()) {
            if (item == applicationString("Mute"))
                rows << PopoverRow{item, "MuteOrUnmute", "text_mute_rosterAttendeeDropDownList"};
            else if (item == applicationString("Unmute"))
                rows << PopoverRow{item, "MuteOrUnmute", "text_unmute_rosterAttendeeDropDownList"};
            else if (item == applicationString("Message"))
                rows << PopoverRow{item, "Message", "text_message_rosterAttendeeDropDownList"};
            else if (item == applicationString("Email Meeting Info"))
                rows << PopoverRow{item, "EmailMeetingInfo", "text_emailMeetingInfo_rosterAttendeeDropDownList"};
            else
                rows << PopoverRow{item, "RemoveFromPresenters", nullptr};
        }
    }
    const int count = numberOfRows();
    if (rows.size() > count)
        rows.resize(count);

    QListWidget* list = m_displayTableView;
    list->clear();
    const QFont font = KivoFonts::helveticaNeueNormal(13.0);
    for (const PopoverRow& row : std::as_const(rows)) {
        auto* item = new QListWidgetItem(row.text, list);
        item->setSizeHint(QSize(list->width(), kMeetingPopoverRowHeight));
        item->setData(Qt::UserRole, QLatin1String(row.cell));
        item->setFont(font);
        if (m_displayStyle != RosterAttendeeOptions)
            item->setToolTip(row.text);
        // The item paints its text; the cell's field carries the identifiers for automation.
        auto* field = new QLabel;
        field->setObjectName(QLatin1String(row.cell));
        field->setAttribute(Qt::WA_TransparentForMouseEvents);
        field->setStyleSheet(QStringLiteral("background: transparent;"));
        field->setAccessibleName(row.text);
        if (m_displayStyle != RosterAttendeeOptions)
            field->setToolTip(row.text);
        if (row.automation)
            setAutomationIdentifier(field, QLatin1String(row.automation));
        list->setItemWidget(item, field);
    }
}

void MeetingPopoverContentViewController::updateUI()
{
    reloadTable();
}

void MeetingPopoverContentViewController::updateCallParticipation(
    const std::shared_ptr<CallParticipation>& participation)
{
    if (m_displayStyle != RosterAttendeeOptions)
        return;
    m_participation = participation;
    reloadTable();
}

bool MeetingPopoverContentViewController::isMouseInsideView() const
{
    return rect().contains(mapFromGlobal(QCursor::pos()));
}

void MeetingPopoverContentViewController::userClickedMeetingPinOptionTableView(int row)
{
    QListWidgetItem* item = m_displayTableView->item(row);
    if (item && m_delegate)
        m_delegate->selectedItemName(this, item->text());
    m_displayTableView->clearSelection();
}

bool MeetingPopoverContentViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_displayTableView->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            const auto* move = static_cast<QMouseEvent*>(event);
            if (QListWidgetItem* item = m_displayTableView->itemAt(move->position().toPoint()))
                m_displayTableView->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
        } else if (event->type() == QEvent::Leave) {
            // The list fills the view: leaving it is leaving the menu.
            if (m_delegate)
                m_delegate->mouseExitMeetingPopoverContentViewcontroller(this);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MeetingPopoverContentViewController::muteStateUpdated(const Notification& notification)
{
    const QVariant state = notification.userInfo().value(QLatin1String(kPopoverMutedStateKey));
    m_isCurrentUserMuted = state.isValid() ? state.toBool() : popoverUserMutedWithComputerAudio();
    reloadTable();
}

} // namespace kivo
