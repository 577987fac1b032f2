// The meeting window's layout: its panes, what the content area shows, the right panel, the home
// view's buttons, the unread badge, the window's sizes and full screen (see the class comment).

#include "app/Meeting/Window/MeetingWindowController.h"

#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Controls/MeetingControlsWindowController.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/BannerView.h"
#include "app/UIKit/CustomBackground.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoGeometrics.h"
#include "app/UIKit/KivoHoverButton.h"
#include "app/UIKit/Localization.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/Meetings/Meeting.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"

#include "ui_MeetingWindow.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kivo {
namespace {

// A pane's view fills its container and follows its size.
void fillContainer(QWidget* view, QWidget* container)
{
    // Adding the view to the layout also makes the container its parent. Later code relies on
    // this: a pane's parentWidget() tells whether it is placed, and where. The container needs its
    // layout beforehand, which initializeUIElements gives to all four pane containers.
    container->layout()->addWidget(view);
    view->show();
}

// With no current profile the answer is no, so the chat area stays closed and its divider fixed.
bool currentProfileHasMessagingPermission()
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    return current && current->hasMessagingPermission();
}

// The least the toolbar leaves of the control bar's strip for the meeting-ID button and its state
// icons beside the bar's buttons.
constexpr int kMinimumMeetingPinStrip = 120;

// The divider of a split view that nobody may drag.
void fixHandle(QSplitter* split, bool movable)
{
    // In a QSplitter the handle with index 1 lies between the first and second widgets. It is null
    // when there are fewer than two, and then there is nothing to fix.
    if (QSplitterHandle* handle = split->handle(1)) {
        handle->setEnabled(movable);
        if (movable)
            handle->unsetCursor();
        else
            handle->setCursor(Qt::ArrowCursor);
    }
}

} // namespace

// Gives the first pane the requested number of pixels and the second pane the rest, without the
// handle. With a width of 1000, a handle of 1 and a position of 1000, total is 999 and the sizes
// become 999 and 0, which closes the second pane. Callers therefore pass the full width or height
// to close the second pane and 0 to close the first.
void MeetingWindowController::setDividerPosition(QSplitter* split, int position)
{
    const bool horizontal = split->orientation() == Qt::Horizontal;
    // Before layout a split view can be narrower than its handle. The lower bound of 0 keeps the
    // range given to std::clamp valid, since its upper end must not be below its lower one.
    const int total = std::max(0, (horizontal ? split->width() : split->height()) - split->handleWidth());
    const int first = std::clamp(position, 0, total);
    split->setSizes({first, total - first});
}

// Building

void MeetingWindowController::initializeUIElements()
{
    // The toolbar inside the window holds the summary, the control bar's container, the unread
    // badge and the expand button.
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    // QMainWindow offers this action in its context menu. Hiding it, together with the context
    // menu policy below, leaves the user no menu from which to switch the toolbar off.
    m_toolBar->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    m_toolBar->addWidget(m_ui->toolbarContentView);
    m_ui->meetingSummaryLabel->setFont(KivoFonts::boldSystemFont(13));
    for (QWidget* container :
         {m_ui->videoContainerView, m_ui->screenContainerView, m_ui->rosterContainerView, m_ui->chatContrainerView}) {
        // fillContainer adds panes to these layouts, so they must exist before the roster and chat
        // are built further down.
        auto* layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    // Resizes of the content area reach eventFilter, which acts on them only once m_uiInitialized
    // is set at the end of this method.
    m_ui->contentAreaView->installEventFilter(this);
    m_ui->fullScreenBannerView->hide();
    m_ui->unreadCountIndicatorButton->hide();
    m_ui->meetingUnreadCountIndicatorContainerView->hide();

    // 1. The control bar, in the toolbar.
    initializeMeetingControl();
    // 2. The home view.
    m_ui->homeContentLabel->setFont(KivoFonts::helveticaNeueLight(28));
    m_ui->homeContentLabel->setText(applicationString("Your Meeting Has Started"));
    initializeHomeViewButtons();
    // 3. The roster.
    initializeRosterView();
    // 4. The chat, for a user who may send messages in a meeting with a room; else no chat area.
    if (currentProfileHasMessagingPermission() && m_meeting && m_meeting->chatRoom()) {
        initializeChatView();
    } else {
        // A position equal to the whole height leaves the chat half 0 pixels, so the roster gets
        // all of the panel.
        setDividerPosition(m_ui->rosterAndChatSplitView, m_ui->rosterAndChatSplitView->height());
        m_ui->chatContrainerView->hide();
    }
    // 5. The background and the badge.
    m_ui->backgroundView->setBackground(KivoColors::meetingWindowBackgroundColor());
    m_ui->unreadCountIndicatorButton->configureHoverButtonImagesWithNormalImageName(
        QStringLiteral("meeting_chat_unread_badge"), QStringLiteral("meeting_chat_unread_badge_hover"),
        QStringLiteral("meeting_chat_unread_badge_press"));
    // Opening the panel this way also marks the chat read, through expandOrCollapseRightPanel.
    // With the panel already open, the click changes nothing.
    connect(m_ui->unreadCountIndicatorButton, &QAbstractButton::clicked, this, [this] { showRightPanelView(); });
    // 6. The split views: the right panel keeps its width and opens at 320.
    QSplitter* split = m_ui->splitView;
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    split->setCollapsible(0, false);
    // setRightPanelOpen closes the panel by giving it size 0. A splitter accepts that only for a
    // collapsible widget and would otherwise hold it at its minimum size. The video and screen
    // panes below need the same.
    split->setCollapsible(1, true);
    m_ui->videoAndScreenSplitView->setChildrenCollapsible(true);
    for (QSplitter* divided : {split, m_ui->videoAndScreenSplitView, m_ui->rosterAndChatSplitView})
        divided->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: %1; }")
                                   .arg(KivoColors::grayCellSeparatorColor().name()));
    m_ui->rosterAndChatSplitView->setCollapsible(0, false);
    m_ui->rosterAndChatSplitView->setStretchFactor(0, 1);
    m_ui->rosterAndChatSplitView->setStretchFactor(1, 1);
    // splitterMoved comes from dragging the handle, not from setSizes, so this refreshes the panes
    // after a user's drag and not after setDividerPosition.
    connect(m_ui->rosterAndChatSplitView, &QSplitter::splitterMoved, this, [this] {
        if (m_chatPane) {
            m_chatPane->updateMessageTextViewHorizontalSplitViewDividerPosition();
            m_chatPane->refreshContentContainerViewFrame();
        }
        if (m_rosterPane)
            m_rosterPane->refreshContentContainerViewFrame();
    });
    applySplitHandles();
    // The panel's divider is worked out from the split view's present width, so the layout is
    // brought up to date before setRightPanelOpen reads it.
    if (layout())
        layout()->activate();
    // 7. The expand button and the banner.
    setRightPanelOpen(true);
    connect(m_ui->expandButton, &QAbstractButton::clicked, this, [this] { expandOrCollapseRightPanel(); });
    m_ui->fullScreenBannerView->setTextInfoString(
        applicationString("Press ESC or double-click to exit Full Screen mode"));

    // Full screen's keys: Ctrl+Meta+F and F11, while the window is active.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F), QKeySequence(Qt::Key_F11)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { userPressedFullScreenShortCut(); });
    }
    // Without tracking, Qt sends mouseMoveEvent only while a button is held, and moving the
    // pointer in full screen would not bring up the floating controls.
    setMouseTracking(true);
    // Until this is set, adjustVideoAndScreenWindow, changeEvent and the first-show work in
    // showEvent do nothing. It is set last, and the first adjustment follows at once, so that
    // these run against a complete window.
    m_uiInitialized = true;
    adjustVideoAndScreenWindow();
}

void MeetingWindowController::initializeAutomationIdentifiers()
{
    setAutomationIdentifier(this, QStringLiteral("window_meetingWindow_meetingScreen"));
    setAutomationIdentifier(m_ui->addAttendeesButton, QStringLiteral("button_inviteOthersId_meetingMainWindow"));
    setAutomationIdentifier(m_ui->startVideoButton, QStringLiteral("button_startWebcamId_meetingMainWindow"));
    // The guest's buttons carry the same identifiers as the signed-in user's.
    // initializeHomeViewButtons shows only one of the two button containers, so a lookup among the
    // visible buttons finds a single match.
    setAutomationIdentifier(m_ui->anonymousStartVideoButton, QStringLiteral("button_startWebcamId_meetingMainWindow"));
    setAutomationIdentifier(m_ui->shareScreenButton, QStringLiteral("button_shareScreenId_meetingMainWindow"));
    setAutomationIdentifier(m_ui->anonymousShareScreenButton, QStringLiteral("button_shareScreenId_meetingMainWindow"));
    setAutomationIdentifier(m_ui->expandButton, QStringLiteral("button_sidebar_meetingWindow"));
    setAutomationIdentifier(m_ui->rosterAndChatSplitView,
                            QStringLiteral("splitGroup_attendeesAndChatSubWindow_meetingWindow"));
    setAutomationIdentifier(m_ui->unreadCountIndicatorButton, QStringLiteral("button_messageCount_meeingWindow"));
    setAutomationIdentifier(m_ui->videoAndScreenSplitView,
                            QStringLiteral("splitGroup_videoScreenViewSubWindow_meetingWindow"));
}

// The two outer dividers are moved by code alone. The one between roster and chat can be dragged
// only with messaging permission, and then the chat half cannot be collapsed. Without permission
// it is collapsible, so that it can be held at size 0.
void MeetingWindowController::applySplitHandles()
{
    fixHandle(m_ui->splitView, false);
    fixHandle(m_ui->videoAndScreenSplitView, false);
    const bool permitted = currentProfileHasMessagingPermission();
    fixHandle(m_ui->rosterAndChatSplitView, permitted);
    m_ui->rosterAndChatSplitView->setCollapsible(1, !permitted);
}

void MeetingWindowController::initializeMeetingControl()
{
    if (m_meetingControls)
        return;
    QWidget* container = m_ui->meetingControlsContainerView;
    m_meetingControls =
        new MeetingControlsViewController(MeetingControlsViewController::Layout::Toolbar, container, &m_manager);
    // The container holds at least the bar's buttons; the summary beside it gives way first, so
    // that a strip for the meeting-ID button stays beside them while there is room for one.
    m_meetingControlsWidth = m_meetingControls->width();
    // Finds the left edge of the leftmost button; what lies to its right is the part that must
    // stay visible. For a bar 600 wide whose first button starts at 250, the container's minimum
    // is 350 and the roomy width is 350 + 120 = 470. With the first button at 50 the roomy width
    // would be 670, and is capped at the bar's 600.
    int buttonsLeft = m_meetingControlsWidth;
    for (QWidget* button :
         std::initializer_list<QWidget*>{m_meetingControls->audioOrMuteButton(), m_meetingControls->videoButton(),
                                         m_meetingControls->screenButton(), m_meetingControls->moreButton(),
                                         m_meetingControls->settingsButton(), m_meetingControls->endButton()})
        if (button)
            buttonsLeft = std::min(buttonsLeft, button->x());
    container->setMinimumWidth(std::min(m_meetingControlsWidth, m_meetingControlsWidth - buttonsLeft));
    m_meetingControlsRoomyWidth =
        std::min(m_meetingControlsWidth, m_meetingControlsWidth - buttonsLeft + kMinimumMeetingPinStrip);
    // From here on eventFilter answers resizes: the container's by placing the bar again, the
    // toolbar content's by shortening the summary again.
    container->installEventFilter(this);
    m_ui->toolbarContentView->installEventFilter(this);
    placeMeetingControl();
    m_meetingControls->show();
}

// Centres the bar in its container and narrows it when the container is smaller. For a bar 600
// wide, a container of 800 gives x = 100 and the full width, and a container of 500 gives x = 0
// and a width of 500.
void MeetingWindowController::placeMeetingControl()
{
    if (!m_meetingControls)
        return;
    QWidget* container = m_ui->meetingControlsContainerView;
    const int width = std::min(container->width(), m_meetingControlsWidth);
    m_meetingControls->setGeometry((container->width() - width) / 2, 0, width, m_meetingControls->height());
}

// Works out what the toolbar's other shown items need and shortens the summary to what is left.
// With a content width of 900, margins of 10 and 10, 470 for the control bar, a button of 30 and
// two gaps of 8, the others take 536 and the summary gets at most 364. It starts from
// m_meetingSummary each time, not from the label's text, so the full text comes back when there is
// room.
void MeetingWindowController::fitMeetingSummaryLabel()
{
    QLabel* label = m_ui->meetingSummaryLabel;
    QLayout* row = m_ui->toolbarContentView->layout();
    const QMargins margins = row->contentsMargins();
    int others = margins.left() + margins.right();
    int shown = 0;
    for (int i = 0; i < row->count(); ++i) {
        // Spacers have no widget and are passed over. isHidden() reports an explicit hide, whereas
        // isVisible() would also be false for every item while the window itself is not yet shown.
        QWidget* item = row->itemAt(i)->widget();
        if (!item || item->isHidden())
            continue;
        ++shown;
        // The bar is counted at its roomy width rather than its minimum, so the summary is
        // shortened before the strip beside the buttons is used up.
        if (item == m_ui->meetingControlsContainerView)
            others += std::max(m_meetingControlsRoomyWidth, item->minimumWidth());
        else if (item != label)
            others += row->itemAt(i)->minimumSize().width();
    }
    others += std::max(0, shown - 1) * row->spacing();
    const int room = std::clamp(m_ui->toolbarContentView->width() - others, 0, label->maximumWidth());
    const QString text = label->fontMetrics().elidedText(m_meetingSummary, Qt::ElideRight, room);
    label->setText(text);
    // The tooltip carries the full summary only when the label had to cut it.
    label->setToolTip(text == m_meetingSummary ? QString() : m_meetingSummary);
}

void MeetingWindowController::finalizeMeetingControl()
{
    // The container's filter goes first, so its resizes no longer lead to placing the bar. The
    // filter on toolbarContentView can stay, because fitMeetingSummaryLabel uses the stored width
    // and not the bar itself. Deleting a null pointer does nothing, so no bar need exist.
    m_ui->meetingControlsContainerView->removeEventFilter(this);
    delete m_meetingControls.data();
}

// Builds the roster at most once. An unset factory, or one that returns null, leaves the window
// without a roster, so every use of m_rosterPane has to allow for null.
void MeetingWindowController::initializeRosterView()
{
    if (m_rosterPane || !m_environment.panes.makeRosterPane)
        return;
    m_rosterPane = m_environment.panes.makeRosterPane(m_meeting ? m_meeting->call() : nullptr);
    if (!m_rosterPane)
        return;
    m_rosterPane->awakeFromNib();
    fillContainer(m_rosterPane, m_ui->rosterContainerView);
}

// The pane lets go of its call and its parent before it is finalized, and loses its link to this
// window after that. The member is cleared before the delete, so code reached during destruction
// finds no roster; the local pointer keeps the pane within reach until then.
void MeetingWindowController::finalizeRosterView()
{
    MeetingRosterPane* pane = m_rosterPane.data();
    if (!pane)
        return;
    pane->updateUIWithCall(nullptr);
    pane->setParent(nullptr);
    pane->finalizeViewController();
    pane->setMeetingWindowController(nullptr);
    m_rosterPane.clear();
    delete pane;
}

void MeetingWindowController::initializeChatView()
{
    if (m_chatPane || !m_environment.panes.makeChatPane)
        return;
    m_chatPane = m_environment.panes.makeChatPane(m_meeting ? m_meeting->chatRoom() : nullptr);
    if (!m_chatPane)
        return;
    m_chatPane->awakeFromNib();
    m_chatPane->setMeetingWindowController(this);
    // A chat that turns out to have messages opens a closed panel. Since this goes through
    // expandOrCollapseRightPanel, those messages are marked read as well.
    connect(m_chatPane, &MeetingChatPane::firstPageLoaded, this, [this](bool hasMessages) {
        if (hasMessages && isRightPanelCollapsed())
            expandOrCollapseRightPanel();
    });
    fillContainer(m_chatPane, m_ui->chatContrainerView);
    // The expand button's text depends on whether a chat exists, so it is set again here in case
    // the panel was last set before the chat was made.
    m_ui->expandButton->setToolTip(isRightPanelCollapsed() ? applicationString("Show list of attendees and chat")
                                                           : applicationString("Hide list of attendees and chat"));
    m_ui->unreadCountIndicatorButton->setToolTip(applicationString("Click to view chat messages"));
}

void MeetingWindowController::finalizeChatView()
{
    MeetingChatPane* pane = m_chatPane.data();
    if (!pane)
        return;
    pane->setParent(nullptr);
    m_chatPane.clear();
    delete pane;
}

// Sizes

void MeetingWindowController::initializeWindowSize()
{
    // The window starts wide unless this is a one-to-one call without a room or without a last
    // message. In that case the panel is closed and the narrow width is used.
    int width = kMeetingWindowWideWidth;
    if (m_meeting && m_meeting->isOneToOneCall()) {
        const std::shared_ptr<ChatRoom> room = m_meeting->chatRoom();
        if (!room || !room->lastMessage()) {
            setRightPanelOpen(false);
            width = kMeetingWindowNarrowWidth;
        }
    }
    // The two width constants measure the central widget, so whatever the window adds around it is
    // put on top. A window of 1010 around a central widget of 1000 adds 10.
    resize(width + (this->width() - centralWidget()->width()), height());
    if (layout())
        layout()->activate();
    // Same state as before, but the divider has to be worked out again from the split view's new
    // width.
    setRightPanelOpen(m_rightPanelOpen);
}

void MeetingWindowController::updateWindowMinSize()
{
    // A one-to-one call needs the wide minimum only while the panel is open beside the home view.
    // Once video or a screen is shown, or the panel is closed, the narrow minimum is enough. Every
    // other meeting is wide.
    const bool wide = !(m_meeting && m_meeting->isOneToOneCall())
        || (!isRightPanelCollapsed() && m_ui->videoAndScreenSplitView->isHidden());
    QWidget* content = centralWidget();
    if (wide) {
        // The window is widened when it is too small, but the narrow case only lowers the minimum
        // and leaves the present size alone.
        if (content->width() < kMeetingWindowWideWidth) {
            // Read before the resize, which can shift the divider. Setting the panel open again
            // afterwards gives it back its fixed width.
            const bool panelOpen = !isRightPanelCollapsed();
            resize(kMeetingWindowWideWidth + (width() - content->width()), height());
            if (layout())
                layout()->activate();
            if (panelOpen)
                setRightPanelOpen(true);
        }
        content->setMinimumSize(kMeetingWindowWideWidth, kMeetingWindowMinimumHeight);
    } else {
        content->setMinimumSize(kMeetingWindowNarrowWidth, kMeetingWindowMinimumHeight);
    }
    // Posted on every call, even when the minimum has not changed, so observers must cope with
    // repeats.
    NotificationCenter::defaultCenter().postNotificationName(
        QLatin1String(kMeetingWindowDidUpdateWindowMinSizeNotification));
}

// What the content area shows

void MeetingWindowController::adjustVideoAndScreenWindow()
{
    // Chooses between the home view and the split view, and divides the split view, from which
    // panes exist and where the video is. It keeps no state of its own, so it can be called after
    // any change to the panes, once those changes are made.
    if (!m_uiInitialized)
        return;
    QSplitter* split = m_ui->videoAndScreenSplitView;
    // A video pane counts only while it has a parent, which may be the meeting window's container
    // or the side window. A pane that was built but not placed counts as no video.
    const bool video = m_videoPane && m_videoPane->parentWidget();
    const bool screen = !m_screenPane.isNull();
    const bool side = isShowingVideoSideWindow();
    const auto showSplit = [this, split](bool shown) {
        split->setVisible(shown);
        m_ui->homeContentView->setVisible(!shown);
    };
    // With both panes in the window, the video keeps its height and the screen takes up any extra.
    // In the other cases the first pane may stretch too.
    split->setStretchFactor(0, video && screen && !side ? 0 : 1);
    split->setStretchFactor(1, 1);
    if (!video && !screen) {
        showSplit(false);
    } else if (video && !screen && side) {
        showSplit(false);
    } else if (video && !screen) {
        showSplit(true);
        // The full height as position leaves the screen pane 0 pixels, so the video fills the area
        // and its tiles need no minimum-size limit.
        setDividerPosition(split, split->height());
        m_videoPane->setShouldConstrainVideoTilesToMinimumSize(false);
    } else if (!video) {
        showSplit(true);
        setDividerPosition(split, 0);
        if (m_videoPane)
            m_videoPane->setShouldConstrainVideoTilesToMinimumSize(false);
    } else if (side) {
        // With the video in the side window its container here is empty, so position 0 gives the
        // shared screen the whole area.
        showSplit(true);
        setDividerPosition(split, 0);
        m_videoPane->setShouldConstrainVideoTilesToMinimumSize(false);
    } else {
        showSplit(true);
        // Both share the area: the video gets just the height its grid needs at least, and the
        // screen below gets the rest.
        setDividerPosition(split, m_videoPane->minimumGridHeight());
        m_videoPane->setShouldConstrainVideoTilesToMinimumSize(true);
    }
    resetHoverButtonsState();
}

void MeetingWindowController::refreshVideoAndScreenLayouts()
{
    // The panes' views follow their containers through the containers' layouts.
    adjustVideoAndScreenWindow();
}

void MeetingWindowController::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The split view is laid out on screen now: the panel gets the width it was given.
    if (m_uiInitialized && !m_shownOnce) {
        // Only the first show does this. From then on, while the split view is visible,
        // isRightPanelCollapsed reads the real sizes instead of the stored flag.
        m_shownOnce = true;
        if (layout())
            layout()->activate();
        setRightPanelOpen(m_rightPanelOpen);
        centerHomeContentView();
        adjustVideoAndScreenWindow();
    }
}

bool MeetingWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // While the application filter is on, a watched widget's resize can arrive here twice, once
    // through the application and once through the widget. The steps below compute from current
    // sizes, so a repeat gives the same result. No event is consumed here; each goes on to the
    // base class.
    if (watched == m_ui->meetingControlsContainerView && event->type() == QEvent::Resize)
        placeMeetingControl();
    if (watched == m_ui->toolbarContentView && event->type() == QEvent::Resize)
        fitMeetingSummaryLabel();
    // The application filter sees events for every object in the program. Only moves over widgets
    // of this window count, and isWidgetType() must be checked before the cast.
    if (m_pointerTracked && event->type() == QEvent::MouseMove && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == this && isFullScreen())
        showMeetingControlsWindow();
    if (m_uiInitialized && watched == m_ui->contentAreaView && event->type() == QEvent::Resize) {
        QWidget* area = m_ui->contentAreaView;
        // The split view's geometry, the home view and the banner are placed by hand here, and
        // must be placed before the divider is worked out from the split view's new height.
        m_ui->videoAndScreenSplitView->setGeometry(area->rect());
        centerHomeContentView();
        BannerView* banner = m_ui->fullScreenBannerView;
        banner->move((area->width() - banner->width()) / 2, banner->y());
        refreshVideoAndScreenLayouts();
    }
    return QMainWindow::eventFilter(watched, event);
}

// The video

void MeetingWindowController::initializeVideoViewWithMyVideoEnabled(bool myVideoEnabled)
{
    // Only builds the pane, once. Placing it is left to showVideoViewToMeetingWindow or
    // showSideVideoWindow, which is why a pane can exist while no video is shown.
    if (m_videoPane || !m_environment.panes.makeVideoPane)
        return;
    m_videoPane = m_environment.panes.makeVideoPane(m_call, myVideoEnabled);
    if (!m_videoPane)
        return;
    m_videoPane->awakeFromNib();
    m_videoPane->setMeetingWindowController(this);
}

bool MeetingWindowController::othersSharingVideo() const
{
    if (!m_call)
        return false;
    const std::shared_ptr<Profile> current = Session::currentProfile();
    const QList<std::shared_ptr<CallParticipation>> connections = m_call->videoConnections();
    return std::any_of(connections.begin(), connections.end(), [&current](const auto& connection) {
        const std::shared_ptr<Profile> profile = connection ? connection->profile() : nullptr;
        // Connections without a profile are skipped. With no current profile there is nobody to
        // leave out, so any profile counts as another participant.
        return profile && !(current && profile->isEqualTo(current.get()));
    });
}

void MeetingWindowController::showVideoViewToMeetingWindow()
{
    // A pane that has a parent is already on show, here or in the side window, and is not moved.
    // While the relay-push flag is set, nothing is placed either.
    if (!m_videoPane || m_videoPane->parentWidget() || m_isStartingVideoFromRelayPush)
        return;
    // If nobody else sends video, the pane would hold only the user's own picture, which is shown
    // only when the environment's preview setting asks for it.
    if (!othersSharingVideo() && !m_environment.showPreviewForMyOwnVideo())
        return;
    m_videoPane->titleBarView()->show();
    m_ui->videoAndScreenSplitView->show();
    m_ui->homeContentView->hide();
    fillContainer(m_videoPane, m_ui->videoContainerView);
    adjustVideoAndScreenWindow();
}

void MeetingWindowController::hideVideoViewFromMeetingWindow()
{
    // The pane is taken out before the side window closes, whichever of the two windows held it.
    // It stays alive without a parent and can be placed again.
    if (m_videoPane)
        m_videoPane->setParent(nullptr);
    closeSideVideoWindow();
    adjustVideoAndScreenWindow();
}

void MeetingWindowController::showVideoWindowWithMyVideoEnabled(bool myVideoEnabled)
{
    initializeVideoViewWithMyVideoEnabled(myVideoEnabled);
    // Closing the side window leaves the pane without a parent. This has to come before
    // showVideoViewToMeetingWindow, which returns early for a pane that still has one.
    closeSideVideoWindow();
    resetHoverButtonsState();
    showVideoViewToMeetingWindow();
    // Cleared only after the attempt to show the video, so a start with the flag set leaves an
    // unplaced pane unplaced this time, and a later call is free to place it.
    m_isStartingVideoFromRelayPush = false;
    if (m_videoPane)
        m_videoPane->reloadVideoView(true);
    adjustVideoAndScreenWindow();
    if (m_videoPane)
        m_videoPane->updateLayout();
    updateWindowMinSize();
}

void MeetingWindowController::showSideVideoWindow()
{
    initializeVideoViewWithMyVideoEnabled(false);
    if (!m_videoPane || isShowingVideoSideWindow() || !m_environment.panes.makeSideVideoWindow)
        return;
    m_sideVideoWindow = m_environment.panes.makeSideVideoWindow(m_videoPane);
    if (!m_sideVideoWindow)
        return;
    // Takes the pane out of the meeting window's container. If making the side window already
    // moved the pane there, this leaves it, and the check below avoids setting the same parent
    // twice.
    closeVideoWindow();
    if (m_videoPane->parentWidget() != m_sideVideoWindow)
        m_videoPane->setParent(m_sideVideoWindow);
    // The frame is null until a side window has been closed once, and again after
    // finalizeVideoWindow; the new window then keeps the geometry it was made with.
    if (!m_previousSideVideoWindowFrame.isNull())
        m_sideVideoWindow->setGeometry(m_previousSideVideoWindowFrame);
    m_videoPane->titleBarView()->hide();
    // QWidget::setParent hides the widget it moves, so the pane has to be shown explicitly in its
    // new window.
    m_videoPane->show();
    m_sideVideoWindow->show();
    adjustVideoAndScreenWindow();
}

void MeetingWindowController::closeVideoWindow()
{
    // Only a pane inside the meeting window is taken out. One in the side window stays where it
    // is.
    if (m_videoPane && m_videoPane->parentWidget() == m_ui->videoContainerView)
        m_videoPane->setParent(nullptr);
    adjustVideoAndScreenWindow();
    updateWindowMinSize();
}

void MeetingWindowController::closeSideVideoWindow()
{
    MeetingSideVideoWindow* side = m_sideVideoWindow.data();
    if (!side)
        return;
    // A widget is destroyed together with its parent, so the pane must leave the side window
    // before that window is deleted.
    if (m_videoPane && m_videoPane->parentWidget() == side)
        m_videoPane->setParent(nullptr);
    m_previousSideVideoWindowFrame = side->geometry();
    // The member is cleared before close(), so anything that closing sets off sees no side window,
    // and a nested call to this method returns at once.
    m_sideVideoWindow.clear();
    side->close();
    side->deleteLater();
}

void MeetingWindowController::finalizeVideoView()
{
    MeetingVideoPane* pane = m_videoPane.data();
    if (!pane)
        return;
    pane->setParent(nullptr);
    pane->finalizeViewController();
    pane->setMeetingWindowController(nullptr);
    m_videoPane.clear();
    delete pane;
    // Runs after m_videoPane is cleared, so that the layout is chosen as if there were no video.
    adjustVideoAndScreenWindow();
}

void MeetingWindowController::finalizeVideoWindow()
{
    closeVideoWindow();
    closeSideVideoWindow();
    finalizeVideoView();
    // By now the video pane is gone, so the buttons go back to starting the webcam.
    updateStartVideoButton();
    // This comes last because closeSideVideoWindow stores the frame as it closes; an earlier reset
    // would be overwritten.
    m_previousSideVideoWindowFrame = QRect();
}

// The shared screen

void MeetingWindowController::initializeScreenShareView()
{
    if (m_screenPane || !m_environment.panes.makeScreenPane)
        return;
    m_screenPane = m_environment.panes.makeScreenPane(m_call);
    if (!m_screenPane)
        return;
    m_screenPane->awakeFromNib();
    m_screenPane->setMeetingWindowController(this);
    fillContainer(m_screenPane, m_ui->screenContainerView);
    // The notification and the delegate step belong to a newly built pane. A call that finds an
    // existing pane returns above and does neither.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kMeetingControlUpdateNotification));
    becomeScreenClientDelegate();
}

void MeetingWindowController::showScreenViewWindow()
{
    m_ui->videoAndScreenSplitView->show();
    m_ui->homeContentView->hide();
    resetHoverButtonsState();
    initializeScreenShareView();
    if (m_screenPane)
        m_screenPane->setTitlebarTitle(m_screenPresenter);
    // The presenter's frames start coming.
    if (const std::shared_ptr<CallScreenClient> client = m_call ? m_call->screenClient() : nullptr)
        client->view();
    adjustVideoAndScreenWindow();
    if (m_screenPane)
        m_screenPane->updateLayout();
    updateWindowMinSize();
    // If the screen client is reconnecting and has not yet reached its server, the pane shows that
    // there is no connection and the user is alerted. The alert does not depend on a pane having
    // been made.
    if (m_isScreenClientReconnecting && !m_hasReachedScreenServer) {
        if (m_screenPane)
            m_screenPane->showNoConnection();
        showScreenViewFirewallAlert();
    }
}

void MeetingWindowController::closeScreenViewWindow()
{
    // Showing the split view here is provisional. After the screen pane is gone,
    // adjustVideoAndScreenWindow decides, and it returns to the home view if no video is left in
    // this window.
    m_ui->videoAndScreenSplitView->show();
    m_ui->homeContentView->hide();
    finalizeScreenShareView();
    adjustVideoAndScreenWindow();
    updateWindowMinSize();
}

void MeetingWindowController::finalizeScreenShareView()
{
    if (MeetingScreenPane* pane = m_screenPane.data()) {
        pane->setParent(nullptr);
        pane->finalizeViewController();
        pane->setMeetingWindowController(nullptr);
        // Must be cleared before adjustVideoAndScreenWindow below, which takes any non-null screen
        // pane as a screen on show.
        m_screenPane.clear();
        // The pane's own close button may be what asked: it goes once that click is over.
        pane->hide();
        pane->deleteLater();
        adjustVideoAndScreenWindow();
    }
    // The video is reloaded even if there was no screen pane to remove.
    if (m_videoPane)
        m_videoPane->reloadVideoView(true);
}

// The right panel

QWidget* MeetingWindowController::rightPanelView() const
{
    return m_ui->splitView->count() > 1 ? m_ui->splitView->widget(1) : nullptr;
}

bool MeetingWindowController::isRightPanelCollapsed() const
{
    // Until the split view is laid out on screen, the panel is what it was last set to.
    if (!m_ui->splitView->isVisible())
        return !m_rightPanelOpen;
    const QList<int> sizes = m_ui->splitView->sizes();
    return sizes.size() < 2 || sizes.at(1) == 0;
}

void MeetingWindowController::setRightPanelOpen(bool open)
{
    QSplitter* split = m_ui->splitView;
    const bool chat = !m_chatPane.isNull();
    // Recorded for the time when sizes cannot be trusted: isRightPanelCollapsed answers from it
    // while the split view is not visible, and showEvent applies it again.
    m_rightPanelOpen = open;
    if (open) {
        // A split view of 1000 with a handle of 1 and a panel of 320 puts the divider at 679, and
        // 999 - 679 leaves the panel 320. If the split view is narrower than the panel, the
        // position is negative, is clamped to 0, and the panel takes all the width.
        setDividerPosition(split, split->width() - split->handleWidth() - kMeetingRightPanelWidth);
        m_ui->expandButton->configureHoverButtonImagesWithNormalImageName(QStringLiteral("close_sidebar"),
                                                                          QStringLiteral("close_sidebar_hover"),
                                                                          QStringLiteral("close_sidebar_press"));
        m_ui->expandButton->setToolTip(chat ? applicationString("Hide list of attendees and chat")
                                            : applicationString("Hide list of attendees"));
    } else {
        setDividerPosition(split, split->width());
        m_ui->expandButton->configureHoverButtonImagesWithNormalImageName(
            QStringLiteral("open_sidebar"), QStringLiteral("open_sidebar_hover"), QStringLiteral("open_sidebar_press"));
        m_ui->expandButton->setToolTip(chat ? applicationString("Show list of attendees and chat")
                                            : applicationString("Show list of attendees"));
    }
}

void MeetingWindowController::expandOrCollapseRightPanel()
{
    if (isRightPanelCollapsed()) {
        setRightPanelOpen(true);
        // Only opening marks the chat read; closing leaves the unread count alone.
        markMeetingChatRead();
    } else {
        setRightPanelOpen(false);
    }
    centerHomeContentView();
    updateWindowMinSize();
}

void MeetingWindowController::showRightPanelView()
{
    if (isRightPanelCollapsed())
        expandOrCollapseRightPanel();
}

void MeetingWindowController::markMeetingChatRead()
{
    if (!m_chatPane)
        return;
    std::shared_ptr<ChatRoom> room = m_chatPane->chatRoom();
    // The pane's own room comes first, and the meeting's room is the fallback. With neither, no
    // count is reset, but the badge and the message list are still refreshed.
    if (!room && m_meeting)
        room = m_meeting->chatRoom();
    if (room) {
        room->setLocalUnreadMessagesCount(0);
        m_environment.roomWasRead(room);
    }
    // Follows the reset of the room's count, so that the badge is not refreshed from the state
    // before it.
    updateMeetingChatUnreadCount();
    m_chatPane->reloadDataAndScrollToBottom();
}

void MeetingWindowController::centerHomeContentView()
{
    QWidget* area = m_ui->contentAreaView;
    QWidget* home = m_ui->homeContentView;
    // If the home view is larger than the area, the offsets turn negative and it is cut evenly on
    // both sides: 500 - 600 gives -50.
    home->move((area->width() - home->width()) / 2, (area->height() - home->height()) / 2);
}

// The home view's buttons and the badge

void MeetingWindowController::initializeHomeViewButtons()
{
    // Guests have a container of their own with two buttons, webcam and screen; inviting others is
    // offered only to signed-in users.
    const bool guest = Session::currentSessionIsAnonymous();
    m_ui->anonymousMeetingButtonsContainerView->setVisible(guest);
    m_ui->meetingButtonsContainerView->setVisible(!guest);
    if (guest) {
        updateStateForButton(m_ui->anonymousStartVideoButton);
        updateStateForButton(m_ui->anonymousShareScreenButton);
    } else {
        updateStateForButton(m_ui->addAttendeesButton);
        updateStateForButton(m_ui->startVideoButton);
        updateStateForButton(m_ui->shareScreenButton);
    }
}

void MeetingWindowController::updateStateForButton(HoverButton* button)
{
    if (!button)
        return;
    // The hover and pressed images are found by suffix, so each name passed in needs two
    // companions: home_add_attendee goes with home_add_attendee_hover and home_add_attendee_press.
    const auto look = [button](const QString& image, const QString& tooltip) {
        button->setImagePosition(Button::ImagePosition::ImageAbove);
        button->configureHoverButtonImagesWithNormalImageName(image, image + QStringLiteral("_hover"),
                                                              image + QStringLiteral("_press"));
        button->setToolTip(tooltip);
    };
    if (button == m_ui->addAttendeesButton) {
        button->setTitle(applicationString("Invite Others"));
        look(QStringLiteral("home_add_attendee"), applicationString("Invite others to the meeting"));
        // The invite button never changes its role, so its target and action are set only while it
        // has none. The webcam and screen buttons below get theirs on every update, because their
        // action follows the state.
        if (button->action().isEmpty()) {
            button->setTarget(this);
            button->setAction("showAddCallersWindow");
        }
        return;
    }
    if (button == m_ui->startVideoButton || button == m_ui->anonymousStartVideoButton) {
        button->setTarget(this);
        if (m_videoPane && m_videoPane->isMyVideoEnabled()) {
            button->setTitle(applicationString("Stop Webcam"));
            button->setAction("stopVideo");
            look(QStringLiteral("home_stop_video"), applicationString("Stop my webcam"));
        } else {
            button->setTitle(applicationString("Start Webcam"));
            button->setAction("startVideo");
            look(QStringLiteral("home_start_video"), applicationString("Start my webcam"));
        }
        // Comes after the title is set, since configureHoverButton passes on the title the button
        // has at that moment.
        configureHoverButton(button);
        return;
    }
    if (button == m_ui->shareScreenButton || button == m_ui->anonymousShareScreenButton) {
        button->setTarget(this);
        const std::shared_ptr<Profile> current = Session::currentProfile();
        // The user's own sharing takes precedence over another presenter. Next comes a presenter
        // who is not the current user; without a current profile any presenter counts as someone
        // else. In all other cases the button offers to share.
        if (m_isSharing) {
            button->setTitle(applicationString("Stop Sharing"));
            button->setAction("userTouchedShareScreenButton");
            look(QStringLiteral("home_stop_screen"), applicationString("Stop sharing my screen"));
        } else if (m_screenPresenter && !(current && m_screenPresenter->isEqualTo(current.get()))) {
            button->setTitle(applicationString("View Shared Screen"));
            // The button is measured from its title, so the new title must be set first.
            updateFrameOfHoverButton(button);
            button->setAction("userTouchedViewSharedScreenButton");
            look(QStringLiteral("home_view_screen"),
                 stringWithFormat(applicationString("View %@'s shared screen"), {m_screenPresenter->fullName()}));
        } else {
            button->setTitle(applicationString("Share Screen"));
            updateFrameOfHoverButton(button);
            button->setAction("userTouchedShareScreenButton");
            look(QStringLiteral("home_start_screen"), applicationString("Share my screen"));
        }
        configureHoverButton(button);
    }
}

void MeetingWindowController::configureHoverButton(Button* button)
{
    HoverButton::configureHoverButton(button, button->title(), KivoColors::blueHoverButtonColor(),
                                      button->attributedTitle().font.value_or(button->font()));
}

void MeetingWindowController::updateFrameOfHoverButton(Button* button)
{
    const QFont font = button->attributedTitle().font.value_or(button->font());
    // Rounded up so that the text is not cut by a fraction of a pixel. The button grows or shrinks
    // around its middle: at x = 100 with a width of 80 the middle is 140, so a new width of 120
    // moves it to x = 80.
    const int width =
        int(std::ceil(KivoGeometrics::sizeForDrawingString(button->title(), font, float(button->height()), 4.0F)));
    const QRect old = button->geometry();
    const int x = int(std::lround(old.x() + old.width() / 2.0 - width / 2.0));
    button->setGeometry(x, old.y(), width, old.height());
}

void MeetingWindowController::resetHoverButtonsState()
{
    const QList<HoverButton*> buttons = Session::currentSessionIsAnonymous()
        ? QList<HoverButton*>{m_ui->anonymousStartVideoButton, m_ui->anonymousShareScreenButton}
        : QList<HoverButton*>{m_ui->startVideoButton, m_ui->shareScreenButton, m_ui->addAttendeesButton};
    for (HoverButton* button : buttons)
        button->resetButtonState();
}

void MeetingWindowController::updateStartVideoButton()
{
    updateStateForButton(m_ui->startVideoButton);
    updateStateForButton(m_ui->anonymousStartVideoButton);
}

void MeetingWindowController::updateMeetingChatUnreadCount()
{
    QString text;
    if (m_chatPane) {
        const qint64 count = m_chatPane->unreadMessageCount();
        // The number stops at 99, so 150 unread messages show as 99, and zero gives an empty text.
        // Without a chat pane the badge and m_unreadCountText are left as they were.
        text = count > 0 ? QString::number(std::min<qint64>(count, 99)) : QString();
        HoverButton* badge = m_ui->unreadCountIndicatorButton;
        HoverButton::configureHoverButton(badge, text, KivoColors::meetingChatBadgeTitleColor(),
                                          KivoFonts::boldSystemFont(11));
        badge->setVisible(count > 0);
        // Without a count the badge's place goes to the summary and the control bar.
        if (m_ui->meetingUnreadCountIndicatorContainerView->isHidden() != (count == 0)) {
            m_ui->meetingUnreadCountIndicatorContainerView->setHidden(count == 0);
            fitMeetingSummaryLabel();
        }
        badge->updateTrackingAreas();
        m_unreadCountText = text;
    }
    // The floating controls show the same count (nothing without a chat).
    if (m_floatingControls)
        m_floatingControls->updateUnreadCountButton(text);
}

// The floating controls

MeetingControlsViewController* MeetingWindowController::meetingControlsViewController() const
{
    return m_meetingControls.data();
}

MeetingControlsWindowController* MeetingWindowController::existingMeetingControlsWindowController() const
{
    return m_floatingControls.data();
}

// Makes the floating controls on first use, and again after closeMeetingControlsWindow. Callers
// that must not create them use existingMeetingControlsWindowController, which may return null.
MeetingControlsWindowController* MeetingWindowController::externalMeetingControlsWindowController()
{
    if (!m_floatingControls)
        m_floatingControls = new MeetingControlsWindowController(this, m_environment.controlsClock, &m_manager);
    return m_floatingControls;
}

void MeetingWindowController::showMeetingControlsWindow()
{
    MeetingControlsWindowController* floating = externalMeetingControlsWindowController();
    floating->showWindow();
    // Must follow the creation above, because the count is passed only to floating controls that
    // exist. This method runs on every pointer move in full screen, so each step has to bear
    // repetition.
    updateMeetingChatUnreadCount();
    floating->updateContainerView(isWindowInFullScreenMode());
}

void MeetingWindowController::closeMeetingControlsWindow()
{
    MeetingControlsWindowController* floating = m_floatingControls.data();
    if (!floating)
        return;
    // Cleared before closing, so a nested call returns at once, and a later request makes new
    // controls while the old ones still wait for deletion.
    m_floatingControls.clear();
    floating->window()->close();
    floating->closeMeetingControls();
    // Released once the current event is through: the call may come from the controls' own button.
    floating->deleteLater();
}

void MeetingWindowController::setPointerTracked(bool tracked)
{
    if (tracked == m_pointerTracked)
        return;
    m_pointerTracked = tracked;
    // The window's children take the pointer's moves without passing them on, so the window
    // looks at them on their way, through the application.
    if (tracked)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

// Full screen

void MeetingWindowController::setFullScreen(bool fullScreen)
{
    // Asking for the current state does nothing. Entering is done in two parts: the steps before
    // it run here, and those after it run from changeEvent once the window state has changed.
    // Leaving has only the second part.
    if (fullScreen == isFullScreen())
        return;
    if (fullScreen) {
        windowWillEnterFullScreen();
        setEscObserved(true);
        showFullScreen();
    } else {
        showNormal();
    }
}

void MeetingWindowController::toggleFullScreen()
{
    setFullScreen(!isFullScreen());
}

void MeetingWindowController::userPressedFullScreenShortCut()
{
    if (isActiveWindow())
        toggleFullScreen();
}

void MeetingWindowController::exitFullScreen()
{
    if (isFullScreen())
        setFullScreen(false);
}

void MeetingWindowController::windowWillEnterFullScreen()
{
    m_isRequiredToMinimizeWindow = false;
    if (m_toolBar)
        m_toolBar->hide();
    // The panel is closed for full screen, and windowDidExitFullScreen does not open it again.
    if (!isRightPanelCollapsed())
        expandOrCollapseRightPanel();
    BannerView* banner = m_ui->fullScreenBannerView;
    auto* effect = new QGraphicsOpacityEffect(banner);
    effect->setOpacity(1.0);
    // The banner owns its effect, and installing a new one deletes the last, so each fade starts
    // from a fresh, fully opaque effect.
    banner->setGraphicsEffect(effect);
    banner->show();
    banner->raise();
    if (m_bannerAnimation)
        m_bannerAnimation->stop();
    m_bannerAnimation = new QPropertyAnimation(effect, "opacity", this);
    m_bannerAnimation->setDuration(kFullScreenBannerFadeMs);
    m_bannerAnimation->setStartValue(1.0);
    m_bannerAnimation->setEndValue(0.0);
    connect(m_bannerAnimation, &QPropertyAnimation::finished, banner, &QWidget::hide);
    // The animation deletes itself when it stops, by running out or by a call to stop(), so it
    // needs no cleanup elsewhere.
    m_bannerAnimation->start(QAbstractAnimation::DeleteWhenStopped);
    if (m_fullScreenObserver)
        m_fullScreenObserver(QStringLiteral("will enter"));
}

void MeetingWindowController::windowDidEnterFullScreen()
{
    // Hidden again here because changeEvent reports any change to full screen, including one that
    // did not pass through setFullScreen and windowWillEnterFullScreen.
    if (m_toolBar)
        m_toolBar->hide();
    setPointerTracked(true);
    showMeetingControlsWindow();
    if (m_fullScreenObserver)
        m_fullScreenObserver(QStringLiteral("did enter"));
}

void MeetingWindowController::windowDidExitFullScreen()
{
    setEscObserved(false);
    setPointerTracked(false);
    if (m_toolBar)
        m_toolBar->show();
    // A fade stopped before its end does not emit finished, so the banner would stay visible
    // without the explicit hide below.
    if (m_bannerAnimation)
        m_bannerAnimation->stop();
    m_ui->fullScreenBannerView->hide();
    if (m_meetingControls)
        m_meetingControls->updateMeetingPinButtonAndIcons();
    // The floating controls stay only while the user shares or controls.
    if (isSharing() || m_isRemoteControlling) {
        if (m_floatingControls)
            m_floatingControls->updateContainerView(false);
    } else {
        closeMeetingControlsWindow();
    }
    if (m_isRequiredToMinimizeWindow) {
        // Reset before the window is minimized, so one request minimizes it once.
        m_isRequiredToMinimizeWindow = false;
        showMinimized();
    }
    if (m_fullScreenObserver)
        m_fullScreenObserver(QStringLiteral("did exit"));
}

void MeetingWindowController::setEscObserved(bool observed)
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    if (!observed) {
        // The member is emptied before the observer is removed, so stopping twice is harmless: the
        // second call finds null.
        if (const std::shared_ptr<NotificationObserver> observer = std::exchange(m_escObserver, nullptr))
            center.removeObserver(observer);
        return;
    }
    // A second registration would call pressEscToExitFullScreen twice for one key press.
    if (m_escObserver)
        return;
    m_escObserver = center.addObserverForName(
        QLatin1String(kEscKeyPressedNotification), nullptr, DispatchQueue::main(), this,
        [](const Notification&, MeetingWindowController* window) { window->pressEscToExitFullScreen(); });
}

void MeetingWindowController::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !m_uiInitialized)
        return;
    const bool fullScreen = isFullScreen();
    // Minimizing and maximizing also arrive as window state changes. Comparing with the last known
    // state lets the enter and exit steps run only when full screen itself changes, and once for
    // each change.
    if (fullScreen == m_wasFullScreen)
        return;
    m_wasFullScreen = fullScreen;
    if (fullScreen)
        windowDidEnterFullScreen();
    else
        windowDidExitFullScreen();
}

void MeetingWindowController::keyPressEvent(QKeyEvent* event)
{
    // Escape is taken only in full screen; otherwise it goes to the base class as usual.
    if (event->key() == Qt::Key_Escape && isFullScreen()) {
        event->accept();
        exitFullScreen();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MeetingWindowController::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (isFullScreen()) {
        event->accept();
        exitFullScreen();
        return;
    }
    QMainWindow::mouseDoubleClickEvent(event);
}

void MeetingWindowController::mouseMoveEvent(QMouseEvent* event)
{
    // Covers moves that reach the window itself. Those its child widgets keep for themselves come
    // through eventFilter while the pointer is tracked.
    if (isFullScreen())
        showMeetingControlsWindow();
    QMainWindow::mouseMoveEvent(event);
}

void MeetingWindowController::enterEvent(QEnterEvent* event)
{
    if (isFullScreen())
        showMeetingControlsWindow();
    QMainWindow::enterEvent(event);
}

} // namespace kivo
