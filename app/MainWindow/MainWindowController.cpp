#include "app/MainWindow/MainWindowController.h"

#include "ui_MainWindow.h"

#include "app/Contacts/OnboardingTaskManager.h"
#include "app/Contacts/SearchAutocompleteController.h"
#include "app/MainWindow/CoachMarkWindowController.h"
#include "app/MainWindow/MeetingOngoingViewController.h"
#include "app/SignIn/NetworkAbnormalBannerWindowController.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/BannerView.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/OsxDevice.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/Conversations/SearchResultsList.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/ContactSuggestion.h"
#include "common/Models/People/Profile.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Models/People/ProfileSettings.h"
#include "common/Services/KivoConnectivityManager.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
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

namespace kivo {

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectingBannerDuration = 5s;
constexpr auto kBannerFadeDuration = 1s;
constexpr auto kBannerFadeStep = 40ms;
constexpr int kNavigatorInitialWidth = 260;
constexpr double kLaunchpadFontSize = 11;

MainWindowController* g_currentMainWindowController = nullptr;
MainWindowController::NavigatorFactory g_navigatorFactory;
std::shared_ptr<ChatViewFactory> g_chatViewFactory;

// Gives `view` the keyboard focus of its window, when it can take it.
void makeFirstResponderIfPossible(QWidget* view)
{
    if (view && view->isEnabled() && view->focusPolicy() != Qt::NoFocus)
        view->setFocus(Qt::OtherFocusReason);
}

void clearUndoActions(QWidget* view)
{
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

MainWindowController::MainWindowController(std::shared_ptr<Clock> clock,
                                           const std::function<void(QMainWindow&)>& installMenuBar, QObject* parent)
    : QObject(parent), m_clock(clock ? std::move(clock) : Clock::system()), m_window(new QMainWindow),
      m_ui(std::make_unique<Ui::MainWindow>())
{
    m_ui->setupUi(m_window.data());
    if (installMenuBar)
        installMenuBar(*m_window);
    m_window->setWindowTitle(applicationString("Kivo"));
    m_window->installEventFilter(this);

    // Toolbar: the launchpad strip, then the profile item and the search field at the right.
    QToolBar* toolbar = m_ui->toolbar;
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar->addWidget(m_ui->customToolbarView);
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
    if (const std::shared_ptr<Profile> profile = Session::currentProfile()) {
        // A busy user is not prompted.
        if (ProfileManager::sharedInstance()->effectiveStatusForProfile(*profile) != kPresenceBusy)
            OnboardingTaskManager::sharedManager().checkForTasks();
        if (profile->hasFeature(QStringLiteral("alpha")))
            installDiagnosticsMenu();
    }
    if (g_navigatorFactory)
        setNavigator(g_navigatorFactory());
    m_chatViewFactory = g_chatViewFactory;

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
    if (m_navigator)
        m_navigator->setDelegate(nullptr);
    // The navigator's view takes the place of the pane's label, which stays, hidden, for a window
    // without a navigator. A navigator's view is its own: it leaves the pane before it goes.
    QScrollArea* pane = m_ui->navigatorScrollArea;
    QWidget* previous = pane->takeWidget();
    if (previous == m_ui->navigatorView) {
        previous->setParent(pane);
        previous->hide();
    } else if (previous) {
        previous->setParent(nullptr);
    }
    m_navigator = std::move(navigator);
    QWidget* view = m_navigator ? m_navigator->view() : nullptr;
    pane->setWidget(view ? view : m_ui->navigatorView);
    pane->widget()->show();
    if (m_navigator)
        m_navigator->setDelegate(this);
    m_ui->searchField->setEnabled(m_navigator != nullptr);
}

void MainWindowController::tearDown()
{
    if (m_tornDown)
        return;
    m_tornDown = true;
    // The window's own tear-down sends events that must not reach a controller half gone.
    if (m_window)
        m_window->removeEventFilter(this);
    m_ui->searchField->removeEventFilter(this);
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
    return m_ui->currentProfileToolbarView;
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

// The signed-in user's name stands in the profile item's place.
void MainWindowController::loadProfileToolbarItem()
{
    const std::shared_ptr<Profile> profile = Session::currentProfile();
    QLabel* name = m_ui->currentProfileNameLabel;
    name->setTextFormat(Qt::PlainText);
    name->setFont(KivoFonts::helveticaNeueMedium(13));
    QPalette palette = name->palette();
    palette.setColor(QPalette::WindowText, KivoColors::kivoControlForegroundTextColor());
    name->setPalette(palette);
    name->setText(profile ? profile->fullName() : QString());
    name->setContentsMargins(8, 0, 12, 0);
}

// Content area

void MainWindowController::dropContentView()
{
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
    if (!m_homeScreenViewController)
        m_homeScreenViewController = new HomeScreenViewController(this);
    if (m_navigator)
        m_navigator->deselectAnyTab();
    replaceContentView(m_homeScreenViewController.data());
    m_ui->contentLayout->activate();
    m_homeScreenViewController->centerHomeScreen();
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
    delete old;
    m_ui->contentLayout->activate();
    pane->centerMeetingOngoingView();
    saveCurrentTextConversationDraftMessage();
    dropChatView();
}

void MainWindowController::removeMeetingOngoingViewController()
{
    MeetingOngoingViewController* pane = m_meetingOngoingViewController.data();
    if (pane && m_contentView == pane) {
        dropContentView();
        if (m_navigator)
            m_navigator->deselectCallTab();
    }
    m_meetingOngoingViewController = nullptr;
    delete pane;
    if (!m_contentView)
        showHomeScreenView();
}

void MainWindowController::showMeetingsMenu()
{
    if (!m_meetingsMenu)
        return;
    QWidget* content = m_window->centralWidget();
    const int menuWidth = m_meetingsMenu->sizeHint().width();
    const int x = (content->width() - menuWidth) / 2 + 160;
    m_meetingsMenu->popup(content->mapToGlobal(QPoint(x, 0)));
}

// Conversations

void MainWindowController::saveCurrentTextConversationDraftMessage()
{
    if (m_chatView && m_navigator && m_navigator->activeConversationTabsContain(m_chatView->conversation()))
        m_chatView->saveEditingMessage();
}

void MainWindowController::dropChatView()
{
    std::unique_ptr<ChatView> chatView = std::move(m_chatView);
    if (!chatView)
        return;
    chatView->cleanUpDelegatesAndUnregisterNotification();
    if (m_contentView && m_contentView == chatView->view())
        dropContentView();
}

void MainWindowController::showChatView(std::unique_ptr<ChatView> next)
{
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
    saveCurrentTextConversationDraftMessage();
    if (!m_chatViewFactory)
        return;
    ChatViewFactory::Kind kind = ChatViewFactory::Kind::TextConversation;
    if (std::dynamic_pointer_cast<SearchResultsList>(conversation))
        kind = ChatViewFactory::Kind::SearchResults;
    else if (std::dynamic_pointer_cast<ChatRoom>(conversation))
        kind = ChatViewFactory::Kind::ChatRoom;
    std::unique_ptr<ChatView> next = m_chatViewFactory->makeChatView(kind, conversation);
    if (!next)
        return;
    if (m_chatView)
        m_chatView->removeRoomRoster();
    showChatView(std::move(next));
    m_chatView->reloadDataAndScrollToBottom();
    QWidget* entry = m_chatView->messageTextView();
    makeFirstResponderIfPossible(entry);
    clearUndoActions(entry);
}

void MainWindowController::navigatorDidCreateNewConversation(
    ConversationNavigator&, const std::shared_ptr<AbstractTextConversation>& conversation)
{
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
    return actions.contains(action);
}

bool MainWindowController::validateMenuItem(const QString& action, int tag)
{
    if (m_coachMarkWindowController && m_coachMarkWindowController->window()
        && m_coachMarkWindowController->window()->isVisible())
        return false;
    if (tag == kRecentRoomsHeaderTag) {
        loadRecentRooms();
        return false;
    }
    if (tag == kRecentRoomsLoadingTag)
        return false;
    if (m_navigator && m_navigator->validateMenuItem(action, tag))
        return true;
    if (action == QLatin1String("createChatRoom") || action == QLatin1String("openChatRoom")
        || action == QLatin1String("openRecentRoom"))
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
    const auto room = sender ? std::dynamic_pointer_cast<ChatRoom>(sender->data().value<ModelPtr>()) : nullptr;
    if (room && m_navigator)
        m_navigator->showConversation(room);
}

void MainWindowController::createChatRoom()
{
    showRoomsWindow();
}

void MainWindowController::openChatRoom()
{
    showRoomsWindow();
}

void MainWindowController::closeActiveConversationOrWindow()
{
    // A window with a sheet on it is not the key window: its sheet is.
    QWidget* key = QApplication::activeWindow();
    if (key && WindowSheets::attachedSheet(key))
        key = WindowSheets::attachedSheet(key);
    const std::shared_ptr<AbstractTextConversation> active = m_navigator ? m_navigator->activeConversation() : nullptr;
    if (active && !m_navigator->isConversationInFavorites(active) && key == m_window) {
        m_navigator->closeActiveConversation();
        return;
    }
    if (!key || WindowSheets::isSheet(key) || !hasCloseButton(key))
        return;
    QPointer<QWidget> window(key);
    QTimer::singleShot(0, this, [window] {
        if (window)
            window->close();
    });
}

// Idle observation

void MainWindowController::observeUserIdleStatus(const std::shared_ptr<Device>& device)
{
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

// Sheets: each comes with the window that makes it.

namespace {

std::map<MainWindowController::SheetKind, MainWindowController::SheetFactory>& sheetFactories()
{
    static std::map<MainWindowController::SheetKind, MainWindowController::SheetFactory> factories;
    return factories;
}

} // namespace

void MainWindowController::installDiagnosticsMenu()
{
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
    sheetFactories()[kind] = std::move(factory);
}

void MainWindowController::showPeopleYouMayKnowWindowControllerWithContactSuggestion(
    const std::shared_ptr<ContactSuggestion>& suggestion)
{
    if (!suggestion || suggestion->suggestedProfiles().isEmpty()) {
        showNoContactSuggestionAlert();
        return;
    }
    const auto factory = sheetFactories().find(SheetKind::PeopleYouMayKnow);
    if (factory == sheetFactories().end() || !factory->second) {
        KLOG_INFO("the people-you-may-know sheet is not part of this program");
        return;
    }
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

void MainWindowController::showCallWindow(QObject*)
{
    KLOG_INFO("the call sheet is not part of this program yet");
}

void MainWindowController::showMessageWindow(QObject*)
{
    KLOG_INFO("the message sheet is not part of this program yet");
}

void MainWindowController::showRoomsWindow(QObject*)
{
    KLOG_INFO("the chat-room sheet is not part of this program yet");
}

void MainWindowController::showInviteWindow(QObject*)
{
    KLOG_INFO("the add-contact sheet is not part of this program yet");
}

void MainWindowController::showJoinMeetingWindow(QObject*)
{
    KLOG_INFO("the join-meeting sheet is not part of this program yet");
}

void MainWindowController::showMeetingWindow(QObject*)
{
    KLOG_INFO("the instant-meeting sheet is not part of this program yet");
}

void MainWindowController::showScheduleWindow(QObject*)
{
    KLOG_INFO("the scheduling sheet is not part of this program yet");
}

// Room menu

QMenu* MainWindowController::roomsMenu()
{
    MainWindowController* current = currentMainWindowController();
    return current ? current->windowRoomsMenu() : nullptr;
}

QMenu* MainWindowController::windowRoomsMenu() const
{
    auto* bar = m_window ? qobject_cast<QMenuBar*>(m_window->menuWidget()) : nullptr;
    if (!bar)
        return nullptr;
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
    loading->setProperty("tag", kRecentRoomsLoadingTag);
    loading->setProperty("indentationLevel", 1);
    loading->setEnabled(false);
}

void MainWindowController::updateRecentRoomsMenuItemsWithRooms(const std::vector<std::shared_ptr<ChatRoom>>& rooms)
{
    QMenu* menu = windowRoomsMenu();
    if (!menu)
        return;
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
    if (header < 0)
        return;
    int added = 0;
    for (const std::shared_ptr<ChatRoom>& room : rooms) {
        if (!room)
            continue;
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
    if (m_roomFinder || m_tornDown || !Session::currentSession())
        return;
    if (!m_roomFinderDelegate)
        m_roomFinderDelegate = std::make_shared<RoomFinderDelegate>(this);
    m_roomFinder = std::make_shared<ChatRoom>();
    m_roomFinder->setDelegate(m_roomFinderDelegate);
    m_roomFinder->find();
}

void MainWindowController::roomFinderDidLoad(const std::shared_ptr<ChatRoom>& finder, const ModelList& objects)
{
    if (!finder || finder != m_roomFinder)
        return;
    std::vector<std::shared_ptr<ChatRoom>> rooms;
    for (const ModelPtr& object : objects)
        if (auto room = std::dynamic_pointer_cast<ChatRoom>(object))
            rooms.push_back(std::move(room));
    updateRecentRoomsMenuItemsWithRooms(rooms);
    m_roomFinder->setDelegate(nullptr);
    m_roomFinder.reset();
}

void MainWindowController::roomFinderDidFail(const std::shared_ptr<ChatRoom>& finder)
{
    if (!finder || finder != m_roomFinder)
        return;
    m_roomFinder->setDelegate(nullptr);
    m_roomFinder.reset();
}

// Network banner

void MainWindowController::handleConnectivityChanged(const Notification& notification)
{
    bool ok = false;
    const std::uint64_t state = notification.userInfo()
                                    .value(QString::fromLatin1(kKivoConnectivityManagerNotificationKeyState))
                                    .toULongLong(&ok);
    handleConnectivityState(ok ? state : 0);
}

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
        banner->setGraphicsEffect(m_bannerOpacity);
        m_networkAbnormalBannerWindowController->setIsFadingOut(false);
    }
    QWidget* banner = m_networkAbnormalBannerWindowController->window();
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
    if (!m_networkAbnormalBannerWindowController || m_networkAbnormalBannerWindowController->isFadingOut())
        return;
    m_networkAbnormalBannerWindowController->setIsFadingOut(true);
    stopNetworkBannerTimer();
    const Clock::TimePoint start = m_clock->now();
    QPointer<MainWindowController> self(this);
    m_fadeTimer = m_clock->repeating(kBannerFadeStep, DispatchQueue::main(), [self, start] {
        if (!self)
            return;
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
    return m_coachMarkWindowController->window()->isVisible() || (m_window && m_window->isMinimized());
}

void MainWindowController::showCoachMarkWindowController()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QString shownKey = QString::fromLatin1(kShowedCoachMarkTutorialKey);
    const std::shared_ptr<Profile> profile = Session::currentProfile();
    const std::shared_ptr<ProfileSettings> settings = profile ? profile->profileSettings() : nullptr;
    if (!settings || !settings->showGettingStartedTips() || defaults.boolForKey(shownKey))
        return;
    if (m_coachMarkWindowController)
        return;
    if (!m_window->isVisible())
        return;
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
    m_window->setFixedSize(m_window->size());
    defaults.setBool(true, shownKey);
    defaults.synchronize();
}

void MainWindowController::removeCoachMarkWindowController()
{
    CoachMarkWindowController* tour = m_coachMarkWindowController.data();
    if (!tour)
        return;
    m_window->setMinimumSize(m_savedMinimumSize);
    m_window->setMaximumSize(m_savedMaximumSize);
    if (QWidget* overlay = tour->window())
        overlay->hide();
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
    if (m_coachMarkWindowController && m_coachMarkWindowController->window())
        m_coachMarkWindowController->window()->setGeometry(m_window->rect());
}

void MainWindowController::windowDidUpdate()
{
    if (!m_networkAbnormalBannerWindowController)
        return;
    resetNetworkAbnormalBannerWindowOrigin();
    QWidget* banner = m_networkAbnormalBannerWindowController->window();
    if (m_window->isVisible() && banner->isHidden()) {
        banner->show();
        banner->raise();
    }
}

} // namespace kivo
