// One running client per user: the local socket that a later start hands its URL to, the program
// doing so and exiting 0, the folder of the socket (private and the user's own, or nothing is
// forwarded; a folder in the temporary folder that is not is passed over), the launcher entry that
// names the program the "kivo" URL handler, and the sound-service restart run through a process
// runner.

#include "app/Shell/SingleInstance.h"
#include "app/Shell/DesktopEntry.h"
#include "app/Shell/PrivilegedHelper.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace kivo::test {
namespace single_instance_test {

TEST(SingleInstanceTest, ALaterInstanceHandsItsUrlToTheRunningOne)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    SingleInstance running(scratch.filePath("kivo"));
    EXPECT_FALSE(running.forwardToRunningInstance("kivo://meeting?pin=1", 500)) << "nobody runs yet";
    ASSERT_TRUE(running.listen());
    struct stat folder { };
    ASSERT_EQ(::stat(QFile::encodeName(scratch.filePath("kivo")).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    QSignalSpy received(&running, &SingleInstance::messageReceived);

    // A second one cannot take over the socket.
    SingleInstance second(scratch.filePath("kivo"));
    EXPECT_FALSE(second.listen());

    // The URL arrives as sent; an embedded line break cannot split it into two messages.
    QString forwarded;
    bool accepted = false;
    QThread* thread = QThread::create(
        [&] { accepted = second.forwardToRunningInstance("kivo://meeting?pin=5550123\nkivo://sso_session?x=1"); });
    thread->start();
    ASSERT_TRUE(waitUntil([&] { return thread->isFinished(); }));
    delete thread;
    EXPECT_TRUE(accepted);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).toString(), "kivo://meeting?pin=5550123%0Akivo://sso_session?x=1");
}

TEST(SingleInstanceTest, AProgramRestartedIntoAnUpdateWaitsForTheRunningOneToEnd)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    SingleInstance next(scratch.filePath("kivo"));
    EXPECT_TRUE(next.waitForRunningInstanceToEnd(5000)) << "nobody runs";
    auto running = std::make_unique<SingleInstance>(scratch.filePath("kivo"));
    ASSERT_TRUE(running->listen());
    EXPECT_FALSE(next.waitForRunningInstanceToEnd(300)) << "the running one still answers";
    running.reset();
    EXPECT_TRUE(next.waitForRunningInstanceToEnd(5000));
    EXPECT_TRUE(next.listen());
}

TEST(SingleInstanceTest, AnOverLongMessageIsDropped)
{
    QTemporaryDir scratch;
    SingleInstance running(scratch.filePath("kivo"));
    ASSERT_TRUE(running.listen());
    QSignalSpy received(&running, &SingleInstance::messageReceived);
    LogCapture log;
    QLocalSocket socket;
    socket.connectToServer(running.socketPath());
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }));
    socket.write(QByteArray(SingleInstance::maximumMessageBytes + 10, 'a') + '\n');
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(received.size(), 0);
    EXPECT_EQ(log.count(log::Level::Warning, "dropped an over-long message"), 1);
}

TEST(SingleInstanceTest, TheProgramStartedAgainForwardsItsUrlAndExitsZero)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    SingleInstance running(runtime.filePath("kivo"));
    ASSERT_TRUE(running.listen());
    QSignalSpy received(&running, &SingleInstance::messageReceived);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KIVO_PROGRAM), {"kivo://meeting?pin=5550123"});
    ASSERT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; }, std::chrono::seconds(60)))
        << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).toString(), "kivo://meeting?pin=5550123");
}

// Hands `url` on from another thread, as a second program would, while this one's loop runs.
bool forwardFromAnotherThread(const QString& folder, const QString& url)
{
    bool accepted = false;
    QThread* thread = QThread::create([&] { accepted = SingleInstance(folder).forwardToRunningInstance(url, 2000); });
    thread->start();
    const bool ended = waitUntil([&] { return thread->isFinished(); });
    thread->wait();
    delete thread;
    return ended && accepted;
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Another local user: nobody.
constexpr uid_t kOtherUser = 65534;

TEST(SingleInstanceTest, NothingIsForwardedToASocketThatIsNotPrivateToTheUser)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "making files of another user needs root";
    QTemporaryDir scratch;
    const QString folder = scratch.filePath("kivo");
    SingleInstance running(folder);
    ASSERT_TRUE(running.listen());
    QSignalSpy received(&running, &SingleInstance::messageReceived);
    const QByteArray socket = native(running.socketPath());
    const struct {
        const char* name;
        std::function<int()> open;
        std::function<int()> close;
    } cases[] = {
        {"the folder open to others", [&] { return ::chmod(native(folder).constData(), 0755); },
         [&] { return ::chmod(native(folder).constData(), 0700); }},
        {"the folder another user's", [&] { return ::chown(native(folder).constData(), kOtherUser, kOtherUser); },
         [&] { return ::chown(native(folder).constData(), ::getuid(), ::getgid()); }},
        {"the socket another user's", [&] { return ::lchown(socket.constData(), kOtherUser, kOtherUser); },
         [&] { return ::lchown(socket.constData(), ::getuid(), ::getgid()); }},
    };
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.open(), 0);
        EXPECT_FALSE(forwardFromAnotherThread(folder, "kivo://sso_session?code=secret-code"));
        ASSERT_EQ(c.close(), 0);
    }
    // Private again: the next one arrives, and it is the only one that did.
    EXPECT_TRUE(forwardFromAnotherThread(folder, "kivo://meeting?pin=5550123"));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).toString(), "kivo://meeting?pin=5550123");
    EXPECT_EQ(log.count(log::Level::Warning, "the instance socket is not private to this user; nothing forwarded"), 3);
    EXPECT_EQ(log.count("secret-code"), 0);
}

TEST(SingleInstanceTest, WithoutARuntimeFolderOnlyAPrivateFolderOfTheUsersOwnIsUsed)
{
    QTemporaryDir scratch;
    const QString temporary = scratch.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(temporary));
    ASSERT_TRUE(QDir().mkpath(scratch.filePath("elsewhere")));
    ASSERT_EQ(::chmod(native(scratch.filePath("elsewhere")).constData(), 0700), 0);
    const ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", nullptr);
    const ScopedEnvironment temporaryFolder("TMPDIR", temporary.toStdString());
    const ScopedEnvironment cache("XDG_CACHE_HOME", scratch.filePath("cache").toStdString());
    const QString shared = temporary + QStringLiteral("/kivo-%1").arg(::getuid());
    const QString fallback = SingleInstance::fallbackFolder();
    EXPECT_TRUE(fallback.startsWith(scratch.filePath("cache") + "/")) << fallback.toStdString();
    const auto folderWithMode = [&](mode_t mode) {
        return ::mkdir(native(shared).constData(), 0700) == 0 && ::chmod(native(shared).constData(), mode) == 0;
    };
    const struct {
        const char* name;
        std::function<bool()> make;
        bool usable;
        bool needsRoot;
    } cases[] = {
        {"nothing there yet", [] { return true; }, true, false},
        {"a private folder of the user's", [&] { return folderWithMode(0700); }, true, false},
        {"a folder others may enter", [&] { return folderWithMode(0755); }, false, false},
        {"another user's private folder",
         [&] { return folderWithMode(0700) && ::chown(native(shared).constData(), kOtherUser, kOtherUser) == 0; },
         false, true},
        {"a link to a private folder", [&] { return QFile::link(scratch.filePath("elsewhere"), shared); }, false,
         false},
        {"a plain file",
         [&] {
             QFile file(shared);
             return file.open(QIODevice::WriteOnly);
         },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::getuid() != 0)
            continue;
        ::unlink(native(shared).constData());
        QDir(shared).removeRecursively();
        ASSERT_TRUE(c.make());
        EXPECT_EQ(SingleInstance::defaultFolder(), c.usable ? shared : fallback);
        SingleInstance running;
        ASSERT_TRUE(running.listen());
        EXPECT_EQ(running.folder(), c.usable ? shared : fallback);
        EXPECT_TRUE(SingleInstance::isPrivateFolder(running.folder()));
    }

    // A folder made there by someone else between the choice and the listening: the fallback.
    ::unlink(native(shared).constData());
    QDir(shared).removeRecursively();
    SingleInstance late;
    EXPECT_EQ(late.folder(), shared);
    ASSERT_TRUE(folderWithMode(0777));
    ASSERT_TRUE(late.listen());
    EXPECT_EQ(late.folder(), fallback);
    // A folder given by name is used as it is, or not at all.
    SingleInstance given(shared);
    EXPECT_FALSE(given.listen());
    EXPECT_EQ(given.folder(), shared);
}

TEST(SingleInstanceTest, WithoutARuntimeFolderTheProgramPassesOverAFolderItDoesNotOwn)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString temporary = scratch.filePath("tmp");
    const QString shared = temporary + QStringLiteral("/kivo-%1").arg(::getuid());
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(native(shared).constData(), 0777), 0);
    // Whoever made the folder listens there.
    QLocalServer thief;
    ASSERT_TRUE(thief.listen(shared + "/instance"));
    QSignalSpy stolen(&thief, &QLocalServer::newConnection);

    QString fallback;
    {
        const ScopedEnvironment cache("XDG_CACHE_HOME", scratch.filePath("cache").toStdString());
        fallback = SingleInstance::fallbackFolder();
    }
    SingleInstance running(fallback);
    ASSERT_TRUE(running.listen());
    QSignalSpy received(&running, &SingleInstance::messageReceived);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XDG_RUNTIME_DIR");
    environment.insert("TMPDIR", temporary);
    environment.insert("XDG_CACHE_HOME", scratch.filePath("cache"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KIVO_PROGRAM), {"kivo://sso_session?code=secret-code"});
    ASSERT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; }, std::chrono::seconds(60)))
        << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).toString(), "kivo://sso_session?code=secret-code");
    EXPECT_EQ(stolen.size(), 0);
}

TEST(DesktopEntryTest, TheEntryDeclaresTheSchemeAndQuotesTheProgram)
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath("applications/kivo.desktop");
    ASSERT_TRUE(installDesktopEntry("/opt/my apps/kivo$1 \"x\" 100%", path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("\nMimeType=x-scheme-handler/kivo;\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/my apps/kivo\\\\$1 \\\\\"x\\\\\" 100%%\" %u\n")) << text.toStdString();
    EXPECT_FALSE(installDesktopEntry("/opt/kivo\nExec=evil", path));
}

TEST(DesktopEntryTest, TheEntryBecomesTheSchemesDefaultUnlessTheUserChoseOne)
{
    struct Case {
        const char* name;
        QString before; // empty: no list yet
        QString after;
    };
    const QString entry = "x-scheme-handler/kivo=kivo.desktop";
    const Case cases[] = {
        {"no list yet", "", "[Default Applications]\n" + entry + "\n"},
        {"other groups and defaults are kept",
         "[Added Associations]\nx-scheme-handler/kivo=other.desktop;\n\n[Default "
         "Applications]\ntext/html=web.desktop\n",
         "[Added Associations]\nx-scheme-handler/kivo=other.desktop;\n\n[Default Applications]\n" + entry
             + "\ntext/html=web.desktop\n"},
        {"no defaults group yet", "[Added Associations]\ntext/plain=edit.desktop;",
         "[Added Associations]\ntext/plain=edit.desktop;\n\n[Default Applications]\n" + entry + "\n"},
        {"the user's choice stays", "[Default Applications]\nx-scheme-handler/kivo = other.desktop\n",
         "[Default Applications]\nx-scheme-handler/kivo = other.desktop\n"},
    };
    for (const Case& c : cases) {
        QTemporaryDir scratch;
        const QString path = scratch.filePath("config/mimeapps.list");
        if (!c.before.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(scratch.filePath("config")));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.before.toUtf8());
        }
        ASSERT_TRUE(registerDefaultSchemeHandler(path)) << c.name;
        ASSERT_TRUE(registerDefaultSchemeHandler(path)) << c.name << ": a second start changes nothing";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_EQ(QString::fromUtf8(file.readAll()), c.after) << c.name;
    }
}

class RecordingRunner : public ProcessRunner {
public:
    int run(const QString& program, const QStringList& arguments) override
    {
        runs.append(program + " " + arguments.join(' '));
        return status;
    }
    QStringList runs;
    int status = 0;
};

TEST(PrivilegedHelperTest, TheAudioRestartRunsExactlyTheFixedCommand)
{
    RecordingRunner runner;
    LogCapture log;
    EXPECT_TRUE(runPrivilegedHelper(KivoAudioHelperLabel, runner));
    EXPECT_TRUE(runPrivilegedHelper(KivoAudioHelperLabel, runner)) << "no state kept between calls";
    const QString command = "systemctl --user try-restart pipewire.service pipewire-pulse.service "
                            "wireplumber.service pulseaudio.service";
    EXPECT_EQ(runner.runs, (QStringList{command, command}));

    runner.status = 1;
    EXPECT_FALSE(runPrivilegedHelper(KivoAudioHelperLabel, runner));
    EXPECT_EQ(log.count(log::Level::Error, "runPrivilegedHelper: restarting the sound service failed"), 1);

    runner.runs.clear();
    EXPECT_FALSE(runPrivilegedHelper("com.example.other; rm -rf ~", runner));
    EXPECT_TRUE(runner.runs.isEmpty()) << "an unknown label runs nothing";
    EXPECT_EQ(log.count(log::Level::Error, "runPrivilegedHelper: no helper with this label"), 1);
}

} // namespace single_instance_test
} // namespace kivo::test
