/*
 * Runs the application's main window: toolbar, navigator pane, content area, sheets, recent-rooms
 * menu, connectivity banner and first-run tour. The navigator, chat views, several sheets and
 * calling are plugged in by static registration; updateActionAvailability() greys out what lacks
 * its part, and show methods check again. The content area holds one view at a time, swapped by
 * replaceContentView(), while the chat view or pane behind it is owned separately. Sheets and
 * meeting saves answer later through callbacks with guarded pointers, so a late answer does not
 * touch a deleted controller. tearDown() cuts incoming events before the destructor deletes the
 * parts.
 */
#include "app/MainWindow/MainWindowController.h"

#include "ui_MainWindow.h"

#include "app/Contacts/ContactsPickerViewController.h"
#include "app/Contacts/ContactsViewController.h"
#include "app/Contacts/InviteWindowController.h"
#include "app/Contacts/OnboardingTaskManager.h"
#include "app/Contacts/SearchAutocompleteController.h"
#include "app/MainWindow/CoachMarkWindowController.h"
#include "app/MainWindow/MeetingOngoingViewController.h"
#include "app/SignIn/NetworkAbnormalBannerWindowController.h"
#include "app/SignIn/ProfileToolbarItemView.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/BannerView.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoLaunchpadWindow.h"
#include "app/UIKit/LaunchpadDecorator.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/OsxDevice.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/Conversations/SearchResultsList.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/ContactSuggestion.h"
#include "common/Models/People/Profile.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Models/People/ProfileSettings.h"
#include "common/Services/KivoConnectivityManager.h"
#include "common/Services/ModelErrorAlert.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <map>
#include <type_traits>

namespace kivo {

namespace {

using namespace std::chrono_literals;

// How long "Connecting..." stays up before the banner starts to fade by itself.
constexpr auto kConnectingBannerDuration = 5s;
constexpr auto kBannerFadeDuration = 1s;
// At one step every 40 ms, a fade of 1 s takes about 25 steps, each lowering the opacity by 0.04.
constexpr auto kBannerFadeStep = 40ms;
constexpr int kNavigatorInitialWidth = 260;
constexpr double kLaunchpadFontSize = 11;
// Where a control keeps its own tool tip while it shows why it is disabled.
constexpr const char* kEnabledToolTipProperty = "kivoEnabledToolTip";
constexpr double kDisabledOpacity = 0.4;
// The action a meetings-menu item runs.
constexpr const char* kActionProperty = "kivoMainWindowAction";

// Set through setCurrentMainWindowController(), not by the constructor; the destructor clears it
// only when it still points at the controller being destroyed.
MainWindowController* g_currentMainWindowController = nullptr;

// Sheets: each comes with the window that makes it.
std::map<MainWindowController::SheetKind, MainWindowController::SheetFactory>& sheetFactories()
{
    // A local static is built on first use, so a factory can be registered from another file's
    // static initializer before this file's own globals exist.
    static std::map<MainWindowController::SheetKind, MainWindowController::SheetFactory> factories;
    return factories;
}
MainWindowController::NavigatorFactory g_navigatorFactory;
std::shared_ptr<ChatViewFactory> g_chatViewFactory;

// Gives `view` the keyboard focus of its window, when it can take it.
void makeFirstResponderIfPossible(QWidget* view)
{
    // A null, disabled or unfocusable view is passed over, so callers can hand in whatever the
    // chat view returns.
    if (view && view->isEnabled() && view->focusPolicy() != Qt::NoFocus)
        view->setFocus(Qt::OtherFocusReason);
}

void clearUndoActions(QWidget* view)
{
    // The undo history sits in the document, and the two editor classes share no base class that
    // reaches it, hence the two casts. Null and other widgets fail both casts and are left alone.
    if (auto* text = qobject_cast<QTextEdit*>(view))
        text->document()->clearUndoRedoStacks();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(view))
        plain->document()->clearUndoRedoStacks();
}

// Whether the window manager shows a close button on `window`.
bool hasCloseButton(const QWidget* window)
{
    const Qt::WindowFlags flags = window->windowFlags();
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop)
        return false;
    if (flags.testFlag(Qt::FramelessWindowHint))
        return false;
    // Without Qt::CustomizeWindowHint the window manager uses its default decorations, close
    // button included. With it only the hints named count, so a window with just a title hint
    // reports no close button.
    return !flags.testFlag(Qt::CustomizeWindowHint) || flags.testFlag(Qt::WindowCloseButtonHint);
}

// One launchpad button: its images, title, tool tip and automation identifier.
struct Launcher {
    HoverButton* button;
    const char* image;
    const char* title;
    const char* toolTip;
    const char* identifier;
};

} // namespace

// The chat-room finder's answers, for as long as the controller is there.
class MainWindowController::RoomFinderDelegate : public DravoModelDelegate {
public:
    explicit RoomFinderDelegate(MainWindowController* controller) : m_controller(controller) { }
    void didLoadObjects(const ModelPtr& model, const ModelList& objects) override
    {
        // The pointer is a QPointer, so an answer that arrives after the controller is gone finds
        // null here and is dropped.
        if (m_controller)
            m_controller->roomFinderDidLoad(std::dynamic_pointer_cast<ChatRoom>(model), objects);
    }
    void didFailWithError(const ModelPtr& model, const DravoModelError&) override
    {
        if (m_controller)
            m_controller->roomFinderDidFail(std::dynamic_pointer_cast<ChatRoom>(model));
    }

private:
    QPointer<MainWindowController> m_controller;
};

// The device's idle delegate: the user's idle state changes need nothing of the main window.
class MainWindowController::IdleDelegate : public OsxDeviceDelegate { };

// The order matters. The layout comes first, because the later steps use its widgets; the menu bar
// goes in before resetRecentRoomsMenu() looks for the Room menu; the home pane is shown before a
// navigator exists, so no tab is deselected; and the observers are registered last, when what a
// notification may touch has been built. A null clock falls back to the system clock.
MainWindowController::MainWindowController(std::shared_ptr<Clock> clock,
                                           const std::function<void(QMainWindow&)>& installMenuBar, QObject* parent)
    : QObject(parent), m_clock(clock ? std::move(clock) : Clock::system()), m_window(new QMainWindow),
      m_ui(std::make_unique<Ui::MainWindow>())
{
    m_ui->setupUi(m_window.data());
    if (installMenuBar)
        installMenuBar(*m_window);
    m_window->setWindowTitle(applicationString("Kivo"));
    // From here eventFilter() sees the window's events; it compares against m_ui->searchField,
    // which setupUi() has already made.
    m_window->installEventFilter(this);

    // Toolbar: the launchpad strip, then the profile item and the search field at the right.
    QToolBar* toolbar = m_ui->toolbar;
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar->addWidget(m_ui->customToolbarView);
    // The expanding empty widget takes up the spare width and so pushes the profile item and the
    // search field to the right edge.
    auto* stretch = new QWidget(toolbar);
    stretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(stretch);
    toolbar->addWidget(m_ui->currentProfileToolbarView);
    toolbar->addWidget(m_ui->searchField);
    m_ui->searchField->setPlaceholderText(applicationString("Search"));
    m_ui->searchField->addAction(QIcon(applicationImage(QStringLiteral("search_field"))), QLineEdit::LeadingPosition);
    // Searching needs a navigator to show the results: the field waits for one.
    m_ui->searchField->setEnabled(false);
    m_ui->searchField->installEventFilter(this);
    configureCustomToolbarItems();

    m_meetingsMenu = std::make_unique<QMenu>();
    QAction* join = m_meetingsMenu->addAction(applicationString("Join a Meeting"));
    QAction* start = m_meetingsMenu->addAction(applicationString("Start an Instant Meeting"));
    QAction* schedule = m_meetingsMenu->addAction(applicationString("Schedule a Meeting"));
    // updateActionAvailability() reads this number back to learn which action's reason applies to
    // the item; an item without it is skipped there.
    join->setProperty(kActionProperty, int(Action::JoinMeeting));
    start->setProperty(kActionProperty, int(Action::StartMeeting));
    schedule->setProperty(kActionProperty, int(Action::Schedule));
    m_meetingsMenu->setToolTipsVisible(true);
    // The lambdas drop the signal's checked flag, since a bool does not convert to the QObject
    // pointer these methods take.
    connect(join, &QAction::triggered, this, [this] { showJoinMeetingWindow(); });
    connect(start, &QAction::triggered, this, [this] { showMeetingWindow(); });
    connect(schedule, &QAction::triggered, this, [this] { showScheduleWindow(); });
    connect(m_meetingsMenu.get(), &QMenu::aboutToShow, this, [this] { m_isMeetingsMenuShowing = true; });
    connect(m_meetingsMenu.get(), &QMenu::aboutToHide, this, [this] { m_isMeetingsMenuShowing = false; });

    // The split view: the navigator keeps its width (200 to 400) as the window resizes; neither
    // side collapses.
    QSplitter* split = m_ui->splitView;
    split->setCollapsible(0, false);
    split->setCollapsible(1, false);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The content side gets the rest of the width: a window 1000 wide starts as 260 and 740.
    split->setSizes({kNavigatorInitialWidth, m_window->width() - kNavigatorInitialWidth});
    m_ui->navigatorHeaderLabel->setText(applicationString("Conversations"));
    m_ui->navigatorHeaderLabel->setFont(KivoFonts::helveticaNeueMedium(13));
    m_ui->navigatorEmptyLabel->setText(applicationString("Your conversations, chat rooms and meetings appear here."));
    m_ui->navigatorEmptyLabel->setFont(KivoFonts::helveticaNeueNormal(12));
    QPalette muted = m_ui->navigatorEmptyLabel->palette();
    muted.setColor(QPalette::WindowText, KivoColors::commonGrayTextColor());
    m_ui->navigatorEmptyLabel->setPalette(muted);
    m_ui->navigatorView->setAutoFillBackground(true);
    QPalette navigatorPalette = m_ui->navigatorView->palette();
    navigatorPalette.setColor(QPalette::Window, Qt::white);
    m_ui->navigatorView->setPalette(navigatorPalette);

    initializeAutomationIdentifiers();
    loadProfileToolbarItem();
    m_window->setAutoFillBackground(true);
    QPalette windowPalette = m_window->palette();
    windowPalette.setColor(QPalette::Window, KivoColors::blueBackgroundColor());
    m_window->setPalette(windowPalette);
    resetRecentRoomsMenu();
    showHomeScreenView();
    // Without a signed-in profile there is neither an onboarding check nor a Diagnostics menu.
    if (const std::shared_ptr<Profile> profile = Session::currentProfile()) {
        // A busy user is not prompted.
        if (ProfileManager::sharedInstance()->effectiveStatusForProfile(*profile) != kPresenceBusy)
            OnboardingTaskManager::sharedManager().checkForTasks();
        if (profile->hasFeature(QStringLiteral("alpha")))
            installDiagnosticsMenu();
    }
    if (g_navigatorFactory)
        setNavigator(g_navigatorFactory());
    // The window keeps the factory registered at this moment; a later registerChatViewFactory()
    // does not reach windows already made.
    m_chatViewFactory = g_chatViewFactory;
    // setNavigator() refreshes this too, but it runs here only when a navigator factory is
    // registered.
    updateActionAvailability();

    // Fires for each window of the application that gains the focus, not just this one. Null means
    // that no window of the application has it, and then nothing is done.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (window)
            becomeKeyWindow();
    });
    NotificationCenter& center = NotificationCenter::defaultCenter();
    m_observers.push_back(center.addObserverForName<MainWindowController>(
        QString::fromLatin1(kKivoConnectivityManagerNotificationName), nullptr, DispatchQueue::main(), this,
        [](const Notification& notification, MainWindowController* self) {
            self->handleConnectivityChanged(notification);
        }));
    m_observers.push_back(center.addObserverForName<MainWindowController>(
        QString::fromLatin1(kKivoMeetingWindowClosedNotification), nullptr, DispatchQueue::main(), this,
        [](const Notification&, MainWindowController* self) { self->removeMeetingOngoingViewController(); }));
}

// tearDown() first stops what could call in. The navigator goes while the window still exists,
// since its view sits in the window's pane. The home and meeting panes are deleted by hand because
// a pane taken out of the content area has no parent that would delete it. The window goes last,
// after its guests.
MainWindowController::~MainWindowController()
{
    tearDown();
    m_navigator.reset();
    delete m_coachMarkWindowController.data();
    delete m_homeScreenViewController.data();
    delete m_meetingOngoingViewController.data();
    if (g_currentMainWindowController == this)
        g_currentMainWindowController = nullptr;
    delete m_window.data();
}

MainWindowController* MainWindowController::currentMainWindowController()
{
    return g_currentMainWindowController;
}

void MainWindowController::setCurrentMainWindowController(MainWindowController* controller)
{
    g_currentMainWindowController = controller;
}

void MainWindowController::registerNavigatorFactory(NavigatorFactory factory)
{
    g_navigatorFactory = std::move(factory);
}

void MainWindowController::registerChatViewFactory(std::shared_ptr<ChatViewFactory> factory)
{
    g_chatViewFactory = std::move(factory);
}

void MainWindowController::setNavigator(std::unique_ptr<ConversationNavigator> navigator)
{
    // The outgoing navigator must not call back while its view is moved out and it is destroyed.
    if (m_navigator)
        m_navigator->setDelegate(nullptr);
    // The navigator's view takes the place of the pane's label, which stays, hidden, for a window
    // without a navigator. A navigator's view is its own: it leaves the pane before it goes.
    QScrollArea* pane = m_ui->navigatorScrollArea;
    QWidget* previous = pane->takeWidget();
    // takeWidget() hands the widget over without a parent. The label goes back under the pane, so
    // that it is still owned and can return later; a navigator's view stays parentless, for its
    // navigator to delete.
    if (previous == m_ui->navigatorView) {
        previous->setParent(pane);
        previous->hide();
    } else if (previous) {
        previous->setParent(nullptr);
    }
    // Destroys the old navigator, whose view has left the pane by now.
    m_navigator = std::move(navigator);
    QWidget* view = m_navigator ? m_navigator->view() : nullptr;
    pane->setWidget(view ? view : m_ui->navigatorView);
    // The label may have been hidden by an earlier call, and a widget added to a visible scroll
    // area does not show by itself.
    pane->widget()->show();
    if (m_navigator)
        m_navigator->setDelegate(this);
    m_ui->searchField->setEnabled(m_navigator != nullptr);
    updateActionAvailability();
}

void MainWindowController::tearDown()
{
    // The flag makes a second call do nothing, such as the destructor's after an earlier one.
    // loadRecentRooms() reads the same flag, so no new search starts after the tear-down.
    if (m_tornDown)
        return;
    m_tornDown = true;
    // The window's own tear-down sends events that must not reach a controller half gone.
    if (m_window)
        m_window->removeEventFilter(this);
    m_ui->searchField->removeEventFilter(this);
    // The autocomplete controller holds callbacks that capture this object without a guard, so it
    // goes before the rest is taken apart.
    m_searchAutocompleteController.reset();
    disconnect(qApp, nullptr, this, nullptr);
    NotificationCenter& center = NotificationCenter::defaultCenter();
    for (const ObserverToken& token : m_observers)
        center.removeObserver(token);
    m_observers.clear();
    stopNetworkBannerTimer();
    if (m_fadeTimer)
        m_fadeTimer->cancel();
    m_networkAbnormalBannerWindowController.reset();
    if (m_roomFinder) {
        // Others may still hold the finder while its request runs, so its delegate is cleared
        // before this reference is let go.
        m_roomFinder->setDelegate(nullptr);
        m_roomFinder.reset();
    }
    if (m_homeScreenViewController)
        m_homeScreenViewController->setDelegate(nullptr);
    if (m_navigator)
        m_navigator->setDelegate(nullptr);
    unobserveUserIdleStatus();
    dropChatView();
}

QToolBar* MainWindowController::toolbar() const
{
    return m_ui->toolbar;
}

QWidget* MainWindowController::customToolbarView() const
{
    return m_ui->customToolbarView;
}

HoverButton* MainWindowController::homeToolbarButton() const
{
    return m_ui->homeToolbarButton;
}

HoverButton* MainWindowController::messageToolbarButton() const
{
    return m_ui->messageToolbarButton;
}

HoverButton* MainWindowController::callToolbarButton() const
{
    return m_ui->callToolbarButton;
}

HoverButton* MainWindowController::roomsToolbarButton() const
{
    return m_ui->roomsToolbarButton;
}

HoverButton* MainWindowController::meetingToolbarButton() const
{
    return m_ui->meetingToolbarButton;
}

HoverButton* MainWindowController::inviteToolbarButton() const
{
    return m_ui->inviteToolbarButton;
}

QWidget* MainWindowController::currentProfileToolbarView() const
{
    // The item made by loadProfileToolbarItem() once it exists, otherwise the container from the
    // layout.
    return m_profileToolbarItem ? m_profileToolbarItem.data() : m_ui->currentProfileToolbarView;
}

QLineEdit* MainWindowController::searchField() const
{
    return m_ui->searchField;
}

QSplitter* MainWindowController::splitView() const
{
    return m_ui->splitView;
}

QWidget* MainWindowController::navigatorView() const
{
    return m_ui->navigatorScrollArea;
}

QWidget* MainWindowController::contentArea() const
{
    return m_ui->contentArea;
}

void MainWindowController::configureCustomToolbarItems()
{
    const Launcher launchers[] = {
        {m_ui->homeToolbarButton, "launcher_home", "Home", "View common tasks", "button_home_mainWindow"},
        {m_ui->messageToolbarButton, "launcher_message", "Message", "Message a contact", "button_message_mainWindow"},
        {m_ui->callToolbarButton, "launcher_call", "Call", "Call a contact", "button_call_mainWindow"},
        {m_ui->roomsToolbarButton, "launcher_room", "Rooms", "Open a chat room", "button_rooms_mainWindow"},
        {m_ui->meetingToolbarButton, "launcher_meeting", "Meetings \u2335", "Join, start, or schedule a meeting",
         "button_meetings_mainWindow"},
        {m_ui->inviteToolbarButton, "launcher_add_contact", "Add Contact", "Add a new contact",
         "button_addContact_mainWindow"},
    };
    const QFont font = KivoFonts::helveticaNeueNormal(kLaunchpadFontSize);
    // Each image name is a base: "launcher_home" also brings in "launcher_home_hover" and
    // "launcher_home_press". The tool tip must be set here, before applyAvailability() first runs,
    // because that function remembers the tip it finds as the one for the enabled state.
    for (const Launcher& launcher : launchers) {
        const QString image = QString::fromLatin1(launcher.image);
        launcher.button->setImagePosition(Button::ImagePosition::ImageAbove);
        launcher.button->configureHoverButtonImagesWithNormalImageName(image, image + QLatin1String("_hover"),
                                                                       image + QLatin1String("_press"));
        HoverButton::configureHoverButton(launcher.button, applicationString(launcher.title),
                                          KivoColors::kivoLaunchpadBlueForegroundColor(), font);
        launcher.button->setToolTip(applicationString(launcher.toolTip));
        launcher.button->setCursor(Qt::PointingHandCursor);
        setAutomationIdentifier(launcher.button, QString::fromLatin1(launcher.identifier));
    }
    connect(m_ui->homeToolbarButton, &QAbstractButton::clicked, this, [this] { showHomeScreenView(); });
    connect(m_ui->messageToolbarButton, &QAbstractButton::clicked, this, [this] { showMessageWindow(); });
    connect(m_ui->callToolbarButton, &QAbstractButton::clicked, this, [this] { showCallWindow(); });
    connect(m_ui->roomsToolbarButton, &QAbstractButton::clicked, this, [this] { showRoomsWindow(); });
    connect(m_ui->meetingToolbarButton, &QAbstractButton::clicked, this, [this] { showMeetingsMenu(); });
    connect(m_ui->inviteToolbarButton, &QAbstractButton::clicked, this, [this] { showInviteWindow(); });
}

void MainWindowController::initializeAutomationIdentifiers()
{
    setAutomationIdentifier(m_window.data(), QStringLiteral("window_kivo_mainWindow"));
    setAutomationIdentifier(m_ui->splitView, QStringLiteral("splitGroup_mainWindow"));
    setAutomationIdentifier(m_ui->navigatorScrollArea, QStringLiteral("scrollArea_leftNav_mainWindow"));
}

// The signed-in user's profile item, in place of the name label of the layout.
void MainWindowController::loadProfileToolbarItem()
{
    if (m_profileToolbarItem)
        return;
    m_ui->currentProfileNameLabel->hide();
    auto* item = new ProfileToolbarItemView(Session::currentProfile(), m_ui->currentProfileToolbarView);
    item->initializeUIElements();
    m_ui->profileLayout->addWidget(item);
    m_profileToolbarItem = item;
}

// Content area

void MainWindowController::dropContentView()
{
    // The member is cleared before the view is touched. The view leaves the layout hidden and
    // without a parent, so the content area will not delete it; its owner, the chat view or this
    // controller's pane pointer, still has to.
    QWidget* current = m_contentView.data();
    m_contentView = nullptr;
    if (!current)
        return;
    m_ui->contentLayout->removeWidget(current);
    current->hide();
    current->setParent(nullptr);
}

void MainWindowController::replaceContentView(QWidget* view)
{
    // Also works when the view is the one already shown: it is taken out and put back. A null view
    // leaves the area empty.
    dropContentView();
    if (!view)
        return;
    view->setParent(m_ui->contentArea);
    view->setGeometry(m_ui->contentArea->rect());
    m_ui->contentLayout->addWidget(view);
    view->show();
    m_contentView = view;
}

void MainWindowController::showHomeScreenView(QObject*)
{
    if (!m_homeScreenViewController) {
        m_homeScreenViewController = new HomeScreenViewController(this);
        // The new pane's buttons have had no availability applied yet, so the states are worked
        // out again.
        updateActionAvailability();
    }
    if (m_navigator)
        m_navigator->deselectAnyTab();
    replaceContentView(m_homeScreenViewController.data());
    // activate() makes the layout hand out sizes now; without it the pane could centre its group
    // for the size it had before.
    m_ui->contentLayout->activate();
    m_homeScreenViewController->centerHomeScreen();
    // The draft is saved while the chat view still exists. Since the home pane already fills the
    // content area, dropChatView() finds another view there and leaves it in place.
    saveCurrentTextConversationDraftMessage();
    dropChatView();
}

void MainWindowController::showMeetingOngoingViewControllerWithMeeting(const std::shared_ptr<Meeting>& meeting)
{
    // A fresh pane every time: one for another meeting never stays, and the same meeting's summary
    // is read again.
    MeetingOngoingViewController* old = m_meetingOngoingViewController.data();
    auto* pane = new MeetingOngoingViewController(meeting);
    m_meetingOngoingViewController = pane;
    replaceContentView(pane);
    // Deleted only after the new pane has taken its place, so a pane on show is first taken out of
    // the layout.
    delete old;
    m_ui->contentLayout->activate();
    pane->centerMeetingOngoingView();
    saveCurrentTextConversationDraftMessage();
    dropChatView();
}

void MainWindowController::removeMeetingOngoingViewController()
{
    MeetingOngoingViewController* pane = m_meetingOngoingViewController.data();
    // The pane may exist without being shown, once the user has moved on to a conversation. Then
    // only the pane is deleted; the content area and the call tab stay as they are.
    if (pane && m_contentView == pane) {
        dropContentView();
        if (m_navigator)
            m_navigator->deselectCallTab();
    }
    m_meetingOngoingViewController = nullptr;
    delete pane;
    // The area is empty here when the pane was the view on show, and the home pane fills it.
    if (!m_contentView)
        showHomeScreenView();
}

void MainWindowController::showMeetingsMenu()
{
    if (!m_meetingsMenu)
        return;
    // Under the Meetings button: the menu's left edge on the button's, its top on the top of the
    // content area, just below the toolbar. The launchpad strip sits at the toolbar's left, so a
    // place worked out from the window's centre would miss the button.
    QWidget* content = m_window->centralWidget();
    QWidget* button = m_ui->meetingToolbarButton;
    const int top = content->mapToGlobal(QPoint(0, 0)).y();
    // While the button is not visible it gives no useful position, so the menu opens at the
    // pointer.
    m_meetingsMenu->popup(button->isVisible() ? QPoint(button->mapToGlobal(QPoint(0, 0)).x(), top) : QCursor::pos());
}

// Conversations

void MainWindowController::saveCurrentTextConversationDraftMessage()
{
    // Only a conversation that still has a tab gets its draft saved; one whose tab was closed is
    // left alone.
    if (m_chatView && m_navigator && m_navigator->activeConversationTabsContain(m_chatView->conversation()))
        m_chatView->saveEditingMessage();
}

void MainWindowController::dropChatView()
{
    // Moved to a local first, so m_chatView is already null should the clean-up call back here.
    // The chat view, which owns its view, is destroyed at the end of the function, after that view
    // has left the content area.
    std::unique_ptr<ChatView> chatView = std::move(m_chatView);
    if (!chatView)
        return;
    chatView->cleanUpDelegatesAndUnregisterNotification();
    if (m_contentView && m_contentView == chatView->view())
        dropContentView();
}

void MainWindowController::showChatView(std::unique_ptr<ChatView> next)
{
    // The old chat view outlives the swap: it is silenced first, its view is replaced next, and it
    // is destroyed last. Destroying it earlier would take its view out from under the content
    // area.
    std::unique_ptr<ChatView> old = std::move(m_chatView);
    if (old)
        old->cleanUpDelegatesAndUnregisterNotification();
    m_chatView = std::move(next);
    replaceContentView(m_chatView ? m_chatView->view() : nullptr);
    // The old view left the content area above; its chat view goes with it.
    old.reset();
}

void MainWindowController::navigatorDidSelectConversation(ConversationNavigator&,
                                                          const std::shared_ptr<AbstractTextConversation>& conversation)
{
    if (!conversation)
        return;
    // Runs before the factory check, so the draft is kept even when the content area will not
    // change.
    saveCurrentTextConversationDraftMessage();
    if (!m_chatViewFactory)
        return;
    ChatViewFactory::Kind kind = ChatViewFactory::Kind::TextConversation;
    // The types are tried in turn; a conversation that is neither a result list nor a room keeps
    // the kind set above.
    if (std::dynamic_pointer_cast<SearchResultsList>(conversation))
        kind = ChatViewFactory::Kind::SearchResults;
    else if (std::dynamic_pointer_cast<ChatRoom>(conversation))
        kind = ChatViewFactory::Kind::ChatRoom;
    // The new chat view is made before anything of the old one is given up: if the factory returns
    // null, the old one stays up whole, roster included.
    std::unique_ptr<ChatView> next = m_chatViewFactory->makeChatView(kind, conversation);
    if (!next)
        return;
    if (m_chatView)
        m_chatView->removeRoomRoster();
    showChatView(std::move(next));
    m_chatView->reloadDataAndScrollToBottom();
    QWidget* entry = m_chatView->messageTextView();
    makeFirstResponderIfPossible(entry);
    // Loading may have put text into the field; with the history emptied, undo cannot go back past
    // it.
    clearUndoActions(entry);
}

void MainWindowController::navigatorDidCreateNewConversation(
    ConversationNavigator&, const std::shared_ptr<AbstractTextConversation>& conversation)
{
    // Only a TextConversation gets the view with editable recipients; a room, a result list or
    // null changes nothing, not even the draft.
    if (!std::dynamic_pointer_cast<TextConversation>(conversation))
        return;
    saveCurrentTextConversationDraftMessage();
    if (!m_chatViewFactory)
        return;
    std::unique_ptr<ChatView> next =
        m_chatViewFactory->makeChatView(ChatViewFactory::Kind::NewConversation, conversation);
    if (!next)
        return;
    showChatView(std::move(next));
    // The recipients are still to be chosen, so the focus goes to their field and not to the
    // message field.
    makeFirstResponderIfPossible(m_chatView->toTextView());
}

void MainWindowController::becomeKeyWindow()
{
    if (m_chatView)
        makeFirstResponderIfPossible(m_chatView->messageTextView());
}

void MainWindowController::showConversationWithProfiles(const QList<std::shared_ptr<Profile>>& profiles)
{
    if (m_navigator)
        m_navigator->showConversationForProfiles(profiles);
}

void MainWindowController::showChatRoomWithRoom(const std::shared_ptr<ChatRoom>& room)
{
    if (m_navigator)
        m_navigator->showConversation(room);
}

void MainWindowController::updateChatRoomSettings(const std::shared_ptr<ChatRoom>& room)
{
    // The room passed in may be another object for the same record, so isSameModel() decides, and
    // the new properties are copied into the object the chat view holds before its header is
    // redrawn. The navigator's table is reloaded whichever room changed.
    if (room && m_chatView) {
        const std::shared_ptr<AbstractTextConversation> shown = m_chatView->conversation();
        if (shown && shown->isSameModel(room.get())) {
            shown->updateModelPropertiesWithModel(*room);
            m_chatView->updateHeader();
        }
    }
    if (m_navigator)
        m_navigator->reloadTable();
}

// Menus

bool MainWindowController::respondsToMenuAction(const QString& action) const
{
    static const QSet<QString> actions = {"createChatRoom",  "openChatRoom",    "openRecentRoom",
                                          "showRoomsWindow", "activateNextTab", "activatePreviousTab",
                                          "inviteToChatRoom"};
    // Only the names in the set belong to the main window; "openRecentRoom" is the one
    // updateRecentRoomsMenuItemsWithRooms() puts on its items.
    return actions.contains(action);
}

bool MainWindowController::validateMenuItem(const QString& action, int tag)
{
    // While the tour covers the window, each item asked about here is disabled, since its action
    // would work beneath the scrim.
    if (m_coachMarkWindowController && m_coachMarkWindowController->window()
        && m_coachMarkWindowController->window()->isVisible())
        return false;
    if (tag == kRecentRoomsHeaderTag) {
        // Being asked about the header means the menu is being looked at, so this is where the
        // room list is fetched. The header itself is a caption and stays disabled.
        loadRecentRooms();
        return false;
    }
    if (tag == kRecentRoomsLoadingTag)
        return false;
    // The navigator can only add a yes. Its no falls through to the window's own rules below,
    // where an unknown action ends as disabled.
    if (m_navigator && m_navigator->validateMenuItem(action, tag))
        return true;
    if (action == QLatin1String("createChatRoom"))
        return isActionAvailable(Action::NewRoom);
    if (action == QLatin1String("openChatRoom"))
        return isActionAvailable(Action::Rooms);
    if (action == QLatin1String("openRecentRoom"))
        return true;
    if (action == QLatin1String("inviteToChatRoom"))
        return m_navigator && m_navigator->activeConversationIsOpenRoomOrCurrentUserIsAdmin();
    return false;
}

void MainWindowController::activateNextTab()
{
    if (m_navigator)
        m_navigator->activateNextTab();
}

void MainWindowController::activatePreviousTab()
{
    if (m_navigator)
        m_navigator->activatePreviousTab();
}

void MainWindowController::inviteToChatRoom()
{
    if (m_chatView)
        m_chatView->inviteToChatRoom();
}

void MainWindowController::openRecentRoom(QAction* sender)
{
    // The item carries its room as a ModelPtr. A null sender, missing data or another kind of
    // model all end as a null room, and nothing opens.
    const auto room = sender ? std::dynamic_pointer_cast<ChatRoom>(sender->data().value<ModelPtr>()) : nullptr;
    if (room && m_navigator)
        m_navigator->showConversation(room);
}

void MainWindowController::createChatRoom()
{
    showNewRoomWindow();
}

void MainWindowController::openChatRoom()
{
    showRoomsWindow();
}

void MainWindowController::closeActiveConversationOrWindow()
{
    // A window with a sheet on it is not the key window: its sheet is.
    QWidget* key = QApplication::activeWindow();
    // The sheet takes the window's place as key, so the test against m_window below fails and the
    // conversation behind the sheet stays open. The sheet is not closed either, because the
    // isSheet() test further down returns first.
    if (key && WindowSheets::attachedSheet(key))
        key = WindowSheets::attachedSheet(key);
    const std::shared_ptr<AbstractTextConversation> active = m_navigator ? m_navigator->activeConversation() : nullptr;
    // A favourite is not closed as a tab, so with one active the command goes on to the window
    // itself.
    if (active && !m_navigator->isConversationInFavorites(active) && key == m_window) {
        m_navigator->closeActiveConversation();
        return;
    }
    if (!key || WindowSheets::isSheet(key) || !hasCloseButton(key))
        return;
    // The close waits for the next turn of the event loop, after the menu or shortcut that asked
    // has finished. The window may be gone by then, hence the guard.
    QPointer<QWidget> window(key);
    QTimer::singleShot(0, this, [window] {
        if (window)
            window->close();
    });
}

// Idle observation

void MainWindowController::observeUserIdleStatus(const std::shared_ptr<Device>& device)
{
    // The lock makes the change of device and delegate one step, so a concurrent call cannot leave
    // the delegate on the old device. A device of another type is stored but gets no delegate; a
    // null device just ends the observation.
    const std::lock_guard<std::mutex> lock(m_idleLock);
    if (const auto observed = std::dynamic_pointer_cast<OsxDevice>(m_observedDevice))
        observed->setIdleDelegate({});
    m_observedDevice = device;
    if (!m_idleDelegate)
        m_idleDelegate = std::make_shared<IdleDelegate>();
    if (const auto desktop = std::dynamic_pointer_cast<OsxDevice>(device))
        desktop->setIdleDelegate(m_idleDelegate);
}

void MainWindowController::unobserveUserIdleStatus()
{
    const std::lock_guard<std::mutex> lock(m_idleLock);
    if (const auto observed = std::dynamic_pointer_cast<OsxDevice>(m_observedDevice))
        observed->setIdleDelegate({});
    m_observedDevice.reset();
}

void MainWindowController::installDiagnosticsMenu()
{
    // menuBar() makes a bar when the window has none, so this does not depend on installMenuBar.
    QMenuBar* bar = m_window->menuBar();
    m_diagnosticsMenu = bar->addMenu(applicationString("Diagnostics"));
    m_diagnosticsMenu->setObjectName(QStringLiteral("menu_diagnostics_mainWindow"));
    QAction* check = m_diagnosticsMenu->addAction(applicationString("Check onboarding tasks"));
    QAction* reset = m_diagnosticsMenu->addAction(applicationString("Reset onboarding tasks"));
    connect(check, &QAction::triggered, this, [] { OnboardingTaskManager::sharedManager().checkForTasks(true); });
    connect(reset, &QAction::triggered, this, [] { OnboardingTaskManager::sharedManager().reset(); });
}

void MainWindowController::registerSheetFactory(SheetKind kind, SheetFactory factory)
{
    // Registering a kind again replaces its factory. The current window updates its buttons at
    // once, so factories may be registered after the window is made.
    sheetFactories()[kind] = std::move(factory);
    if (MainWindowController* current = currentMainWindowController())
        current->updateActionAvailability();
}

void MainWindowController::showPeopleYouMayKnowWindowControllerWithContactSuggestion(
    const std::shared_ptr<ContactSuggestion>& suggestion)
{
    // A missing suggestion and an empty one are treated alike: the user gets an alert and not an
    // empty sheet.
    if (!suggestion || suggestion->suggestedProfiles().isEmpty()) {
        showNoContactSuggestionAlert();
        return;
    }
    const auto factory = sheetFactories().find(SheetKind::PeopleYouMayKnow);
    if (factory == sheetFactories().end() || !factory->second) {
        KLOG_INFO("the people-you-may-know sheet is not part of this program");
        return;
    }
    // One such sheet at a time: the earlier one is ended before its pointer is overwritten.
    if (QWidget* earlier = m_peopleYouMayKnowSheet.data()) {
        WindowSheets::endSheet(earlier);
        earlier->deleteLater();
    }
    QWidget* sheet = factory->second(*this, suggestion);
    m_peopleYouMayKnowSheet = sheet;
    if (sheet)
        WindowSheets::beginSheet(sheet, m_window, [sheet](int) { sheet->deleteLater(); });
}

void MainWindowController::showNoContactSuggestionAlert()
{
    auto* alert = new KivoAlert;
    alert->setAlertStyle(KivoAlert::Style::Warning);
    alert->setMessageText(applicationString("People You May Know"));
    alert->setInformativeText(applicationString("There are currently no people that we can suggest to invite."));
    QPushButton* ok = alert->addButtonWithTitle(applicationString("OK"));
    setAutomationIdentifier(ok, QStringLiteral("button_OK"));
    alert->beginSheetModalForWindow(m_window, [alert](int) { alert->deleteLater(); });
}

// Actions and their sheets

namespace {

std::shared_ptr<CallManager>& registeredCallManager()
{
    static std::shared_ptr<CallManager> callManager;
    return callManager;
}

constexpr const char* kStartingDisabled = "Your administrator has disabled starting a meeting.";
constexpr const char* kSchedulingDisabled = "Your administrator has disabled scheduling a meeting.";
constexpr const char* kAddingContactDisabled = "Your administrator has disabled the ability to add a contact.";
constexpr const char* kOngoingCallNewCall =
    "You are currently participating in an ongoing call. Are you sure you want to leave that call and start a new "
    "call?";
constexpr const char* kOngoingCallNewMeeting =
    "You are currently participating in an ongoing call. Are you sure you want to leave that call and start a new "
    "meeting?";

bool callInProgress()
{
    // An active call counts only while it is in progress; with no call at all the answer is no.
    const std::shared_ptr<Call> call = Call::activeCall();
    return call && call->inProgress();
}

// Enables `control` when `reason` is empty; otherwise disables it with `reason` as its tool tip.
template <typename Control>
void applyAvailability(Control* control, const QString& reason)
{
    if (!control)
        return;
    // The control's own tool tip is stored once, on the first call, while it is still the one for
    // the enabled state. Storing it again on a disabled control would save the reason in its
    // place.
    if (!control->property(kEnabledToolTipProperty).isValid())
        control->setProperty(kEnabledToolTipProperty, control->toolTip());
    control->setEnabled(reason.isEmpty());
    control->setToolTip(reason.isEmpty() ? control->property(kEnabledToolTipProperty).toString() : reason);
    // A disabled button is drawn faded, its image and title alike.
    if constexpr (std::is_base_of_v<QWidget, Control>) {
        // setGraphicsEffect() deletes the effect set before, and a null pointer removes it, so
        // repeated calls leave at most one. Menu actions are not widgets and skip this block at
        // compile time.
        QGraphicsOpacityEffect* faded = nullptr;
        if (!reason.isEmpty()) {
            faded = new QGraphicsOpacityEffect(control);
            faded->setOpacity(kDisabledOpacity);
        }
        control->setGraphicsEffect(faded);
    }
}

} // namespace

// The answers of the ad-hoc meetings the window saved, for as long as the controller is there.
class MainWindowController::MeetingDelegate : public DravoModelDelegate {
public:
    explicit MeetingDelegate(MainWindowController* controller) : m_controller(controller) { }
    void didLoadObject(const ModelPtr& model, const ModelPtr&) override
    {
        // The model handed back is the meeting that was saved; meetingDidLoad() compares it with
        // the stored ones to learn what to do with it.
        if (m_controller)
            m_controller->meetingDidLoad(std::dynamic_pointer_cast<AdHocMeeting>(model));
    }
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override
    {
        if (m_controller)
            m_controller->meetingDidFail(std::dynamic_pointer_cast<AdHocMeeting>(model), error);
    }

private:
    QPointer<MainWindowController> m_controller;
};

bool MainWindowController::hasSheetFactory(SheetKind kind)
{
    const auto found = sheetFactories().find(kind);
    // An entry holding an empty function counts as none, since calling it would throw.
    return found != sheetFactories().end() && found->second;
}

void MainWindowController::registerCallManager(std::shared_ptr<CallManager> callManager)
{
    // Passing null takes calling away again, and the current window then turns off the controls
    // that need it.
    registeredCallManager() = std::move(callManager);
    if (MainWindowController* current = currentMainWindowController())
        current->updateActionAvailability();
}

std::shared_ptr<CallManager> MainWindowController::callManager()
{
    return registeredCallManager();
}

// An empty string means the action can be used; any other is shown to the user as the tool tip.
// Some actions need two things at once: rooms need a navigator and the room list, an instant
// meeting needs a call manager and its sheet. With a navigator but no RoomsList factory, Rooms is
// off while Message works.
QString MainWindowController::unavailableReason(Action action) const
{
    const bool calls = callManager() != nullptr;
    const bool navigator = m_navigator != nullptr;
    switch (action) {
    case Action::Call:
    case Action::GroupCall:
        return calls ? QString() : applicationString("Calls are not available in this version of Kivo.");
    case Action::Message:
    case Action::NewMessage:
        return navigator ? QString() : applicationString("Messages are not available in this version of Kivo.");
    case Action::Rooms:
        return navigator && hasSheetFactory(SheetKind::RoomsList)
            ? QString()
            : applicationString("Chat rooms are not available in this version of Kivo.");
    case Action::NewRoom:
        return navigator && hasSheetFactory(SheetKind::CreateRoom)
            ? QString()
            : applicationString("Chat rooms are not available in this version of Kivo.");
    case Action::JoinMeeting:
        return hasSheetFactory(SheetKind::JoinMeeting)
            ? QString()
            : applicationString("Joining a meeting is not available in this version of Kivo.");
    case Action::StartMeeting:
        return calls && hasSheetFactory(SheetKind::StartMeeting)
            ? QString()
            : applicationString("Starting a meeting is not available in this version of Kivo.");
    case Action::Schedule:
        // Scheduling may lead to either sheet, depending on the profile, so both must be there.
        return hasSheetFactory(SheetKind::ScheduleMeeting) && hasSheetFactory(SheetKind::EnableScheduling)
            ? QString()
            : applicationString("Scheduling a meeting is not available in this version of Kivo.");
    case Action::Invite: return QString();
    }
    return QString();
}

void MainWindowController::updateActionAvailability()
{
    applyAvailability(m_ui->messageToolbarButton, unavailableReason(Action::Message));
    applyAvailability(m_ui->callToolbarButton, unavailableReason(Action::Call));
    applyAvailability(m_ui->roomsToolbarButton, unavailableReason(Action::Rooms));
    applyAvailability(m_ui->inviteToolbarButton, unavailableReason(Action::Invite));
    // The Meetings button opens a menu, so it is on as soon as one of the items is. With only the
    // JoinMeeting sheet registered, Join is enabled, the other two items carry their reasons, and
    // the button works.
    bool anyMeetingAction = false;
    if (m_meetingsMenu) {
        for (QAction* item : m_meetingsMenu->actions()) {
            const QVariant action = item->property(kActionProperty);
            if (!action.isValid())
                continue;
            const QString reason = unavailableReason(Action(action.toInt()));
            applyAvailability(item, reason);
            anyMeetingAction = anyMeetingAction || reason.isEmpty();
        }
    }
    applyAvailability(m_ui->meetingToolbarButton,
                      anyMeetingAction ? QString()
                                       : applicationString("Meetings are not available in this version of Kivo."));
    // The home pane may not exist yet; showHomeScreenView() calls this method again when it makes
    // the pane.
    if (HomeScreenViewController* home = m_homeScreenViewController.data()) {
        applyAvailability(home->joinMeetingButton(), unavailableReason(Action::JoinMeeting));
        applyAvailability(home->startMeetingButton(), unavailableReason(Action::StartMeeting));
        applyAvailability(home->messageButton(), unavailableReason(Action::Message));
    }
}

bool MainWindowController::checkAvailable(Action action, const char* what) const
{
    // Disabled controls do not click, but the show methods can also be called directly, so they
    // ask again through here.
    if (isActionAvailable(action))
        return true;
    KLOG_INFO("%s is not part of this program yet", what);
    return false;
}

QWidget* MainWindowController::makeSheet(SheetKind kind, const std::shared_ptr<void>& argument)
{
    const auto factory = sheetFactories().find(kind);
    if (factory == sheetFactories().end() || !factory->second)
        return nullptr;
    // The argument travels without its type, so the factory must cast it back to what was put in:
    // a ChatRoom for RoomSettings. The other calls of makeSheet() here pass null.
    return factory->second(*this, argument);
}

void MainWindowController::showFeatureDisabledAlert(const QString& text)
{
    auto alert = std::make_shared<Alert>(text, QString(), QStringList{applicationString("OK")});
    alert->setWindowTitle(applicationString("Feature Disabled"));
    ErrorMessageCoodinator::pushAlertView(alert, kErrorMessageTypeNetwork);
}

bool MainWindowController::launchpadSheetGuard(const KivoLaunchpadWindow* sheet) const
{
    // Refuses a second sheet of the same kind, and any launchpad sheet while the window has
    // another sheet attached.
    return !sheet && !WindowSheets::attachedSheet(m_window);
}

void MainWindowController::beginLaunchpadSheet(KivoLaunchpadWindow* sheet)
{
    QPointer<MainWindowController> self(this);
    QPointer<KivoLaunchpadWindow> guard(sheet);
    // If the controller is gone by the time the sheet ends, there are no pointers left to clear,
    // and the sheet is only closed.
    WindowSheets::beginSheet(sheet, m_window, [self, guard](int) {
        if (self)
            self->launchpadSheetDidEnd(guard);
        else if (guard)
            guard->close();
    });
}

void MainWindowController::launchpadSheetDidEnd(KivoLaunchpadWindow* sheet)
{
    if (!sheet)
        return;
    // The sheet and its content pointer are cleared together. While the sheet pointer is set,
    // launchpadSheetGuard() keeps the same sheet from opening again.
    if (sheet == m_callSheet) {
        m_callSheet = nullptr;
        m_callContactList = nullptr;
    } else if (sheet == m_groupCallSheet) {
        m_groupCallSheet = nullptr;
        m_groupCallPicker = nullptr;
    } else if (sheet == m_messageSheet) {
        m_messageSheet = nullptr;
        m_messageContactList = nullptr;
    } else if (sheet == m_roomsSheet) {
        m_roomsSheet = nullptr;
        m_roomsList = nullptr;
    }
    sheet->close();
    // The end handler runs inside one of the sheet's own clicks.
    sheet->deleteLater();
}

void MainWindowController::showCallWindow(QObject*)
{
    if (!launchpadSheetGuard(m_callSheet) || !checkAvailable(Action::Call, "calling"))
        return;
    const std::shared_ptr<Profile> profile = Session::currentProfile();
    // Only a profile without the permission blocks the call; a missing profile does not.
    if (profile && !profile->hasStartMeetingPermission()) {
        showFeatureDisabledAlert(applicationString(kStartingDisabled));
        return;
    }
    if (!callInProgress()) {
        openCallSheet();
        return;
    }
    QPointer<MainWindowController> self(this);
    // The alert is remembered so that openCallSheet() can end it, if it is still a sheet, before
    // the contact list is attached to the same window.
    m_startNewCallAlert = LaunchpadDecorator::alertWindow(
        m_window, applicationString("Start New Call?"), applicationString(kOngoingCallNewCall),
        {LaunchpadDecorator::AlertButton(applicationString("Cancel"), [] {}),
         LaunchpadDecorator::AlertButton(applicationString("Start New Call"), [self] {
             if (self)
                 self->openCallSheet();
         })});
}

ContactsViewController* MainWindowController::newContactList()
{
    auto* list = new ContactsViewController;
    QPointer<MainWindowController> self(this);
    // The list passes itself along, which lets one handler serve both the call and the message
    // sheet.
    list->setSelectionHandler([self](ContactsViewController& source, const std::shared_ptr<Profile>& contact) {
        if (self)
            self->contactsViewControllerDidSelectContact(source, contact);
    });
    return list;
}

// The button gets the address of the member that holds the sheet, not the sheet, because the
// button is made first and the sheet stored only afterwards. At the click the member is read and
// its sheet ended, and only then does the follow-up run, so that it can open a sheet of its own.
LaunchpadDecorator::ButtonDescription MainWindowController::sheetEndingButton(
    const char* title, double width, const char* identifier, QPointer<KivoLaunchpadWindow> MainWindowController::*sheet,
    std::function<void(MainWindowController&)> then)
{
    LaunchpadDecorator::ButtonDescription button;
    button.title = applicationString(title);
    QPointer<MainWindowController> self(this);
    button.completion = [self, sheet, then] {
        if (!self)
            return;
        if (KivoLaunchpadWindow* open = (self.data()->*sheet).data())
            WindowSheets::endSheet(open);
        then(*self);
    };
    button.width = width;
    button.automationIdentifier = QString::fromLatin1(identifier);
    return button;
}

void MainWindowController::openCallSheet()
{
    if (KivoAlert* alert = m_startNewCallAlert.data(); alert && WindowSheets::isSheet(alert))
        WindowSheets::endSheet(alert);
    // Checked again here, since a call sheet may have been opened while the alert was waiting for
    // its answer.
    if (m_callSheet)
        return;
    ContactsViewController* list = newContactList();
    m_callContactList = list;
    m_callSheet = LaunchpadDecorator::sheetWithContent(list, applicationString("Call Contact"));
    list->searchField()->setPlaceholderText(applicationString("Search All Contacts"));
    // The list is told what it is for before load() fetches its contacts.
    list->setIsCall(true);
    list->load();
    beginLaunchpadSheet(m_callSheet);
}

void MainWindowController::showGroupCallWindow(QObject*)
{
    if (!launchpadSheetGuard(m_groupCallSheet) || !checkAvailable(Action::GroupCall, "calling"))
        return;
    auto* picker = new ContactsPickerViewController(applicationString("Call"));
    QPointer<MainWindowController> self(this);
    picker->setSelectionHandler(
        [self](ContactsPickerViewController& source, const QList<std::shared_ptr<Profile>>& contacts) {
            if (self)
                self->contactsPickerViewControllerDidSelectContacts(source, contacts);
        });
    m_groupCallPicker = picker;
    picker->loadContactsFromServer();
    m_groupCallSheet = LaunchpadDecorator::sheetWithContent(picker, applicationString("Call Contact"), false);
    beginLaunchpadSheet(m_groupCallSheet);
}

void MainWindowController::showMessageWindow(QObject*)
{
    if (!launchpadSheetGuard(m_messageSheet) || !checkAvailable(Action::Message, "messaging"))
        return;
    ContactsViewController* list = newContactList();
    list->setShouldIncludeUnregisteredProfiles(true);
    m_messageContactList = list;
    const LaunchpadDecorator::ButtonDescription groupMessage =
        sheetEndingButton("Group Message", 130, "button_groupMessage_messageContactSheet",
                          &MainWindowController::m_messageSheet, &MainWindowController::createNewConversation);
    m_messageSheet =
        LaunchpadDecorator::sheetWithContent(list, applicationString("Message Contact"), true, {groupMessage});
    list->searchField()->setPlaceholderText(applicationString("Search All Contacts"));
    list->load();
    beginLaunchpadSheet(m_messageSheet);
}

void MainWindowController::createNewConversation()
{
    if (m_navigator)
        m_navigator->createNewConversation();
}

void MainWindowController::contactsViewControllerDidSelectContact(ContactsViewController& list,
                                                                  const std::shared_ptr<Profile>& contact)
{
    // The comparison must come before endSheet(), because launchpadSheetDidEnd() clears
    // m_callContactList. A list that matches neither pointer, such as one from a sheet that has
    // already ended, is ignored.
    if (&list == m_callContactList.data()) {
        if (m_callSheet)
            WindowSheets::endSheet(m_callSheet);
        QPointer<MainWindowController> self(this);
        LaunchpadDecorator::confirmIfCallActive(m_window, applicationString("Leave and make new call"),
                                                [self, contact] {
                                                    // The call manager is fetched only now, after any
                                                    // question to the user, since another may have been
                                                    // registered meanwhile.
                                                    const std::shared_ptr<CallManager> calls = callManager();
                                                    if (!self || !calls || !contact)
                                                        return;
                                                    auto meeting = std::make_shared<AdHocMeeting>();
                                                    meeting->setAttendees({contact});
                                                    meeting->setBridgeLocked(true);
                                                    calls->showJoinPanelForMeeting(meeting, self.data());
                                                });
    } else if (&list == m_messageContactList.data()) {
        if (m_messageSheet)
            WindowSheets::endSheet(m_messageSheet);
        // The profiles passed on name both participants, the signed-in user first.
        if (m_navigator && contact)
            m_navigator->showConversationForProfiles({Session::currentProfile(), contact});
    }
}

void MainWindowController::contactsPickerViewControllerDidSelectContacts(
    ContactsPickerViewController& picker, const QList<std::shared_ptr<Profile>>& contacts)
{
    // The answer of a picker that is no longer the open one is dropped. This is checked before the
    // sheet ends, which clears the pointer.
    if (&picker != m_groupCallPicker.data())
        return;
    if (m_groupCallSheet)
        WindowSheets::endSheet(m_groupCallSheet);
    QPointer<MainWindowController> self(this);
    LaunchpadDecorator::confirmIfCallActive(m_window, applicationString("Leave and make new call"), [self, contacts] {
        if (!self)
            return;
        auto meeting = std::make_shared<AdHocMeeting>();
        meeting->setBridgeLocked(true);
        meeting->setAttendees(contacts);
        if (!self->m_meetingDelegate)
            self->m_meetingDelegate = std::make_shared<MeetingDelegate>(self.data());
        meeting->setDelegate(self->m_meetingDelegate);
        // Stored before save(), so that meetingDidLoad() recognises the meeting however soon the
        // answer comes. Unlike a call to a single contact, which goes straight to the join panel,
        // a group call is saved first and joined from that answer.
        self->m_newGroupCall = meeting;
        meeting->save();
    });
}

void MainWindowController::showRoomsWindow(QObject*)
{
    if (!launchpadSheetGuard(m_roomsSheet) || !checkAvailable(Action::Rooms, "the chat-room list"))
        return;
    QWidget* list = makeSheet(SheetKind::RoomsList, nullptr);
    if (!list)
        return;
    m_roomsList = list;
    const LaunchpadDecorator::ButtonDescription newRoom =
        sheetEndingButton("New Room", 100, "button_newRoom_openChatRoomSheet", &MainWindowController::m_roomsSheet,
                          [](MainWindowController& main) { main.showNewRoomWindow(); });
    m_roomsSheet = LaunchpadDecorator::sheetWithContent(list, applicationString("Open Chat Room"), true, {newRoom});
    beginLaunchpadSheet(m_roomsSheet);
}

void MainWindowController::roomsViewControllerDidSelectRoom(QWidget* roomsList, const std::shared_ptr<ChatRoom>& room)
{
    // Only the list in the open sheet may choose. The null test is needed because a null list
    // would equal the pointer while no list is open.
    if (!roomsList || roomsList != m_roomsList.data())
        return;
    if (m_roomsSheet)
        WindowSheets::endSheet(m_roomsSheet);
    if (room && m_navigator)
        m_navigator->showConversation(room);
}

void MainWindowController::showNewRoomWindow(QObject*)
{
    if (!checkAvailable(Action::NewRoom, "creating a chat room"))
        return;
    if (!m_createRoomSheet) {
        // Made once and reused for later rooms, so the pointer stays set after the sheet ends.
        // Passing the window flags again keeps the sheet a window: setParent() with the parent
        // alone would turn it into a child widget.
        m_createRoomSheet = makeSheet(SheetKind::CreateRoom, nullptr);
        if (m_createRoomSheet)
            m_createRoomSheet->setParent(m_window, m_createRoomSheet->windowFlags());
    }
    if (m_createRoomSheet)
        WindowSheets::beginSheet(m_createRoomSheet, m_window, {});
}

void MainWindowController::createRoomWindowControllerDidCreateRoom(QWidget* createRoomSheet,
                                                                   const std::shared_ptr<ChatRoom>& room)
{
    if (!createRoomSheet || createRoomSheet != m_createRoomSheet.data())
        return;
    WindowSheets::endSheet(createRoomSheet);
    createRoomSheet->close();
    setCreatedNewRoom(room);
    if (m_navigator)
        m_navigator->showConversation(room);
}

void MainWindowController::showJoinMeetingWindow(QObject*)
{
    if (!checkAvailable(Action::JoinMeeting, "joining a meeting"))
        return;
    if (!m_joinMeetingSheet)
        m_joinMeetingSheet = makeSheet(SheetKind::JoinMeeting, nullptr);
    QWidget* sheet = m_joinMeetingSheet.data();
    if (!sheet)
        return;
    QPointer<MainWindowController> self(this);
    QPointer<QWidget> guard(sheet);
    WindowSheets::beginSheet(sheet, m_window, [self, guard](int) {
        // The pointer is cleared only if it still names this sheet, so a newer one is not
        // forgotten by mistake. The next request then makes a fresh sheet.
        if (self && self->m_joinMeetingSheet == guard)
            self->m_joinMeetingSheet = nullptr;
        if (guard)
            guard->deleteLater();
    });
}

void MainWindowController::showMeetingWindow(QObject*)
{
    if (!checkAvailable(Action::StartMeeting, "starting a meeting"))
        return;
    const std::shared_ptr<Profile> profile = Session::currentProfile();
    if (profile && !profile->hasStartMeetingPermission()) {
        showFeatureDisabledAlert(applicationString(kStartingDisabled));
        return;
    }
    if (!m_startMeetingSheet)
        m_startMeetingSheet = makeSheet(SheetKind::StartMeeting, nullptr);
    QWidget* sheet = m_startMeetingSheet.data();
    if (!sheet)
        return;
    QPointer<MainWindowController> self(this);
    QPointer<QWidget> guard(sheet);
    WindowSheets::beginSheet(sheet, m_window, [self, guard](int returnCode) {
        if (self && guard && self->m_startMeetingSheet == guard) {
            // The sheet is forgotten before its answer is acted on, because starting the meeting
            // may put an alert on the window.
            self->m_startMeetingSheet = nullptr;
            self->startMeetingSheetDidEnd(returnCode);
            self->otherSheetDidEnd(guard);
        }
        if (guard)
            guard->deleteLater();
    });
}

void MainWindowController::startMeetingSheetDidEnd(int returnCode)
{
    // 1 and 2: screen sharing only; 3 and 4: a full meeting; 2 and 4: with a new bridge passcode.
    if (returnCode < 1 || returnCode > 4)
        return;
    // The two flags come from the code: 1 gives false, false; 2 gives false, true; 3 gives true,
    // false; 4 gives true, true. Any other code, such as 0, has returned above and starts nothing.
    createAdHocMeetingWithAddCallers(returnCode == 3 || returnCode == 4, returnCode == 2 || returnCode == 4);
}

void MainWindowController::otherSheetDidEnd(QWidget* sheet)
{
    if (sheet)
        sheet->close();
    // The main window becomes active again, as the sheet may have taken that from it.
    if (m_window)
        m_window->activateWindow();
}

void MainWindowController::createAdHocMeetingWithAddCallers(bool addCallers, bool createBridgePasscode)
{
    // With a call in progress the save waits for the user's answer, and both flags travel in the
    // button's callback.
    if (!callInProgress()) {
        saveAdHocMeeting(addCallers, createBridgePasscode);
        return;
    }
    QPointer<MainWindowController> self(this);
    LaunchpadDecorator::alertWindow(
        m_window, applicationString("Leave and Start Meeting"), applicationString(kOngoingCallNewMeeting),
        {LaunchpadDecorator::AlertButton(applicationString("Leave and Start Meeting"),
                                         [self, addCallers, createBridgePasscode] {
                                             if (self)
                                                 self->saveAdHocMeeting(addCallers, createBridgePasscode);
                                         }),
         LaunchpadDecorator::AlertButton(applicationString("Cancel"), [] {})});
}

void MainWindowController::saveAdHocMeeting(bool addCallers, bool createBridgePasscode)
{
    auto meeting = std::make_shared<AdHocMeeting>();
    meeting->setBridgeLocked(false);
    meeting->setCreateBridgePasscode(createBridgePasscode);
    if (!m_meetingDelegate)
        m_meetingDelegate = std::make_shared<MeetingDelegate>(this);
    meeting->setDelegate(m_meetingDelegate);
    (addCallers ? m_newMeetingWithPicker : m_newMeeting) = meeting;
    // Saved last, when the delegate and the stored pointer are in place. Which of the two pointers
    // was set tells meetingDidLoad() later how to join.
    meeting->save();
}

void MainWindowController::meetingDidLoad(const std::shared_ptr<AdHocMeeting>& meeting)
{
    if (!meeting)
        return;
    const std::shared_ptr<CallManager> calls = callManager();
    // A pending meeting sits in one of three members, and the one that matches decides the way of
    // joining. It is cleared before the call manager is asked, so the same answer cannot join
    // twice. Without a call manager the meeting is forgotten and not joined.
    if (meeting == m_newMeeting) {
        m_newMeeting.reset();
        if (calls)
            calls->joinCallForMeeting(meeting);
    } else if (meeting == m_newMeetingWithPicker) {
        m_newMeetingWithPicker.reset();
        if (calls)
            calls->joinCallForMeeting(meeting, nullptr, meeting->isOneToOneCall(), true);
    } else if (meeting == m_newGroupCall) {
        m_newGroupCall.reset();
        if (calls)
            calls->joinCallForMeeting(meeting, nullptr, true);
    }
}

// Two refusals are told to the user here, a forbidden request and a feature that is switched off;
// other errors bring up no alert from this method.
void MainWindowController::meetingDidFail(const std::shared_ptr<AdHocMeeting>&, const DravoModelError& error)
{
    // The failed meeting stays stored until the next one replaces it.
    if (error.isHTTPForbidden())
        showModelErrorAlert(error);
    else if (error.isFeaturedDisabledError())
        showFeatureDisabledAlert(applicationString(kStartingDisabled));
}

void MainWindowController::showScheduleWindow(QObject*)
{
    if (!checkAvailable(Action::Schedule, "scheduling a meeting"))
        return;
    const std::shared_ptr<Profile> profile = Session::currentProfile();
    if (profile && !profile->hasStartMeetingPermission()) {
        showFeatureDisabledAlert(applicationString(kSchedulingDisabled));
        return;
    }
    QPointer<MainWindowController> self(this);
    // The profile chooses the sheet: the schedule sheet when scheduling is enabled, otherwise, or
    // with no profile, the one that offers to enable it.
    if (profile && profile->scheduledMeetingsEnabled()) {
        if (!m_scheduleSheet)
            m_scheduleSheet = makeSheet(SheetKind::ScheduleMeeting, nullptr);
        QPointer<QWidget> guard(m_scheduleSheet);
        if (!guard)
            return;
        WindowSheets::beginSheet(guard, m_window, [self, guard](int) {
            if (self && self->m_scheduleSheet == guard) {
                self->m_scheduleSheet = nullptr;
                self->otherSheetDidEnd(guard);
            }
            if (guard)
                guard->deleteLater();
        });
        return;
    }
    if (!m_enableSchedulingSheet)
        m_enableSchedulingSheet = makeSheet(SheetKind::EnableScheduling, nullptr);
    QPointer<QWidget> guard(m_enableSchedulingSheet);
    if (!guard)
        return;
    WindowSheets::beginSheet(guard, m_window, [self, guard](int returnCode) {
        if (!self)
            return;
        // Only code 1 goes on to enable scheduling, and only then is the sheet given up; any other
        // code closes it but keeps it.
        if (returnCode == 1 && self->m_enableSchedulingSheet == guard) {
            self->m_enableSchedulingSheet = nullptr;
            self->otherSheetDidEnd(guard);
            if (guard)
                guard->deleteLater();
            self->enableMeetAtKivo();
            return;
        }
        // Kept for the next time.
        self->otherSheetDidEnd(guard);
    });
}

void MainWindowController::enableMeetAtKivo()
{
    const std::shared_ptr<Profile> profile = Session::currentProfile();
    if (!profile)
        return;
    QPointer<MainWindowController> self(this);
    // On success the request starts over from showScheduleWindow(), which reads the profile again
    // and opens the schedule sheet if scheduling is now on.
    profile->enableScheduledMeetingsWithSuccess(
        [self](const std::shared_ptr<Profile>&) {
            if (self)
                self->showScheduleWindow();
        },
        [self](const DravoModelError& error) {
            KLOG_ERROR("enabling scheduled meetings through the scheduling mailbox failed: %s",
                       error.errorMessage().toUtf8().constData());
            if (!self)
                return;
            auto* alert = new KivoAlert;
            alert->setAlertStyle(KivoAlert::Style::Warning);
            alert->setMessageText(applicationString("Scheduling Not Enabled"));
            alert->setInformativeText(applicationString(
                "Kivo could not enable scheduling meetings through the Kivo scheduling mailbox. Please try again "
                "later."));
            alert->addButtonWithTitle(applicationString("OK"));
            alert->beginSheetModalForWindow(self->m_window, [alert](int) { alert->deleteLater(); });
        });
}

void MainWindowController::showInviteWindow(QObject*)
{
    const std::shared_ptr<Profile> profile = Session::currentProfile();
    if (profile && !profile->hasContactsPermission()) {
        showFeatureDisabledAlert(applicationString(kAddingContactDisabled));
        return;
    }
    // A fresh controller each time; assigning it destroys the one before. It is owned here, so the
    // end handler closes it but does not schedule its deletion.
    m_inviteWindowController = std::make_unique<InviteWindowController>();
    QPointer<MainWindowController> self(this);
    QPointer<InviteWindowController> sheet(m_inviteWindowController.get());
    m_inviteWindowController->beginSheetOnWindow(m_window, [self, sheet](int) {
        if (self)
            self->otherSheetDidEnd(sheet);
    });
}

void MainWindowController::showEditRoomSettingsSheetWithRoom(const std::shared_ptr<ChatRoom>& room)
{
    // The sheet is made for one room, so an earlier one is ended and replaced, never reused.
    if (m_editRoomSettingsSheet) {
        WindowSheets::endSheet(m_editRoomSettingsSheet);
        m_editRoomSettingsSheet->deleteLater();
    }
    m_editRoomSettingsSheet = makeSheet(SheetKind::RoomSettings, room);
    QPointer<QWidget> guard(m_editRoomSettingsSheet);
    if (!guard) {
        KLOG_INFO("the room settings sheet is not part of this program yet");
        return;
    }
    WindowSheets::beginSheet(guard, m_window, [guard](int) {
        if (guard)
            guard->deleteLater();
    });
}

// Room menu

QMenu* MainWindowController::roomsMenu()
{
    // Goes through the current window, so the answer is null while none is set.
    MainWindowController* current = currentMainWindowController();
    return current ? current->windowRoomsMenu() : nullptr;
}

QMenu* MainWindowController::windowRoomsMenu() const
{
    // menuWidget() is asked and not menuBar(), which would create an empty bar on a window without
    // one.
    auto* bar = m_window ? qobject_cast<QMenuBar*>(m_window->menuWidget()) : nullptr;
    if (!bar)
        return nullptr;
    // The menu is found by its translated title, so the code that builds the menu bar must use the
    // same text.
    const QString title = applicationString("Room");
    for (QAction* action : bar->actions())
        if (action->menu() && action->text() == title)
            return action->menu();
    return nullptr;
}

void MainWindowController::resetRecentRoomsMenu()
{
    QMenu* menu = windowRoomsMenu();
    if (!menu)
        return;
    QAction* loading = menu->addAction(applicationString("Loading..."));
    // The tag lets updateRecentRoomsMenuItemsWithRooms() find and remove the placeholder, and lets
    // validateMenuItem() keep it disabled.
    loading->setProperty("tag", kRecentRoomsLoadingTag);
    loading->setProperty("indentationLevel", 1);
    loading->setEnabled(false);
}

void MainWindowController::updateRecentRoomsMenuItemsWithRooms(const std::vector<std::shared_ptr<ChatRoom>>& rooms)
{
    QMenu* menu = windowRoomsMenu();
    if (!menu)
        return;
    // This is a copy, so removing actions below does not shift the indexes. With New, Open,
    // header, "Loading..." and an old room, header becomes 2 and entries 3 and 4 go.
    const QList<QAction*> items = menu->actions();
    qsizetype header = -1;
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i]->property("tag").toInt() == kRecentRoomsHeaderTag)
            header = i;
    // Everything under the header goes, "Loading..." included; nothing above it is touched.
    for (qsizetype i = 0; i < items.size(); ++i) {
        const bool loading = items[i]->property("tag").toInt() == kRecentRoomsLoadingTag;
        if (loading || (header >= 0 && i > header)) {
            menu->removeAction(items[i]);
            items[i]->deleteLater();
        }
    }
    // A menu without the header has no place for rooms; its placeholder, if any, has still been
    // removed.
    if (header < 0)
        return;
    int added = 0;
    for (const std::shared_ptr<ChatRoom>& room : rooms) {
        if (!room)
            continue;
        // Null entries are skipped without counting, so the limit applies to rooms really added,
        // in the order they came.
        if (added == kMaximumRecentRooms)
            break;
        QAction* item = menu->addAction(room->name());
        item->setProperty("action", QStringLiteral("openRecentRoom"));
        item->setProperty("indentationLevel", 1);
        item->setData(QVariant::fromValue<ModelPtr>(room));
        ++added;
    }
}

void MainWindowController::loadRecentRooms()
{
    // A set m_roomFinder means a search is running, so repeated menu checks send one request at a
    // time.
    if (m_roomFinder || m_tornDown || !Session::currentSession())
        return;
    if (!m_roomFinderDelegate)
        m_roomFinderDelegate = std::make_shared<RoomFinderDelegate>(this);
    m_roomFinder = std::make_shared<ChatRoom>();
    m_roomFinder->setDelegate(m_roomFinderDelegate);
    // Comes last, with the finder stored and its delegate set, because the answer is matched
    // against m_roomFinder.
    m_roomFinder->find();
}

void MainWindowController::roomFinderDidLoad(const std::shared_ptr<ChatRoom>& finder, const ModelList& objects)
{
    // An answer from a finder other than the current one is ignored.
    if (!finder || finder != m_roomFinder)
        return;
    std::vector<std::shared_ptr<ChatRoom>> rooms;
    for (const ModelPtr& object : objects)
        if (auto room = std::dynamic_pointer_cast<ChatRoom>(object))
            rooms.push_back(std::move(room));
    updateRecentRoomsMenuItemsWithRooms(rooms);
    // Once the finder is let go, the next look at the menu may search again.
    m_roomFinder->setDelegate(nullptr);
    m_roomFinder.reset();
}

void MainWindowController::roomFinderDidFail(const std::shared_ptr<ChatRoom>& finder)
{
    if (!finder || finder != m_roomFinder)
        return;
    m_roomFinder->setDelegate(nullptr);
    // The menu keeps what it showed, "Loading..." or the earlier rooms, and the next check of the
    // header tries again.
    m_roomFinder.reset();
}

// Network banner

void MainWindowController::handleConnectivityChanged(const Notification& notification)
{
    bool ok = false;
    const std::uint64_t state = notification.userInfo()
                                    .value(QString::fromLatin1(kKivoConnectivityManagerNotificationKeyState))
                                    .toULongLong(&ok);
    // A state that is missing or not a number becomes 0, which handleConnectivityState() ignores.
    handleConnectivityState(ok ? state : 0);
}

// A banner is made only by state 1. States 2 and 3 change the text of one already there, so
// without an earlier loss of connection they show nothing. A run of 1, 2, 3 gives "No Internet
// Connection", then "Connecting..." with a 5 s timer, then "Connected" and the fade at once.
void MainWindowController::handleConnectivityState(std::uint64_t state)
{
    switch (state) {
    case 1:
        KLOG_INFO("connectivity: kKivoConnectivityManagerStateNoInternetConnection");
        stopNetworkBannerTimer();
        showNetworkAbnormalBannerWindowController();
        m_networkAbnormalBannerWindowController->bannerView()->setTextInfoString(
            applicationString("No Internet Connection"));
        break;
    case 2:
        KLOG_INFO("connectivity: kKivoConnectivityManagerStateConnecting");
        // An earlier countdown must not start the fade in the middle of the new one.
        stopNetworkBannerTimer();
        if (m_networkAbnormalBannerWindowController) {
            m_networkAbnormalBannerWindowController->bannerView()->setTextInfoString(
                applicationString("Connecting..."));
            QPointer<MainWindowController> self(this);
            m_bannerTimer = m_clock->singleShot(kConnectingBannerDuration, DispatchQueue::main(), [self] {
                if (self)
                    self->fadeOutNetworkAbnormalBanner();
            });
        }
        break;
    case 3:
        KLOG_INFO("connectivity: kKivoConnectivityManagerStateConnected");
        stopNetworkBannerTimer();
        if (m_networkAbnormalBannerWindowController) {
            m_networkAbnormalBannerWindowController->bannerView()->setTextInfoString(applicationString("Connected"));
            fadeOutNetworkAbnormalBanner();
        }
        break;
    default: break;
    }
}

void MainWindowController::showNetworkAbnormalBannerWindowController()
{
    if (!m_networkAbnormalBannerWindowController) {
        m_networkAbnormalBannerWindowController = std::make_unique<NetworkAbnormalBannerWindowController>(m_window);
        QWidget* banner = m_networkAbnormalBannerWindowController->window();
        banner->setAttribute(Qt::WA_TranslucentBackground);
        m_bannerOpacity = new QGraphicsOpacityEffect(banner);
        m_bannerOpacity->setOpacity(1.0);
        // The banner owns the effect from here on, so the effect is deleted with it.
        banner->setGraphicsEffect(m_bannerOpacity);
        m_networkAbnormalBannerWindowController->setIsFadingOut(false);
    }
    QWidget* banner = m_networkAbnormalBannerWindowController->window();
    // While the window is hidden the banner is prepared but not shown; windowDidUpdate() shows it
    // when the window appears.
    if (m_window->isVisible()) {
        resetNetworkAbnormalBannerWindowOrigin();
        banner->show();
        banner->raise();
    } else {
        banner->hide();
    }
}

void MainWindowController::resetNetworkAbnormalBannerWindowOrigin()
{
    if (!m_networkAbnormalBannerWindowController)
        return;
    // Centred on the window, its top edge at the top of the content area (under the toolbar).
    QWidget* banner = m_networkAbnormalBannerWindowController->window();
    // For a window 1000 wide and a banner 300 wide, x is (1000 - 300) / 2 = 350.
    const int x = (m_window->width() - banner->width()) / 2;
    const int y = m_window->centralWidget()->geometry().top();
    banner->move(x, y);
}

void MainWindowController::setBannerOpacity(double opacity)
{
    if (m_bannerOpacity)
        m_bannerOpacity->setOpacity(std::clamp(opacity, 0.0, 1.0));
}

void MainWindowController::fadeOutNetworkAbnormalBanner()
{
    // A second request during a fade is dropped; it would take a new start time and make the
    // banner jump back to nearly full opacity.
    if (!m_networkAbnormalBannerWindowController || m_networkAbnormalBannerWindowController->isFadingOut())
        return;
    m_networkAbnormalBannerWindowController->setIsFadingOut(true);
    stopNetworkBannerTimer();
    const Clock::TimePoint start = m_clock->now();
    QPointer<MainWindowController> self(this);
    m_fadeTimer = m_clock->repeating(kBannerFadeStep, DispatchQueue::main(), [self, start] {
        if (!self)
            return;
        // Progress comes from the time passed, not from counting steps, so late ticks do not
        // lengthen the fade. After 400 ms it is 0.4 and the opacity 0.6; a tick at 1040 ms gives
        // -0.04, which setBannerOpacity() clamps to 0, and the banner is removed.
        const auto elapsed = self->m_clock->now() - start;
        const double progress =
            std::chrono::duration<double>(elapsed) / std::chrono::duration<double>(kBannerFadeDuration);
        self->setBannerOpacity(1.0 - progress);
        if (progress >= 1.0)
            self->removeNetworkAbnormalBannerWindowController();
    });
}

void MainWindowController::removeNetworkAbnormalBannerWindowController()
{
    // The fade timer repeats until it is cancelled, so it is stopped even if the banner is already
    // gone.
    if (m_fadeTimer) {
        m_fadeTimer->cancel();
        m_fadeTimer.reset();
    }
    if (!m_networkAbnormalBannerWindowController)
        return;
    if (QWidget* banner = m_networkAbnormalBannerWindowController->window())
        banner->hide();
    m_networkAbnormalBannerWindowController.reset();
}

void MainWindowController::stopNetworkBannerTimer()
{
    if (m_bannerTimer) {
        m_bannerTimer->cancel();
        m_bannerTimer.reset();
    }
}

bool MainWindowController::hasNetworkBannerTimer() const
{
    return m_bannerTimer && m_bannerTimer->isValid();
}

// First-run tour

bool MainWindowController::isCoachMarkVisible() const
{
    if (!m_coachMarkWindowController || !m_coachMarkWindowController->window())
        return false;
    // A minimised window still counts as showing its tour, so that minimising does not look like
    // the end of it.
    return m_coachMarkWindowController->window()->isVisible() || (m_window && m_window->isMinimized());
}

void MainWindowController::showCoachMarkWindowController()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QString shownKey = QString::fromLatin1(kShowedCoachMarkTutorialKey);
    const std::shared_ptr<Profile> profile = Session::currentProfile();
    const std::shared_ptr<ProfileSettings> settings = profile ? profile->profileSettings() : nullptr;
    // The profile must want the tips, and the defaults must not record an earlier tour; without a
    // profile or its settings there is no tour.
    if (!settings || !settings->showGettingStartedTips() || defaults.boolForKey(shownKey))
        return;
    if (m_coachMarkWindowController)
        return;
    // Never over an onboarding banner.
    if (OnboardingTaskManager::sharedManager().isOnboardingTaskVisible() || !m_window->isVisible())
        return;
    // Any active call holds the tour back, whether or not it is in progress.
    if (Call::activeCall())
        return;

    m_coachMarkWindowController = new CoachMarkWindowController(m_window);
    QWidget* overlay = m_coachMarkWindowController->window();
    overlay->setGeometry(m_window->rect());
    overlay->show();
    overlay->raise();
    // The window keeps its size while the tour shows.
    m_savedMinimumSize = m_window->minimumSize();
    m_savedMaximumSize = m_window->maximumSize();
    // setFixedSize() overwrites both limits, which is why they are saved first, for
    // removeCoachMarkWindowController() to put back.
    m_window->setFixedSize(m_window->size());
    // Marked as shown when the tour opens, not when it is finished, so a tour cut short does not
    // come back.
    defaults.setBool(true, shownKey);
    defaults.synchronize();
}

void MainWindowController::removeCoachMarkWindowController()
{
    CoachMarkWindowController* tour = m_coachMarkWindowController.data();
    if (!tour)
        return;
    // The saved limits mean something only while there is a tour, which the check above makes sure
    // of.
    m_window->setMinimumSize(m_savedMinimumSize);
    m_window->setMaximumSize(m_savedMaximumSize);
    if (QWidget* overlay = tour->window())
        overlay->hide();
    // Cleared at once, so menu checks and isCoachMarkVisible() no longer see a tour that is only
    // waiting for its deletion.
    m_coachMarkWindowController = nullptr;
    // Done may be what asked: the tour goes once its click has been handled.
    tour->deleteLater();
}

// Window events

bool MainWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->searchField && event->type() == QEvent::FocusIn && !m_searchAutocompleteController
        && m_navigator) {
        SearchAutocompleteController::Host host;
        // Asked at each use, so a navigator set later is the one found. The captured this has no
        // guard; tearDown() destroys the controller that holds these callbacks.
        host.navigator = [this] { return m_navigator.get(); };
        host.showConversationWithProfiles = [this](const QList<std::shared_ptr<Profile>>& profiles) {
            showConversationWithProfiles(profiles);
        };
        m_searchAutocompleteController = std::make_unique<SearchAutocompleteController>(
            m_ui->searchField, std::move(host), UserDefaults::standardUserDefaults());
    }
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Resize: windowDidResize(); break;
        case QEvent::Show:
        case QEvent::WindowStateChange: windowDidUpdate(); break;
        default: break;
        }
    }
    // The events are only watched here; QObject's own filter returns false, so the window and the
    // field still get them.
    return QObject::eventFilter(watched, event);
}

void MainWindowController::windowDidResize()
{
    // The panes centre themselves again once the content area has its new size, too.
    if (m_homeScreenViewController)
        m_homeScreenViewController->centerHomeScreen();
    if (m_meetingOngoingViewController)
        m_meetingOngoingViewController->centerMeetingOngoingView();
    resetNetworkAbnormalBannerWindowOrigin();
    // The overlay is not part of the window's layout, so its size has to follow the window by
    // hand.
    if (m_coachMarkWindowController && m_coachMarkWindowController->window())
        m_coachMarkWindowController->window()->setGeometry(m_window->rect());
}

void MainWindowController::windowDidUpdate()
{
    if (!m_networkAbnormalBannerWindowController)
        return;
    resetNetworkAbnormalBannerWindowOrigin();
    QWidget* banner = m_networkAbnormalBannerWindowController->window();
    // isHidden() tells a banner that was explicitly hidden, as
    // showNetworkAbnormalBannerWindowController() does while the window is not visible, from one
    // that is already up.
    if (m_window->isVisible() && banner->isHidden()) {
        banner->show();
        banner->raise();
    }
}

} // namespace kivo
