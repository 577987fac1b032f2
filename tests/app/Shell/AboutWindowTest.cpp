// The about box: the version, the device identifier by sign-in state and account feature, and the
// notices page from the data folder (empty without the file), one notices window at a time.

#include "app/Shell/AboutWindowController.h"

#include "common/Models/People/Profile.h"
#include "common/Services/AppLogger.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

namespace kivo::test {
namespace about_window_test {

// Opens the about box on a chosen profile and data folder and reads back its labels, fields and
// notices window. The box gets its profile through a function, so a test can hand it a null
// profile for the signed-out state, or one made by profileWith from a feature list and a token,
// where a null string means no identifier. The notices window has a shorter life than the box, so
// the second test follows it through a QPointer that turns null on deletion.
std::shared_ptr<Profile> profileWith(const QStringList& features, const QString& token)
{
    auto profile = std::make_shared<Profile>();
    profile->setFeatures(features);
    profile->setClientWhitelistToken(token);
    return profile;
}

TEST(AboutWindowTest, TheDeviceIdShowsOnlyForRestrictedAccountsWithAnId)
{
    struct Case {
        const char* name;
        std::shared_ptr<Profile> profile;
        bool shown;
    };
    const QString restricted = QStringLiteral("device_login_restriction_feature");
    const Case cases[] = {
        {"signed out", nullptr, false},
        {"feature and id", profileWith({restricted}, "DEV-1234-ABCD"), true},
        {"feature, no id", profileWith({restricted}, QString()), false},
        {"id without the feature", profileWith({}, "DEV-1234-ABCD"), false},
    };
    for (const Case& c : cases) {
        // The device identifier does not depend on the data folder, so a path without files will
        // do here.
        AboutWindowController about([&c] { return c.profile; }, QStringLiteral("/nonexistent"));
        about.refreshUI();
        EXPECT_EQ(about.versionTextField()->text(), AppLogger::applicationVersion()) << c.name;
        // The box is never shown in this test, so isVisible() would be false in every case;
        // isVisibleTo() tells whether the label would show along with the box.
        EXPECT_EQ(about.clientWhitelistTokenLabel()->isVisibleTo(&about), c.shown) << c.name;
        EXPECT_EQ(about.clientWhitelistTokenField()->isVisibleTo(&about), c.shown) << c.name;
        if (!c.shown)
            continue;
        EXPECT_EQ(about.clientWhitelistTokenLabel()->text(), "Device ID");
        EXPECT_EQ(about.clientWhitelistTokenField()->text(), "DEV-1234-ABCD");
        // Measured in the field's own font, so that the whole identifier fits without scrolling.
        const QFontMetrics metrics(about.clientWhitelistTokenField()->font());
        EXPECT_GE(about.clientWhitelistTokenField()->width(), metrics.horizontalAdvance("DEV-1234-ABCD"));
    }
}

TEST(AboutWindowTest, NoticesComeFromTheDataFolderInOneWindowAtATime)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        // The end of this block closes the file and so writes out its buffered text before the
        // about box reads it.
        QFile page(folder.path() + "/third_party_notices.html");
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        // The three escaped bytes are one dash in UTF-8. The page names no charset, so the text
        // check below fails if it is read in another encoding.
        page.write("<html><body><h1>Notices</h1><p>zlib \xe2\x80\x94 zlib License</p></body></html>");
    }
    AboutWindowController about([] { return nullptr; }, folder.path());
    about.show();
    QTest::mouseClick(about.thirdPartyNoticesButton(), Qt::LeftButton);
    QPointer<ThirdPartyNoticesWindowController> notices = about.thirdPartyNoticesWindowController();
    ASSERT_TRUE(notices);
    EXPECT_EQ(notices->windowTitle(), "Third Party Notices");
    EXPECT_TRUE(notices->webView()->toPlainText().contains(QString::fromUtf8("zlib \xe2\x80\x94 zlib License")));
    // Asks a second time while the window is open; the same window must come back.
    about.userClickedThirdPartyNotices();
    EXPECT_EQ(about.thirdPartyNoticesWindowController(), notices.data());

    // Closing the notices leaves the about box usable; the next click makes a fresh page.
    notices->close();
    // The window may still exist when close() returns, so its deletion is waited for.
    EXPECT_TRUE(waitUntil([&] { return notices.isNull(); }));
    EXPECT_TRUE(about.isVisible());
    about.userClickedThirdPartyNotices();
    ASSERT_TRUE(about.thirdPartyNoticesWindowController());

    // Closing the about box closes its notices and says so to its holder.
    bool closed = false;
    QObject::connect(&about, &AboutWindowController::closed, [&closed] { closed = true; });
    notices = about.thirdPartyNoticesWindowController();
    about.close();
    // Checked without a wait: the signal has to come from within close().
    EXPECT_TRUE(closed);
    EXPECT_TRUE(waitUntil([&] { return notices.isNull(); }));

    // Without the file the page is empty.
    AboutWindowController bare([] { return nullptr; }, folder.path() + "/missing");
    bare.userClickedThirdPartyNotices();
    ASSERT_TRUE(bare.thirdPartyNoticesWindowController());
    EXPECT_TRUE(bare.thirdPartyNoticesWindowController()->webView()->toPlainText().trimmed().isEmpty());
}

} // namespace about_window_test
} // namespace kivo::test
