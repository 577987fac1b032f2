#include "app/MainWindow/MainWindowController.h"

#include "ui_MainWindow.h"

#include "app/MainWindow/CoachMarkWindowController.h"
#include "app/MainWindow/MeetingOngoingViewController.h"
#include "app/SignIn/NetworkAbnormalBannerWindowController.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/BannerView.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "common/Models/People/ProfileSettings.h"
#include "common/Services/KivoConnectivityManager.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace kivo {

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectingBannerDuration = 5s;
constexpr auto kBannerFadeDuration = 1s;
constexpr auto kBannerFadeStep = 40ms;
constexpr int kNavigatorInitialWidth = 260;
constexpr double kLaunchpadFontSize = 11;

MainWindowController* g_currentMainWindowController = nullptr;

// One launchpad button: its images, title, tool tip and automation identifier.
struct Launcher {
    HoverButton* button;
    const char* image;
    const char* title;
    const char* toolTip;
    const char* identifier;
};

} // namespace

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
    // The window's own tear-down sends events that must not reach a controller half gone.
    if (m_window)
        m_window->removeEventFilter(this);
    NotificationCenter& center = NotificationCenter::defaultCenter();
    for (const ObserverToken& token : m_observers)
        center.removeObserver(token);
    stopNetworkBannerTimer();
    if (m_fadeTimer)
        m_fadeTimer->cancel();
    m_networkAbnormalBannerWindowController.reset();
    delete m_coachMarkWindowController.data();
    if (m_homeScreenViewController)
        m_homeScreenViewController->setDelegate(nullptr);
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
    replaceContentView(m_homeScreenViewController.data());
    m_ui->contentLayout->activate();
    m_homeScreenViewController->centerHomeScreen();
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
}

void MainWindowController::removeMeetingOngoingViewController()
{
    MeetingOngoingViewController* pane = m_meetingOngoingViewController.data();
    if (pane && m_contentView == pane)
        dropContentView();
    m_meetingOngoingViewController = nullptr;
    delete pane;
    if (!m_contentView)
        showHomeScreenView();
}

void MainWindowController::saveCurrentTextConversationDraftMessage()
{
    // nothing to save until a chat view opens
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

// Sheets: each comes with the window that makes it.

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
        item->setData(room->modelId() ? QVariant(*room->modelId()) : QVariant());
        ++added;
    }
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
