/*
 * Checks two things that depend on process-wide state: the identifiers that UI automation finds
 * widgets by, and the lookup of texts and setting keys in the translation table. The identifier
 * tests switch one user default and look at the names the setters leave on buttons and an action.
 * The localization tests install a small translator, compare texts with and without an entry, and
 * remove it again. Since some setting keys pass through the same lookup, the last test reads the
 * translation files in the source folders and fails if one of them would change such a key.
 */
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/Localization.h"

#include "common/Utilities/DravoSettings.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace automation_and_localization_test {

using namespace kivo;

class AutomationIdentifierTest : public ::testing::Test {
protected:
    // The defaults are shared by the whole process, so the key is removed both before and after
    // each test; a value left behind would switch identifiers on elsewhere.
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
    // The text rows matter because "false" is a present, non-empty value: a check for mere
    // presence would take it as on.
    const Case cases[] = {
        {"absent", std::nullopt, false},
        {"off", QVariant(false), false},
        {"off as text, as a later run reads it", QVariant(QStringLiteral("false")), false},
        {"on", QVariant(true), true},
        {"on as text, as a later run reads it", QVariant(QStringLiteral("true")), true},
    };
    for (const Case& c : cases) {
        // Removing the key in the other branch keeps the rows independent of their order.
        if (c.setting)
            defaults().setObject(*c.setting, kEnableAutomationKey);
        else
            defaults().removeObjectForKey(kEnableAutomationKey);
        EXPECT_EQ(isAutomationEnabled(), c.identified) << c.name;

        // New objects for each row, because an identifier once set stays on its object and would
        // show up in a later row that expects none.
        QPushButton cancel, ok, close, signIn;
        QAction quit(nullptr);
        setCancelButtonAutomationIdentifier(&cancel);
        setOKButtonAutomationIdentifier(&ok);
        setCloseButtonAutomationIdentifier(&close);
        setAutomationIdentifier(&signIn, "button_signIn_signInScreen");
        setAutomationIdentifier(&quit, "sheet_quit_mainWindow");
        // A null object has to be accepted; there is nothing to compare afterwards, the call just
        // has to return.
        setAutomationIdentifier(nullptr, "button_ignored");

        const std::map<QObject*, QString> expected = {{&cancel, "button_cancel"},
                                                      {&ok, "button_OK"},
                                                      {&close, "button_close"},
                                                      {&signIn, "button_signIn_signInScreen"},
                                                      {&quit, "sheet_quit_mainWindow"}};
        for (const auto& [object, identifier] : expected) {
            EXPECT_EQ(object->objectName(), c.identified ? identifier : QString()) << c.name;
            // The action is not a widget and has no accessible name, so the cast gives null and
            // only its object name is checked.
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
    // This button already has an identifier. With the setting off the call must neither rename it
    // to "button_OK" nor clear it, which a setter remembering the earlier "on" would get wrong.
    setOKButtonAutomationIdentifier(&before);

    EXPECT_EQ(before.objectName(), "button_cancel"); // kept, not renamed once automation is off
    EXPECT_TRUE(after.objectName().isEmpty());
}

// A translation of the application's table that knows a few texts.
class KivoTableTranslator : public QTranslator {
public:
    explicit KivoTableTranslator(std::map<std::string, QString> entries) : m_entries(std::move(entries)) { }

    // A QTranslator with no file loaded reports itself empty, and installTranslator returns false
    // for an empty one, so the assertion in the test below would fail without this.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        // A null string means "no entry here": Qt then goes on to other translators and in the end
        // to the source text.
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

    // The second entry has a setting's key as its source text. It shows that a translation can
    // change the name a setting is stored under, here to "SuppressWhileSharing".
    KivoTableTranslator translator({{"Sign In", QString::fromUtf8("Anmelden")},
                                    {"kSuppressAllNotificationsWhileScreenSharing", "SuppressWhileSharing"}});
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    EXPECT_EQ(applicationString("Sign In"), QString::fromUtf8("Anmelden"));
    EXPECT_EQ(applicationString("Sign Out"), "Sign Out"); // missing from the translation: English
    EXPECT_EQ(commonString("Sign In"), "Sign In");        // the records' table is another context
    EXPECT_EQ(localizedUserDefaultsKey(kSuppressAllNotificationsWhileScreenSharingKey), "SuppressWhileSharing");
    EXPECT_EQ(localizedUserDefaultsKey(kConferenceRoomModePopingOutVideoKey), "ConferenceRoomModePopingOutVideo");
    // Removed before the last check, which shows that the English text comes back and that no
    // earlier translation is remembered.
    QCoreApplication::removeTranslator(&translator);

    EXPECT_EQ(applicationString("Sign In"), "Sign In");
}

// The user-defaults keys that pass through the strings table and that the translation source file
// `path` (Qt's .ts) gives an entry of the context "Kivo": a language with one would move the setting.
QStringList translatedUserDefaultsKeys(const QString& path)
{
    const QStringList keys = {kBeingConferenceRoomModeKey, kConferenceRoomModePopingOutVideoKey,
                              kSuppressAllNotificationsWhileScreenSharingKey};
    QFile file(path);
    // Returns a non-empty list, so a file that cannot be opened fails a caller expecting no keys
    // instead of passing as one without entries.
    if (!file.open(QIODevice::ReadOnly))
        return {"unreadable " + path};
    QStringList found;
    QXmlStreamReader xml(&file);
    // The last context name and source text seen. In a .ts file the name stands before its
    // messages and the source before its translation, so both are current when a translation is
    // reached.
    QString context;
    QString source;
    while (!xml.atEnd()) {
        // Also false at an end tag, so this only moves on; atEnd() is what ends the loop.
        if (!xml.readNextStartElement())
            continue;
        // In the translation branch the text is read last, because reading consumes the element.
        // An empty translation is not counted, since the lookup then falls back to the key itself.
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation") && context == QLatin1String("Kivo") && keys.contains(source)
                 && !xml.readElementText().isEmpty())
            found << source;
    }
    return found;
}

TEST(LocalizationTest, NoTranslationMovesASettingKey)
{
    // The check itself, on a translation that gives one of the keys an entry.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    QFile fixture(scratch.filePath("kivo_de.ts"));
    ASSERT_TRUE(fixture.open(QIODevice::WriteOnly));
    // "Sign In" is translated but is no setting key, so only "BeingConferenceRoomMode" may be
    // reported.
    fixture.write(R"(<?xml version="1.0" encoding="utf-8"?><TS version="2.1" language="de"><context><name>Kivo</name>
<message><source>Sign In</source><translation>Anmelden</translation></message>
<message><source>BeingConferenceRoomMode</source><translation>Konferenzraum</translation></message>
</context></TS>)");
    // Closing writes out the buffered text before the function opens the same file by its name.
    fixture.close();
    EXPECT_EQ(translatedUserDefaultsKeys(fixture.fileName()), QStringList{"BeingConferenceRoomMode"});

    // Every translation the program has, in the folders of its code.
    for (const char* folder : {"app", "common", "platform", "push", "media"}) {
        QDirIterator files(QStringLiteral(KIVO_SOURCE_DIR "/%1").arg(QLatin1String(folder)), {QStringLiteral("*.ts")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            EXPECT_TRUE(translatedUserDefaultsKeys(path).isEmpty()) << path.toStdString();
        }
    }
}

} // namespace automation_and_localization_test
