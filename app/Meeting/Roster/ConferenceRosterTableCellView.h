#pragma once

// One participant row of the meeting roster: what the row shows and what it does, painted by the
// roster's delegate and driven by the roster table's pointer tracking (the row is not a widget).
//
// It shows the participant's name (black while present or checked in, grey otherwise, as wide
// as its text but never past the first visible indicator), the presenter indicator (speakers in
// event mode), the video indicator, the screen indicator (sharing or viewing; any other value
// shows none), and either the volume button (present, not a summary row) or the running-late
// text. Volume and signal come from the call's dictionaries (profile model id to level). The
// volume button mutes: the own row with computer audio through the control bar's muteCall (the
// button shows -1 or 3 at once), another's row through remote mute unless the session is a
// guest's.
//
// Hover popover (style 2, application-defined, to the left of the row), never in a guest
// session: it opens 1.0 s after the pointer enters the row or moves over the name while it is
// closed; moving over an indicator closes it at once; leaving the row closes it at once, except
// through its left edge (towards the popover), where it closes after 0.5 s unless the pointer is
// then inside the popover. Entering another row closes it ("MouseEnterRosterCellNotification",
// posted with the row as object, observed by every configured row). Any choice closes it.
//
// Main thread only. Timers run on the host's clock and hold the row weakly. Logs nothing.

#include "app/Meeting/Panes/MeetingPopoverContentViewController.h"
#include "app/Meeting/Roster/VolumeIndicatorButton.h"
#include "app/UIKit/KivoPopover.h"
#include "common/Models/Calls/CallAudioClient.h"
#include "platform/NotificationCenter.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QPainter;
class QWidget;

namespace kivo {

class CallParticipation;
class ConferenceRosterTableCellView;
class KivoPopover;
class Profile;
class RosterHost;
class Timer;

inline constexpr const char* kMouseEnterRosterCellNotification = "MouseEnterRosterCellNotification";

// What the roster controller hears from its rows.
class ConferenceRosterTableCellViewDelegate {
public:
    virtual ~ConferenceRosterTableCellViewDelegate() = default;
    virtual void conferenceRosterTableCellViewDidClickSendDialinForProfile(ConferenceRosterTableCellView* cell,
                                                                           const std::shared_ptr<Profile>& profile)
    {
        (void)cell;
        (void)profile;
    }
};

class ConferenceRosterTableCellView : public QObject, public MeetinPopoverContentViewControllerDelegate {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 30;
    static constexpr int kNameX = 12;
    // Delays of the hover popover, in milliseconds.
    static constexpr int kPopoverOpenDelayMs = 1000;
    static constexpr int kPopoverCloseDelayMs = 500;

    // An image indicator of the row.
    struct Indicator {
        bool visible = false;
        QRect frame;
        QString imageName;
        QString toolTip;
        QString identifier;
    };

    // `view` is the widget the row is drawn in (its frame is in that widget's coordinates).
    ConferenceRosterTableCellView(RosterHost* host, QWidget* view, QObject* parent = nullptr);
    ~ConferenceRosterTableCellView() override;

    ConferenceRosterTableCellViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(ConferenceRosterTableCellViewDelegate* delegate) { m_delegate = delegate; }

    // The row's place in the view; a new width lays the indicators out again.
    QRect frame() const { return m_frame; }
    void setFrame(const QRect& frame);

    // Showing a participation.
    void configureWithCallParticipation(const std::shared_ptr<CallParticipation>& participation);
    void setAccessoryViewForParticipation(const std::shared_ptr<CallParticipation>& participation);
    void setScreenIndicatorForParticipation(const std::shared_ptr<CallParticipation>& participation);
    void configureVolumeIndicatorFromStates(const AudioLevels& states);
    void configureSignalStrengthFromStates(const AudioLevels& states);
    void configureVolumeButtonTooltip();
    void calculateTrueTitleWidthForName(const QString& name);

    // Actions.
    void userClickedMute(VolumeIndicatorButton* sender);
    void userClickedSendDialin();
    void userClickedMessage();

    // The hover popover: made on first use (null in a guest session), refreshed on every use.
    KivoPopover* rosterPopover();
    KivoPopover* existingRosterPopover() const { return m_rosterPopover.data(); }
    void updateRosterPopoverWithCallParticipation(const std::shared_ptr<CallParticipation>& participation);
    void openPopover();
    void closePopover();
    bool isOpenTimerRunning() const;
    bool isCloseTimerRunning() const;

    // Hit tests in row coordinates.
    bool userNameAreaContainsPoint(const QPoint& point) const;
    bool indicatorsAreaContainsPoint(const QPoint& point) const;
    // The pointer is within the row now.
    bool mouseIsInsideCell() const;

    // Pointer tracking, which the table gives the row while it tracks (never in a guest session).
    bool hasTrackingArea() const;
    void mouseEntered();
    void mouseMoved(const QPoint& point);
    // `exitPoint` in row coordinates; none when not known.
    void mouseExited(std::optional<QPoint> exitPoint);

    // MeetinPopoverContentViewControllerDelegate
    void selectedItemName(MeetingPopoverContentViewController* controller, const QString& itemName) override;
    void mouseExitMeetingPopoverContentViewcontroller(MeetingPopoverContentViewController* controller) override;

    // What the row shows.
    const std::shared_ptr<CallParticipation>& participation() const { return m_participation; }
    const std::shared_ptr<Profile>& profile() const { return m_profile; }
    QString name() const { return m_name; }
    QColor nameColor() const { return m_nameColor; }
    QRect nameFrame() const;
    double trueTitleWidth() const { return m_trueTitleWidth; }
    const Indicator& presenterIndicator() const { return m_presenterIndicator; }
    const Indicator& videoIndicator() const { return m_videoIndicator; }
    const Indicator& screenIndicator() const { return m_screenIndicator; }
    VolumeIndicatorButton* volumeButton() const { return m_volumeButton; }
    bool isRunningLateTextShown() const { return m_runningLateShown; }
    QString runningLateText() const { return m_runningLateText; }
    QRect runningLateFrame() const;
    QColor backgroundColor() const { return m_backgroundColor; }
    // The tooltip of what lies at `point` (row coordinates); empty over nothing that has one.
    QString toolTipAt(const QPoint& point) const;

    // Paints the row into `rect` of the painter's device; `selected` rows take the hover colour.
    void paint(QPainter& painter, const QRect& rect, bool selected) const;
    void redraw();

private:
    void layoutIndicators();
    void restartOpenTimer();
    void restartCloseTimer();
    void cancelOpenTimer();
    void cancelCloseTimer();
    void dropPopover();
    bool isGuestSession() const;
    bool isOwnRow() const;

    RosterHost* m_host;
    QPointer<QWidget> m_view;
    ConferenceRosterTableCellViewDelegate* m_delegate = nullptr;
    QRect m_frame;

    std::shared_ptr<Profile> m_profile;
    std::shared_ptr<CallParticipation> m_participation;
    double m_trueTitleWidth = 0;
    std::shared_ptr<Timer> m_popoverCloseTimer;
    std::shared_ptr<Timer> m_popoverOpenTimer;
    ObserverToken m_observer;

    VolumeIndicatorButton* m_volumeButton = nullptr;
    Indicator m_screenIndicator;
    Indicator m_videoIndicator;
    Indicator m_presenterIndicator;
    bool m_runningLateShown = false;
    QString m_runningLateText;
    QString m_name;
    QColor m_nameColor;
    QColor m_backgroundColor;

    // The name as last painted, elided to its width on a device.
    struct ElidedName {
        QString name;
        QFont font;
        int width = 0;
        int dpi = 0;
        qreal pixelRatio = 1.0;
        QString text;
        bool isSameDrawingAs(const ElidedName& other) const
        {
            return width == other.width && dpi == other.dpi && pixelRatio == other.pixelRatio && name == other.name
                && font == other.font;
        }
    };
    mutable std::optional<ElidedName> m_elidedName;

    QPointer<KivoPopover> m_rosterPopover;
    QPointer<MeetingPopoverContentViewController> m_rosterPopoverContentViewController;
};

} // namespace kivo
