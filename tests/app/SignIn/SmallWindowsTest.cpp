// The small windows of the account side: the proxy sign-in dialog storing its password in the
// secret store only, the mobile-app dialog against the fake REST service, and the presence images
// and texts of the profile decorator.

#include "app/SignIn/GetMobileWindowController.h"
#include "app/SignIn/ProfileDecorator.h"
#include "app/SignIn/ProxyWindowController.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/SystemProxy.h"
#include "platform/ProxySettingsSource.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "tests/app/SignIn/SignInTestSupport.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace kivo::test {
namespace small_windows_test {

// The password stored for `account` under the proxy service, or the status's name.
QString storedProxyPassword(const QString& account)
{
    // Stays empty until the store calls back, which tells an unanswered lookup apart from one that
    // answered with a failure.
    std::optional<SecretResult> found;
    SecretStore::standardStore()->findPassword(QString::fromLatin1(kKivoProxySettingsService), account,
                                               [&](const SecretResult& result) { found = result; });
    if (!waitUntil([&] { return found.has_value(); }))
        return QStringLiteral("(no answer)");
    // A failed lookup becomes a readable text, so a comparison with the expected password shows
    // why it failed.
    return found->ok() ? found->password : QStringLiteral("(not found)");
}

TEST(ProxyWindowTest, TheExplanationNamesTheHttpsProxyAndTheUserNameIsFilledIn)
{
    const auto entry = [](const char* host, std::optional<quint16> port, const char* user) {
        return SystemProxyEntry{true, QString::fromLatin1(host), port, QString::fromLatin1(user)};
    };
    SystemProxySettings httpsProxy;
    httpsProxy.https = entry("proxy.corp.example", 3128, "ana");
    SystemProxySettings httpOnly;
    httpOnly.http = entry("web.corp.example", 8080, "bo");
    // Host and port are joined with a colon, so proxy.corp.example and 3128 give
    // "proxy.corp.example:3128". With only the HTTP entry filled, host and port are both empty,
    // just the colon is left, and the user name "bo" is not taken over either.
    const struct {
        const char* name;
        SystemProxySettings settings;
        const char* proxy;
        const char* user;
    } cases[] = {
        {"https", httpsProxy, "proxy.corp.example:3128", "ana"},
        // Only the HTTPS entries are named, even when they are empty.
        {"http only", httpOnly, ":", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so the name and password typed in one cannot enable the
        // button in the next.
        ProxyWindowController window;
        window.showWindow(c.settings);
        EXPECT_EQ(window.explanationText()->text(),
                  QStringLiteral("Kivo detected that you are using a proxy to connect to the internet. Sign in to "
                                 "the proxy server %1 to use Kivo.")
                      .arg(c.proxy));
        EXPECT_EQ(window.username()->text(), c.user);
        EXPECT_FALSE(window.signInButton()->isEnabled());
        // In the first case this is the name already filled in; in the second it fills an empty
        // field. Either way a name alone must not enable the button.
        window.username()->setText("ana");
        EXPECT_FALSE(window.signInButton()->isEnabled()) << "the password is still missing";
        window.password()->setText("x");
        EXPECT_TRUE(window.signInButton()->isEnabled());
    }
}

TEST(ProxyWindowTest, SignInStoresThePasswordInTheSecretStoreOnlyAndReplacesIt)
{
    const QString password1 = QStringLiteral("proxy-Kestrel-3381");
    const QString password2 = QStringLiteral("proxy-Osprey-5520");
    // One window serves both sign-ins and the cancel step, because the check of the kept password
    // further down depends on the fields surviving a close.
    ProxyWindowController window;
    // Both rounds use the same account, so the second one shows that a new password takes the
    // place of the stored one instead of being refused or added beside it.
    for (const QString& password : {password1, password2}) {
        window.showWindow(SystemProxySettings{});
        window.username()->setText("ana.proxy");
        window.password()->setText(password);
        QTest::mouseClick(window.signInButton(), Qt::LeftButton);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(storedProxyPassword("ana.proxy"), password);
    }
    // The settings file never holds it.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The value comes first and the key second: "ProxyWindowTestMarker" is the key, which is also
    // what gets removed below. Without the marker, the two negative checks would pass just as well
    // on an empty or unrelated file.
    defaults.setString(QStringLiteral("present"), QStringLiteral("ProxyWindowTestMarker"));
    // Written out before the file is opened, since the checks below read the file itself and not
    // the defaults in memory.
    defaults.synchronize();
    QFile file(defaults.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << defaults.filePath().toStdString();
    const QByteArray contents = file.readAll();
    EXPECT_FALSE(contents.contains(password1.toUtf8()));
    EXPECT_FALSE(contents.contains(password2.toUtf8()));
    EXPECT_TRUE(contents.contains("ProxyWindowTestMarker")) << "the file read is the settings file";
    defaults.removeObjectForKey(QStringLiteral("ProxyWindowTestMarker"));
    // Cancel keeps what was typed for the next time and stores nothing.
    window.showWindow(SystemProxySettings{});
    // Showing the window again does not clear the field, which still holds the password of the
    // second sign-in.
    EXPECT_EQ(window.password()->text(), password2);
    window.password()->setText("typed-then-cancelled");
    QTest::mouseClick(window.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    // The lookup still gives the second password, so the text typed before Cancel never reached
    // the store.
    EXPECT_EQ(storedProxyPassword("ana.proxy"), password2);
}

// Adds nothing to its base; it only gives these tests a suite name of their own.
class MobileAppWindowTest : public AccountRecordTest { };

TEST_F(MobileAppWindowTest, SendingConfirmsTheNumberAndEveryFailureSaysInvalidNumber)
{
    // The success text repeats the number as typed. The field is emptied only after success; a
    // refused or unanswered request leaves the number there for another try.
    const struct {
        const char* name;
        Response answer;
        QString alert;
        QString fieldAfter;
    } cases[] = {
        {"sent", Response::json(QJsonObject{{"sms_message", QJsonObject{{"id", 3}}}}, 201),
         "Text Message Sent / A text message has been sent to your phone at +1 555 0100.", ""},
        {"refused", Response::json(QJsonObject{}, 422), "Error / Invalid phone number.", "+1 555 0100"},
        {"no answer", Response::dropped(), "Error / Invalid phone number.", "+1 555 0100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path gets a different answer in each case, and the first recorded request read
        // below has to belong to the current one.
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(service().addRoute("POST", "/sms_messages", c.answer));
        GetMobileWindowController window;
        window.show();
        EXPECT_FALSE(window.getKivoMobileButton()->isEnabled());
        QTest::keyClicks(window.phoneNumberTextField(), "+1 555 0100");
        // Stops here if the button is disabled, as the click would then do nothing and the wait
        // for the alert could only time out.
        ASSERT_TRUE(window.getKivoMobileButton()->isEnabled());
        QTest::mouseClick(window.getKivoMobileButton(), Qt::LeftButton);
        EXPECT_FALSE(window.getKivoMobileButton()->isEnabled()) << "while sending";

        // The attached sheet marks the end of sending in all three cases, so the field and the
        // button are looked at only after it appears.
        ASSERT_TRUE(waitMovingRetryClock([&] { return WindowSheets::attachedSheet(&window) != nullptr; }));
        EXPECT_EQ(shownAlertTexts(), QStringList{c.alert});
        EXPECT_EQ(window.phoneNumberTextField()->text(), c.fieldAfter);
        // After a success the field is empty and the button enabled, unlike in the new window
        // above, where an empty field goes with a disabled button.
        EXPECT_TRUE(window.getKivoMobileButton()->isEnabled()) << "set from the number before it was emptied";
        // A missing key gives an empty object here, so a body of another shape fails the
        // comparison below with an empty number.
        const QJsonObject body = service().requests().first().json.toObject().value("sms_message").toObject();
        EXPECT_EQ(body.value("to").toString(), "+1 555 0100");
        // Closed while the window still exists, and before the next case collects the alert texts
        // on show.
        dismissAlerts();
    }
}

TEST(ProfileDecoratorTest, PresenceImagesAndTooltips)
{
    // Statuses 0 and 1 share the offline image and text. Status 7 has neither, so both come back
    // empty.
    const struct {
        int status;
        const char* image;
        const char* toolTip;
    } cases[] = {
        {0, "presence_Offline", "Offline"},  {1, "presence_Offline", "Offline"},
        {2, "presence_Online", "Available"}, {3, "presence_Idle", "Idle"},
        {4, "presence_Busy", "Busy"},        {5, "presence_Mobile", "Mobile"},
        {6, "presence_Private", "Private"},  {7, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto profile = std::make_shared<Profile>();
        // Each profile gets its own id, 880000 to 880007 here and 880100 for the busy one below.
        profile->setModelId(880000 + c.status);
        profile->setPresenceStatus(c.status);
        const ProfileDecorator decorator(profile);
        EXPECT_EQ(decorator.statusImageName(), c.image);
        // The right side is true only for the empty name of status 7, so a null image is expected
        // there and a loaded one for the other seven.
        EXPECT_EQ(decorator.statusImage().isNull(), *c.image == '\0') << "each named image is shipped";
        EXPECT_EQ(decorator.statusImageToolTip(), c.toolTip);
    }

    // A busy person with a free-at time: the text follows " - ".
    auto busy = std::make_shared<Profile>();
    busy->setModelId(880100);
    busy->setPresenceStatus(4);
    busy->setFreeAt(QDateTime::currentDateTimeUtc().addSecs(3600));
    // With an empty display text the comparison below could no longer show that the free-at time
    // is added. The expected text is built from the profile because it depends on the current
    // time.
    ASSERT_FALSE(busy->freeBusyDisplay().isEmpty());
    EXPECT_EQ(ProfileDecorator(busy).statusImageToolTip(), "Busy - " + busy->freeBusyDisplay());
}

TEST(ProfileDecoratorTest, ThePasswordRecoveryPageIsOnTheWebApplication)
{
    const QString address = ProfileDecorator::passwordRecoveryURLString();
    EXPECT_EQ(address, DravoSettings::settings()->webAppBaseURL() + "/signin#password-reset-modal");
    // An empty base address would satisfy the comparison above, since both sides would be just the
    // path; this check rules that out.
    EXPECT_TRUE(address.startsWith("http"));
}

} // namespace small_windows_test
} // namespace kivo::test
