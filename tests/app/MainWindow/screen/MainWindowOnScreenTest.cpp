// The signed-in main window on a real X server (run under xvfb-run): after a password sign-in
// against the fake REST service and push relay, the window is shown and the screen itself is read
// back. The picture must hold the window, its launchpad buttons, navigator and home pane at their
// automation identifiers, each painted where the widget says it is; the pictures for review show
// the sticky banner over the window's corner, the Room menu open on the rooms the service
// answers, and the quit confirmation as a sheet on the window, which the walk cancels. When
// KIVO_SCREENSHOTS_DIR is set, the screen is saved there as
// "main_window_signed_in.png" for review.

#include "app/Contacts/PeopleYouMayKnowWindowController.h"
#include "app/MainWindow/HomeScreenViewController.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/KivoMenuBar.h"
#include "app/Shell/WindowScreenshots.h"
#include "app/SignIn/LoginManager.h"
#include "app/UIKit/CustomBackground.h"
#include "app/UIKit/CustomStickyNotificationController.h"
#include "app/UIKit/KivoAlertPresenter.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/OsxDevice.h"
#include "common/Models/Account/Session.h"
#include "common/Models/People/Profile.h"
#include "common/Services/KivoConnectivityManager.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/UserDefaults.h"
#include "push/Juggernaut/Juggernaut.h"
#include "tests/app/Shell/RecordingHost.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/FakePushRelay.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace kivo::test {
namespace main_window_on_screen_test {

using namespace std::chrono_literals;

constexpr const char* kPassword = "correct horse";

// How many different colours the screen shows inside `area`.
int colourCount(const QImage& screen, const QRect& area)
{
    std::set<QRgb> colours;
    const QRect inside = area.intersected(screen.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            colours.insert(screen.pixel(x, y));
    return int(colours.size());
}

// Whether the screen shows `colour` (within a small tolerance for blending) anywhere in `area`.
bool showsColour(const QImage& screen, const QRect& area, const QColor& colour)
{
    const QRect inside = area.intersected(screen.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor seen = screen.pixelColor(x, y);
            if (std::abs(seen.red() - colour.red()) <= 8 && std::abs(seen.green() - colour.green()) <= 8
                && std::abs(seen.blue() - colour.blue()) <= 8)
                return true;
        }
    return false;
}

QRect onScreen(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

class MainWindowOnScreenTest : public SignInAccountTest {
protected:
    void SetUp() override
    {
        SignInAccountTest::SetUp();
        if (HasFatalFailure())
            return;
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("KivoSettingEnableAutomation"));
        KivoConnectivityManager::sharedInstance()->start();
        loginManager = std::make_shared<LoginManager>();
        // The queued alerts come up on screen, as the program's host has them.
        ErrorMessageCoodinator::sharedInstance().setPresenter(alertPresenter);
        // The room the pictures' roster and settings sheet load: two members, one an administrator.
        const QJsonArray members{QJsonObject{{"id", 101}, {"full_name", "Ada Park"}},
                                 QJsonObject{{"id", 102}, {"full_name", "Bo Lind"}}};
        const QJsonArray memberships{
            QJsonObject{{"id", 601101}, {"role", "admin"}, {"member_type", "Profile"}, {"member_id", 101}},
            QJsonObject{{"id", 601102}, {"role", "participant"}, {"member_type", "Profile"}, {"member_id", 102}}};
        ASSERT_TRUE(service().addRoute("GET", "/chat_rooms/601",
                                       Response::json(QJsonObject{{"id", 601},
                                                                  {"name", "Design"},
                                                                  {"lock_version", 1},
                                                                  {"subscribers", members},
                                                                  {"non_subscribers", QJsonArray{}},
                                                                  {"chat_room_memberships", memberships}})));
    }
    void TearDown() override
    {
        ErrorMessageCoodinator::sharedInstance().setPresenter(nullptr);
        main.reset();
        SignInAccountTest::TearDown();
    }
    void releaseClients() override
    {
        loginManager.reset();
        UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("KivoSettingEnableAutomation"));
    }

    // Signs in with the password, then shows the main window (with the menu bar `installMenuBar`
    // puts on it) at the screen's top left.
    void showSignedInMainWindow(const std::function<void(QMainWindow&)>& installMenuBar = {})
    {
        bool signedIn = false;
        QString failure;
        loginManager->loginWithEmail(
            account.email, QString::fromLatin1(kPassword), [&] { signedIn = true; },
            [&](const DravoModelError& error) { failure = error.errorMessage(); });
        ASSERT_TRUE(waitMovingRetryClock([&] { return signedIn || !failure.isEmpty(); }));
        ASSERT_TRUE(signedIn) << failure.toStdString();
        ASSERT_TRUE(waitUntil([] { return KivoConnectivityManager::sharedInstance()->state() == 3; }, 10s));

        // What the onboarding banner and the people-you-may-know sheet of the pictures ask for.
        ASSERT_TRUE(service().addRoute("GET", "/clients", Response::json(QJsonArray{})));
        ASSERT_TRUE(service().addRoute(
            "GET", "/contact_suggestions",
            Response::json(
                QJsonObject{{"suggestions", QJsonArray{QJsonObject{{"id", 201}, {"email", "alex.rivera@example.org"}}}},
                            {"others", QJsonArray{}}})));
        PeopleYouMayKnowWindowController::registerSheet();
        // What the add-contact sheet and the profile item's pictures need: the permission to add
        // contacts, the personal link, and the settings the presence menu reads.
        const std::shared_ptr<Profile> user = Session::currentProfile();
        ASSERT_NE(user, nullptr);
        QVariantMap permissions = user->permissions().value_or(QVariantMap());
        permissions.insert(QStringLiteral("contacts"), true);
        user->setPermissions(permissions);
        user->setBridgePasscode(account.bridgePasscode);
        user->setVanityName(account.vanityName);
        user->setVanityUrl(account.vanityUrlPrefix + account.vanityName);
        user->setDisplayVanityUrl(account.vanityUrlPrefix + account.vanityName);
        user->setDisplayVanityUrlPrefix(account.vanityUrlPrefix);
        ASSERT_TRUE(service().addRoute("GET", QStringLiteral("/profile_settings/%1").arg(account.profileId),
                                       Response::json(account.sessionJson())));

        main = std::make_unique<MainWindowController>(nullptr, installMenuBar);
        MainWindowController::setCurrentMainWindowController(main.get());
        QMainWindow* window = main->window();
        window->resize(1000, 640);
        window->move(8, 8);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    std::shared_ptr<LoginManager> loginManager;
    std::shared_ptr<KivoAlertPresenter> alertPresenter = std::make_shared<KivoAlertPresenter>();
    RecordingHost host;
    KivoAppDelegate delegate{host};
    std::unique_ptr<MainWindowController> main;
};

TEST_F(MainWindowOnScreenTest, TheSignedInMainWindowShowsItsWidgetsWhereTheyAre)
{
    // The menu bar as the program installs it; the Room menu's rooms come from the service.
    ASSERT_TRUE(service().addRoute("GET", "/chat_rooms",
                                   Response::json(QJsonArray{QJsonObject{{"id", 601}, {"name", "Design"}},
                                                             QJsonObject{{"id", 602}, {"name", "Release train"}}})));
    ASSERT_NO_FATAL_FAILURE(showSignedInMainWindow([this](QMainWindow& window) { installMenuBar(window, delegate); }));
    host.session = true;
    host.controller = main.get();
    QMainWindow* window = main->window();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The X server has the window's pixels once a grab of it matches what the window renders.
    QImage picture;
    ASSERT_TRUE(waitUntil(
        [&] {
            QCoreApplication::processEvents();
            picture = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
            const QRect home = onScreen(main->homeScreenViewController()->backgroundView());
            return showsColour(picture, home.adjusted(4, 4, -4, -4), Qt::white) && colourCount(picture, home) > 4;
        },
        10s));
    if (const QString folder = qEnvironmentVariable("KIVO_SCREENSHOTS_DIR"); !folder.isEmpty()) {
        QDir().mkpath(folder);
        picture.save(QDir(folder).filePath(QStringLiteral("main_window_signed_in.png")));
    }

    // The window itself: not one flat colour, and the profile item names the signed-in user.
    EXPECT_GT(colourCount(picture, onScreen(window)), 16);
    EXPECT_EQ(window->objectName(), "window_kivo_mainWindow");
    const auto* name = window->findChild<QLabel*>(QStringLiteral("fullNameLabel"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), account.fullName);
    EXPECT_GT(colourCount(picture, onScreen(name)), 2);

    for (const char* identifier :
         {"button_home_mainWindow", "button_message_mainWindow", "button_call_mainWindow", "button_rooms_mainWindow",
          "button_meetings_mainWindow", "button_addContact_mainWindow"}) {
        SCOPED_TRACE(identifier);
        const QWidget* button = window->findChild<QWidget*>(QString::fromLatin1(identifier));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        // Its glyph, where the button is: in the launchpad's blue, or faded while the button's action
        // cannot run in this program.
        EXPECT_EQ(showsColour(picture, onScreen(button), KivoColors::kivoLaunchpadBlueForegroundColor()),
                  button->isEnabled());
        EXPECT_GT(colourCount(picture, onScreen(button)), 2);
    }
    for (const char* identifier :
         {"button_joinMeeting_homeWindow", "button_startMeeting_homeWindow", "button_message_homeWindow"}) {
        SCOPED_TRACE(identifier);
        const QWidget* button = window->findChild<QWidget*>(QString::fromLatin1(identifier));
        ASSERT_NE(button, nullptr);
        // Its disc, in the task blue (darker while the pointer is over it), faded while its action
        // cannot run in this program.
        EXPECT_EQ(showsColour(picture, onScreen(button), KivoColors::blueHoverButtonColor())
                      || showsColour(picture, onScreen(button), KivoColors::kivoLaunchpadBlueForegroundColor()),
                  button->isEnabled());
        EXPECT_GT(colourCount(picture, onScreen(button)), 2);
    }
    const QWidget* navigator = window->findChild<QWidget*>(QStringLiteral("scrollArea_leftNav_mainWindow"));
    ASSERT_NE(navigator, nullptr);
    EXPECT_GE(navigator->width(), 200);
    EXPECT_LE(navigator->width(), 400);
    EXPECT_GT(colourCount(picture, onScreen(navigator)), 2); // its header text is drawn
    EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("splitGroup_mainWindow")), nullptr);

    // The pictures for review: the sticky banner is read back from the screen over the corner of
    // the main window, which then goes back where it was.
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WindowScreenshots pictures(folder.path());
    const QPoint before = window->pos();
    EXPECT_TRUE(pictures.saveMainWindow(*main));
    EXPECT_EQ(window->pos(), before);
    const QString bannerPath = folder.filePath(QStringLiteral("main_window_sticky_banner.png"));
    ASSERT_TRUE(pictures.savedPaths().contains(bannerPath));
    const QImage banner = QImage(bannerPath).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(banner.size(), window->frameGeometry().size());
    // The banner's corner of the picture, in the banner's colour, which the window's own corner
    // does not show.
    const QRect corner(banner.width() - 120, banner.height() - 40, 120, 40);
    EXPECT_TRUE(showsColour(banner, corner, CustomStickyNotificationController::backgroundColor()));
    EXPECT_FALSE(showsColour(picture, corner.translated(onScreen(window).topLeft()),
                             CustomStickyNotificationController::backgroundColor()));
    const QWidget* homeView = main->homeScreenViewController()->backgroundView();
    const QRect home(homeView->mapTo(window, QPoint(0, 0)), homeView->size());
    EXPECT_TRUE(showsColour(banner, home.adjusted(4, 4, -4, -4), Qt::white)) << "the main window under it";

    // The Room menu, open on the service's rooms, read back over the window: where its last room
    // was, the picture no longer shows what the window showed there.
    const QString roomMenuPath = folder.filePath(QStringLiteral("main_window_room_menu.png"));
    ASSERT_TRUE(pictures.savedPaths().contains(roomMenuPath));
    QMenu* rooms = MainWindowController::roomsMenu();
    ASSERT_NE(rooms, nullptr);
    const QList<QAction*> items = rooms->actions();
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items[items.size() - 2]->text(), "Design");
    EXPECT_EQ(items.last()->text(), "Release train");
    const QRect menuArea = rooms->geometry();
    const QRect area = window->frameGeometry().united(menuArea);
    const QImage roomMenu = QImage(roomMenuPath).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(roomMenu.size(), area.size());
    const QRect lastRoom = rooms->actionGeometry(items.last()).translated(menuArea.topLeft());
    ASSERT_TRUE(area.contains(lastRoom));
    EXPECT_NE(roomMenu.copy(lastRoom.translated(-area.topLeft())), picture.copy(lastRoom));
    EXPECT_GT(colourCount(roomMenu, lastRoom.translated(-area.topLeft())), 2) << "its title is drawn";
}

// The last picture of the walk: the delegate's quit action puts its confirmation on the window as a
// sheet, which is read back from the screen once it has slid out, then cancelled: the program goes
// on. Without a confirmation (the quit action of a signed-out user quits at once) the picture is
// missing and a line names it and says why.
TEST_F(MainWindowOnScreenTest, TheQuitConfirmationIsPicturedOnTheWindowThenCancelled)
{
    ASSERT_TRUE(service().addRoute("GET", "/chat_rooms",
                                   Response::json(QJsonArray{QJsonObject{{"id", 601}, {"name", "Design"}}})));
    ASSERT_NO_FATAL_FAILURE(showSignedInMainWindow([this](QMainWindow& window) { installMenuBar(window, delegate); }));
    QMainWindow* window = main->window();
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString quitPath = folder.filePath(QStringLiteral("main_window_quit.png"));

    host.window = window;
    host.controller = main.get();
    {
        WindowScreenshots pictures(folder.path());
        testing::internal::CaptureStderr();
        const bool ok = pictures.saveMainWindow(*main, &delegate);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        EXPECT_NE(said.find("picture main_window_quit did not come: the quit action showed no confirmation"),
                  std::string::npos)
            << said;
        EXPECT_FALSE(QFile::exists(quitPath));
        EXPECT_TRUE(pictures.savedPaths().contains(folder.filePath(QStringLiteral("main_window.png"))));
        EXPECT_EQ(host.steps, QStringList({"stopConnectivityManager", "terminate"}));
    }

    host.steps.clear();
    host.session = true;
    WindowScreenshots pictures(folder.path());
    EXPECT_TRUE(pictures.saveMainWindow(*main, &delegate));
    ASSERT_TRUE(pictures.savedPaths().contains(quitPath));
    // Cancelled: nothing quit, no confirmation or sheet left on the window.
    EXPECT_TRUE(host.steps.isEmpty()) << host.steps.join(", ").toStdString();
    EXPECT_EQ(delegate.shouldTerminateAlert(), nullptr);
    EXPECT_EQ(WindowSheets::attachedSheet(window), nullptr);

    // Against the picture of the window alone, the sheet is a block of changed pixels (columns and
    // rows with many of them; a caret's blink changes a few) centred across the window, its top in
    // the window's upper half.
    const QImage quit = QImage(quitPath).convertToFormat(QImage::Format_RGB32);
    const QImage alone =
        QImage(folder.filePath(QStringLiteral("main_window.png"))).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(quit.size(), window->frameGeometry().size());
    ASSERT_EQ(alone.size(), quit.size());
    std::vector<int> columns(quit.width()), rows(quit.height());
    for (int y = 0; y < quit.height(); ++y)
        for (int x = 0; x < quit.width(); ++x)
            if (quit.pixel(x, y) != alone.pixel(x, y)) {
                ++columns[x];
                ++rows[y];
            }
    const auto span = [](const std::vector<int>& counts) {
        const auto many = [](int count) { return count > 50; };
        const int first = int(std::find_if(counts.begin(), counts.end(), many) - counts.begin());
        const int last = int(counts.rend() - std::find_if(counts.rbegin(), counts.rend(), many)) - 1;
        return std::pair{first, last};
    };
    const auto [left, right] = span(columns);
    const auto [top, bottom] = span(rows);
    EXPECT_GE(right - left, 250) << left << ".." << right;
    EXPECT_NEAR(left + right, quit.width() - 1, 8) << left << ".." << right;
    EXPECT_GE(bottom - top, 80) << top << ".." << bottom;
    EXPECT_LT(top, quit.height() / 2);
}

} // namespace main_window_on_screen_test
} // namespace kivo::test
