/*
 * Exercises typed settings kept in a text file: what the setters store, what the getters answer
 * and what reaches the file. Many tests fill a UserDefaults, check its answers, then have reopened
 * synchronize it, copy the file and open the copy, which shows what a later process would find.
 * Registered defaults stand behind stored values and stay with the instance, so the copy lacks
 * them. Other tests write the file by hand, read its raw text, move an instance to another file or
 * share one between threads.
 */
#include "platform/UserDefaults.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <limits>
#include <thread>
#include <vector>

namespace user_defaults_test {

using kivo::UserDefaults;

class UserDefaultsTest : public ::testing::Test {
protected:
    // Only builds a name and creates nothing, so a UserDefaults opened on a new name starts
    // without a file.
    QString path(const QString& name) const { return dir.filePath(name); }

    // Another process sees only the file: copy it under a new name (QSettings caches parsed
    // files by name within a process) and open the copy.
    std::unique_ptr<UserDefaults> reopened(UserDefaults& defaults)
    {
        // Setters may return before the file has changed, so without this the copy could miss the
        // latest values.
        EXPECT_TRUE(defaults.synchronize());
        // QFile::copy refuses to overwrite, so the counter gives each copy a name of its own,
        // starting with copy1.conf.
        const QString copy = path(QStringLiteral("copy%1.conf").arg(++copies));
        EXPECT_TRUE(QFile::copy(defaults.filePath(), copy));
        return std::make_unique<UserDefaults>(copy);
    }

    // A file that cannot be opened reads as empty, so a check that some text is absent means
    // something only once the file is known to exist.
    QByteArray fileText(const UserDefaults& defaults) const
    {
        QFile file(defaults.filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The folder is deleted with the fixture, after the test body's local UserDefaults objects
    // have gone.
    QTemporaryDir dir;
    int copies = 0;
};

TEST_F(UserDefaultsTest, TypedValuesReadBackInThisAndALaterProcess)
{
    UserDefaults defaults(path("defaults.conf"));
    // The length is given because the data starts with a zero byte, where a constructor without it
    // would stop and leave nothing.
    const QByteArray binary("\0\n\x01@\xff=;", 7);
    const QVariantMap nested{
        {"name", "mic"}, {"gain", 0.75}, {"ids", QVariantList{1, 2}}, {"inner", QVariantMap{{"on", true}}}};
    // Setters take the value first and the key second: this stores true under "yes".
    defaults.setBool(true, "yes");
    defaults.setBool(false, "no");
    defaults.setInteger(443, "api_host_port");
    defaults.setInteger(std::numeric_limits<qint64>::min(), "min");
    defaults.setDouble(-2.5, "ratio");
    defaults.setString("hello", "plain");
    // QSettings marks typed values in its files with a leading @, so text that has this form must
    // still come back as text.
    defaults.setString("@Variant(x)", "looks like markup");
    defaults.setString("a, \"b\"", "commas");
    defaults.setString("", "empty");
    defaults.setString(QString::fromUtf8("grüße ☎"), "unicode");
    defaults.setData(binary, "bytes");
    // The three lists cover the awkward cases: an empty one must differ from a missing key, one
    // with a single element from a plain string, and a comma inside an element must not split it.
    defaults.setStringArray({}, "list0");
    defaults.setStringArray({"only"}, "list1");
    defaults.setStringArray({"a", "b,c"}, "list2");
    defaults.setDictionary(nested, "device");

    // Run on the writing instance and on one that knows only the file, so a value or type lost in
    // writing shows in the second round.
    auto check = [&](const UserDefaults& d) {
        EXPECT_TRUE(d.boolForKey("yes"));
        EXPECT_FALSE(d.boolForKey("no"));
        EXPECT_TRUE(d.hasObjectForKey("no"));
        EXPECT_EQ(d.integerForKey("api_host_port"), 443);
        EXPECT_EQ(d.stringForKey("api_host_port"), "443");
        EXPECT_EQ(d.integerForKey("min"), std::numeric_limits<qint64>::min());
        EXPECT_EQ(d.doubleForKey("ratio"), -2.5);
        // The fraction is cut off towards zero: -2.5 gives -2, not -3.
        EXPECT_EQ(d.integerForKey("ratio"), -2);
        EXPECT_EQ(d.stringForKey("plain"), "hello");
        EXPECT_EQ(d.stringForKey("looks like markup"), "@Variant(x)");
        EXPECT_EQ(d.stringForKey("commas"), "a, \"b\"");
        EXPECT_TRUE(d.hasObjectForKey("empty"));
        EXPECT_EQ(d.stringForKey("empty"), "");
        EXPECT_EQ(d.stringForKey("unicode"), QString::fromUtf8("grüße ☎"));
        EXPECT_EQ(d.dataForKey("bytes"), binary);
        EXPECT_TRUE(d.hasObjectForKey("list0"));
        EXPECT_EQ(d.stringArrayForKey("list0"), QStringList());
        EXPECT_EQ(d.stringArrayForKey("list1"), QStringList{"only"});
        // A list with one element is still a list, so asking for a string gives the null one, not
        // "only".
        EXPECT_EQ(d.stringForKey("list1"), QString());
        EXPECT_EQ(d.stringArrayForKey("list2"), (QStringList{"a", "b,c"}));
        EXPECT_EQ(d.arrayForKey("list2"), (QVariantList{"a", "b,c"}));
        EXPECT_EQ(d.dictionaryForKey("device"), nested);
    };
    {
        SCOPED_TRACE("same process");
        check(defaults);
    }
    {
        SCOPED_TRACE("later process");
        check(*reopened(defaults));
    }
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerWhenNothingIsStoredAndAreNeverWritten)
{
    UserDefaults defaults(path("defaults.conf"));
    defaults.registerDefaults({{"api_host_port", 443}, {"api_host_secure", true}});
    // A second registration adds to the first: it changes api_host_secure, while api_host_port
    // keeps the 443 given above.
    defaults.registerDefaults({{"api_host_secure", false}, {"web_app_host", "web.example"}});

    EXPECT_EQ(defaults.integerForKey("api_host_port"), 443);
    EXPECT_FALSE(defaults.boolForKey("api_host_secure")) << "registering again replaces";
    EXPECT_TRUE(defaults.hasObjectForKey("web_app_host"));
    EXPECT_FALSE(defaults.hasObjectForKey("api_host"));
    EXPECT_FALSE(defaults.objectForKey("api_host").isValid());

    defaults.setInteger(8443, "api_host_port");
    EXPECT_EQ(defaults.integerForKey("api_host_port"), 8443);
    // Removal touches only the stored 8443, which uncovers the registered 443 behind it.
    defaults.removeObjectForKey("api_host_port");
    EXPECT_EQ(defaults.integerForKey("api_host_port"), 443) << "the default shows again";

    defaults.setString("stored", "stored_key");
    // Nothing is registered on the new instance, so its answers come from the file alone.
    auto later = reopened(defaults);
    EXPECT_FALSE(later->hasObjectForKey("api_host_port"));
    EXPECT_FALSE(later->hasObjectForKey("web_app_host"));
    EXPECT_EQ(later->stringForKey("stored_key"), "stored");
    EXPECT_FALSE(fileText(defaults).contains("web_app_host"));
}

TEST_F(UserDefaultsTest, ChangesReachTheFileWithoutSynchronize)
{
    UserDefaults defaults(path("defaults.conf"));
    defaults.setString("first", "written");
    // The write comes some time after the setter returns, hence the wait. Having seen the key in
    // the file here also gives the later check for its absence a meaning.
    EXPECT_TRUE(kivo::test::waitUntil([&] { return fileText(defaults).contains("written=first"); }));
    defaults.removeObjectForKey("written");
    EXPECT_TRUE(kivo::test::waitUntil([&] { return !fileText(defaults).contains("written="); }));
}

TEST_F(UserDefaultsTest, RemovingAndSettingNoValueDeleteTheKey)
{
    UserDefaults defaults(path("defaults.conf"));
    defaults.setString("x", "gone");
    defaults.setString("y", "cleared");
    defaults.setString("kept", "z");
    defaults.removeObjectForKey("gone");
    // An invalid QVariant counts as no value, so this acts as a removal and leaves no empty entry.
    defaults.setObject(QVariant(), "cleared");
    defaults.removeObjectForKey("never there");

    auto later = reopened(defaults);
    for (const UserDefaults* d : {&defaults, later.get()}) {
        EXPECT_FALSE(d->hasObjectForKey("gone"));
        EXPECT_FALSE(d->hasObjectForKey("cleared"));
        EXPECT_EQ(d->stringForKey("gone"), QString());
        EXPECT_EQ(d->stringForKey("z"), "kept");
    }
}

TEST_F(UserDefaultsTest, EveryKeyStaysOneKey)
{
    // Keys that a careless mapping to file names would merge: slashes that could be collapsed,
    // "a%2Fb" beside the "a/b" it would encode, the section name General, comment and separator
    // signs, outer spaces, and "a" beside "A".
    const QStringList keys{"api_host_port",
                           "deviceTokenOverride",
                           "a",
                           "a/b",
                           "a//b",
                           "/a",
                           "a/",
                           "a\\b",
                           "a%2Fb",
                           "%",
                           "%25",
                           "",
                           "General",
                           "%General",
                           "[General]",
                           "k=v",
                           "#c",
                           ";c",
                           " spaced ",
                           QString::fromUtf8("ключ"),
                           "A"};
    UserDefaults defaults(path("defaults.conf"));
    // Each key stores its own index, and all are written before any is read. If "a/b" (3) and
    // "a//b" (4) were one key, "a/b" would read 4.
    for (int i = 0; i < keys.size(); ++i)
        defaults.setInteger(i, keys[i]);

    auto later = reopened(defaults);
    for (int i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(defaults.integerForKey(keys[i]), i) << qPrintable(keys[i]);
        EXPECT_EQ(later->integerForKey(keys[i]), i) << qPrintable(keys[i]);
    }

    defaults.removeObjectForKey("a");
    // To QSettings a slash makes "a/b" a child of "a", and its remove takes children along; here
    // "a/b" must survive.
    EXPECT_EQ(defaults.integerForKey("a/b"), keys.indexOf("a/b")) << "removing a key removes no other";
    // Plain keys stay readable in the file, so they can be set by hand.
    EXPECT_TRUE(fileText(defaults).contains("\napi_host_port=0\n"));
}

TEST_F(UserDefaultsTest, ValuesWrittenByHandAreReadByTheTypedGetters)
{
    const QString file = path("hand.conf");
    {
        // The inner block closes the file, so the text is written out before UserDefaults reads
        // it.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("[General]\n"
                  "api_host=relay.example\n"
                  "api_host_port=8443\n"
                  "api_host_secure=false\n"
                  "on=YES\n"
                  "one=1\n"
                  "ratio= 0.5 \n"
                  "word=abc\n"
                  "list=a, b\n");
    }
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.stringForKey("api_host"), "relay.example");
    EXPECT_EQ(defaults.integerForKey("api_host_port"), 8443);
    EXPECT_FALSE(defaults.boolForKey("api_host_secure"));
    EXPECT_TRUE(defaults.hasObjectForKey("api_host_secure"));
    // The word is accepted in capitals, and "1" below counts as true as well.
    EXPECT_TRUE(defaults.boolForKey("on"));
    EXPECT_TRUE(defaults.boolForKey("one"));
    // The spaces around 0.5 in the file do not keep it from being read as a number.
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("ratio"), 0.5);
    // Values of another kind answer the empty value of the asked type.
    EXPECT_EQ(defaults.integerForKey("word"), 0);
    EXPECT_FALSE(defaults.boolForKey("word"));
    EXPECT_EQ(defaults.dataForKey("word"), QByteArray());
    EXPECT_EQ(defaults.stringArrayForKey("word"), QStringList());
    EXPECT_EQ(defaults.dictionaryForKey("word"), QVariantMap());
    // An unquoted comma makes the value a list, and a list has no string answer. The space after
    // the comma is not part of the second element.
    EXPECT_EQ(defaults.stringForKey("list"), QString());
    EXPECT_EQ(defaults.stringArrayForKey("list"), (QStringList{"a", "b"}));
}

TEST_F(UserDefaultsTest, AFileThatDoesNotReadCompletelyIsKeptAside)
{
    const QString file = path("broken.conf");
    // Mixes readable entries with a section header lacking its bracket, a line without an equals
    // sign, bytes that are not UTF-8 and a malformed typed value.
    const QByteArray original("[General\nx=1\nno equals sign\n\xff\xfe=@Variant(\\x1)\n[ok]\ny=2\n");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(original);
    }
    UserDefaults defaults(file);
    // Damage does not void the whole file: x is still read although the header above it is broken.
    EXPECT_EQ(defaults.integerForKey("x"), 1);
    defaults.setInteger(3, "z");
    EXPECT_TRUE(defaults.synchronize());

    // The suffix is added to the full name, giving broken.conf.unreadable. Comparing every byte
    // shows that saving z did not cost the user the lines that could not be read.
    QFile copy(file + ".unreadable");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), original);
    UserDefaults again(file);
    EXPECT_EQ(again.integerForKey("z"), 3);
}

TEST_F(UserDefaultsTest, FilePathFollowsTheConfigFolderAndCanBeMoved)
{
    {
        kivo::test::ScopedEnvironment config("XDG_CONFIG_HOME", path("config").toUtf8());
        EXPECT_EQ(UserDefaults::defaultFilePath(), path("config") + "/KivoTests/Kivo.conf");
    }
    // Compares two answers instead of a fixed path, because the real folder depends on the
    // machine.
    EXPECT_EQ(UserDefaults::standardUserDefaults().filePath(), UserDefaults::defaultFilePath());

    UserDefaults defaults(path("first.conf"));
    defaults.registerDefaults({{"registered", "r"}});
    defaults.setString("1", "written_first");
    // No synchronize comes first, so written_first may still be waiting, and the move itself must
    // see it into first.conf. Afterwards stored values come from the new file, while registered
    // defaults stay.
    defaults.setFilePath(path("second.conf"));
    EXPECT_EQ(defaults.filePath(), path("second.conf"));
    EXPECT_FALSE(defaults.hasObjectForKey("written_first"));
    EXPECT_EQ(defaults.stringForKey("registered"), "r");
    defaults.setString("2", "written_second");
    ASSERT_TRUE(defaults.synchronize());

    UserDefaults first(path("first.conf"));
    EXPECT_EQ(first.stringForKey("written_first"), "1") << "pending values reach the old file";
    EXPECT_FALSE(first.hasObjectForKey("written_second"));
}

TEST_F(UserDefaultsTest, ThreadsShareOneInstance)
{
    UserDefaults defaults(path("defaults.conf"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([&defaults, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread writes only keys with its own prefix, so it must read back exactly
                // what it just set. The remainder limits it to ten keys, each overwritten twenty
                // times.
                const QString key = QStringLiteral("t%1/k%2").arg(t).arg(i % 10);
                defaults.setInteger(i, key);
                EXPECT_EQ(defaults.integerForKey(key), i);
            }
        });
    }
    // All threads must end before the last read and before defaults is destroyed.
    for (auto& thread : threads)
        thread.join();
    // Key k9 is written for i = 9, 19 and so on up to 199, so the last write must be the one that
    // stays.
    EXPECT_EQ(defaults.integerForKey("t3/k9"), 199);
}

} // namespace user_defaults_test
