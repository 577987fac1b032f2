// The sign-in window on a real X server: the sign-in view with the saved e-mail filled in and the
// keyboard focus in the password field, and the guest-join view. Each view is saved as a PNG file
// for review (in KIVO_SCREENSHOT_DIR) and checked for what it must show.

#include "app/SignIn/LoginManager.h"
#include "app/SignIn/SignInOrUpWindowController.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/UserDefaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTest>

namespace kivo::test {
namespace sign_in_window_on_screen_test {

// What the X server shows of `window`, saved as `name`.png.
QImage screenshot(QWidget& window, const QString& name)
{
    QCoreApplication::processEvents();
    const QRect frame = window.frameGeometry();
    const QImage image = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    QDir().mkpath(QStringLiteral(KIVO_SCREENSHOT_DIR));
    EXPECT_TRUE(image.save(QStringLiteral(KIVO_SCREENSHOT_DIR "/%1.png").arg(name)));
    return image;
}

// How many colours the part of `image` under `widget` shows: one means nothing is drawn there.
int coloursUnder(const QImage& image, QWidget& window, QWidget* widget)
{
    const QRect area(widget->mapTo(&window, QPoint(0, 0))
                         + (window.geometry().topLeft() - window.frameGeometry().topLeft()),
                     widget->size());
    QSet<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

class SignInWindowOnScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::standardUserDefaults().setObject(true, QStringLiteral("KivoSettingEnableAutomation"));
        DravoSettings::settings()->setEmail(QStringLiteral("mira@kivo.example"));
    }
    void TearDown() override
    {
        UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("KivoSettingEnableAutomation"));
    }

    std::shared_ptr<LoginManager> loginManager = std::make_shared<LoginManager>();
};

TEST_F(SignInWindowOnScreenTest, SignInViewWithTheSavedEmailAndTheFocusInThePasswordField)
{
    SignInOrUpWindowController window(loginManager, nullptr);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == window.passwordTextField(); }));
    EXPECT_EQ(window.windowTitle(), "Sign In to Kivo");
    EXPECT_EQ(window.emailTextField()->text(), "mira@kivo.example");

    const QImage image = screenshot(window, "sign-in-view");
    ASSERT_FALSE(image.isNull());
    auto* signIn = window.findChild<QPushButton*>("button_signIn_signInScreen");
    ASSERT_TRUE(signIn) << "found by its automation identifier";
    EXPECT_FALSE(signIn->isEnabled()) << "no password yet";
    EXPECT_GT(coloursUnder(image, window, signIn), 4) << "the button is drawn";
    EXPECT_GT(coloursUnder(image, window, window.emailTextField()), 4) << "the address is drawn";
}

TEST_F(SignInWindowOnScreenTest, GuestJoinView)
{
    SignInOrUpWindowController window(loginManager, nullptr);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::mouseClick(window.joinByPINSignInButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == window.meetingPINTextField(); }));
    QTest::keyClicks(window.meetingPINTextField(), "5550123");
    window.meetingNameTextField()->setText(QStringLiteral("Ana Ruiz"));
    EXPECT_EQ(window.windowTitle(), "Join Meeting");
    EXPECT_EQ(window.objectName(), "window_joinMeeting_signOutScreen");

    const QImage image = screenshot(window, "guest-join-view");
    ASSERT_FALSE(image.isNull());
    auto* join = window.findChild<QPushButton*>("button_join_joinMeetingScreen");
    ASSERT_TRUE(join);
    EXPECT_TRUE(join->isEnabled());
    EXPECT_GT(coloursUnder(image, window, join), 4);
    EXPECT_GT(coloursUnder(image, window, window.meetingNameTextField()), 4);
}

} // namespace sign_in_window_on_screen_test
} // namespace kivo::test
