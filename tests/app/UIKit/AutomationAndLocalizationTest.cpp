#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/Localization.h"

#include "common/Utilities/DravoSettings.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace automation_and_localization_test {

using namespace kivo;

class AutomationIdentifierTest : public ::testing::Test {
protected:
    void SetUp() override { defaults().removeObjectForKey(kEnableAutomationKey); }
    void TearDown() override { defaults().removeObjectForKey(kEnableAutomationKey); }

    static UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }
};

TEST_F(AutomationIdentifierTest, IdentifiersAreSetOnlyWhileTheSettingIsOn)
{
    struct Case {
        const char* name;
        std::optional<QVariant> setting; // nothing: the key is absent
        bool identified;
    };
    const Case cases[] = {
        {"absent", std::nullopt, false},
        {"off", QVariant(false), false},
        {"off as text, as a later run reads it", QVariant(QStringLiteral("false")), false},
        {"on", QVariant(true), true},
        {"on as text, as a later run reads it", QVariant(QStringLiteral("true")), true},
    };
    for (const Case& c : cases) {
        if (c.setting)
            defaults().setObject(*c.setting, kEnableAutomationKey);
        else
            defaults().removeObjectForKey(kEnableAutomationKey);
        EXPECT_EQ(isAutomationEnabled(), c.identified) << c.name;

        QPushButton cancel, ok, close, signIn;
        QAction quit(nullptr);
        setCancelButtonAutomationIdentifier(&cancel);
        setOKButtonAutomationIdentifier(&ok);
        setCloseButtonAutomationIdentifier(&close);
        setAutomationIdentifier(&signIn, "button_signIn_signInScreen");
        setAutomationIdentifier(&quit, "sheet_quit_mainWindow");
        setAutomationIdentifier(nullptr, "button_ignored");

        const std::map<QObject*, QString> expected = {{&cancel, "button_cancel"},
                                                      {&ok, "button_OK"},
                                                      {&close, "button_close"},
                                                      {&signIn, "button_signIn_signInScreen"},
                                                      {&quit, "sheet_quit_mainWindow"}};
        for (const auto& [object, identifier] : expected) {
            EXPECT_EQ(object->objectName(), c.identified ? identifier : QString()) << c.name;
            if (auto* widget = qobject_cast<QWidget*>(object)) {
                EXPECT_EQ(widget->accessibleName(), c.identified ? identifier : QString()) << c.name;
            }
        }
    }
}

TEST_F(AutomationIdentifierTest, TheSettingIsReadAtEveryCall)
{
    QPushButton before, after;
    defaults().setBool(true, kEnableAutomationKey);
    setCancelButtonAutomationIdentifier(&before);
    defaults().setBool(false, kEnableAutomationKey);
    setCancelButtonAutomationIdentifier(&after);
    setOKButtonAutomationIdentifier(&before);

    EXPECT_EQ(before.objectName(), "button_cancel"); // kept, not renamed once automation is off
    EXPECT_TRUE(after.objectName().isEmpty());
}

// A translation of the application's table that knows a few texts.
class KivoTableTranslator : public QTranslator {
public:
    explicit KivoTableTranslator(std::map<std::string, QString> entries) : m_entries(std::move(entries)) { }

    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (std::string(context) != "Kivo")
            return QString();
        const auto entry = m_entries.find(sourceText);
        return entry == m_entries.end() ? QString() : entry->second;
    }

private:
    std::map<std::string, QString> m_entries;
};

TEST(LocalizationTest, TextsAreLookedUpByTheirEnglishAndFallBackToIt)
{
    EXPECT_EQ(applicationString("Join a Meeting"), "Join a Meeting");
    EXPECT_EQ(localizedUserDefaultsKey(kBeingConferenceRoomModeKey), "BeingConferenceRoomMode");

    KivoTableTranslator translator({{"Sign In", QString::fromUtf8("Anmelden")},
                                    {"kSuppressAllNotificationsWhileScreenSharing", "SuppressWhileSharing"}});
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    EXPECT_EQ(applicationString("Sign In"), QString::fromUtf8("Anmelden"));
    EXPECT_EQ(applicationString("Sign Out"), "Sign Out"); // missing from the translation: English
    EXPECT_EQ(commonString("Sign In"), "Sign In");        // the records' table is another context
    EXPECT_EQ(localizedUserDefaultsKey(kSuppressAllNotificationsWhileScreenSharingKey), "SuppressWhileSharing");
    EXPECT_EQ(localizedUserDefaultsKey(kConferenceRoomModePopingOutVideoKey), "ConferenceRoomModePopingOutVideo");
    QCoreApplication::removeTranslator(&translator);

    EXPECT_EQ(applicationString("Sign In"), "Sign In");
}

} // namespace automation_and_localization_test
