// The reachability diagnostics: endpoint descriptions, the silent run's order and its one failure
// sheet, and the diagnostics window's rows, stop and support mail; over scripted probes, and over
// the clients' own probes against the fake push relay and a closed port.

#include "app/Shell/KivoDiagnostics.h"
#include "app/Shell/NetworkDiagnosticWindowController.h"

#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/ReachabilityConfig.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTcpServer>
#include <QTextEdit>
#include <QUrlQuery>

#include <condition_variable>
#include <mutex>

namespace kivo::test {
namespace diagnostics_test {

// Builds one audio endpoint as the dictionary that the configuration's audio list, a probe's
// failed hosts and descriptionForAudioHostDictionary share: "hostinfo" is the address, "mode" the
// transport number.
QVariantMap audioHost(const QString& info, int mode)
{
    return {{"hostinfo", info}, {"mode", mode}};
}

// Answers from a script, records the order, and can hold the push probe until released.
class ScriptedProbes : public ReachabilityProbes {
public:
    // The defaults let each probe succeed, so a test sets only the failure it is about.
    bool pushResult = true;
    bool audioResult = true;
    // Handed to the caller whatever audioResult says, so a test that makes audio fail fills both.
    QVariantList audioFailures;
    // Keyed by the host info alone, without the mode; a host that is not listed counts as
    // reachable.
    QMap<QString, bool> hostResults;
    std::optional<bool> screenResult = true;
    bool holdPush = false;

    // Records the call before it waits, so a test can see "push" in calls() while the probe is
    // still held. The wait gives up the mutex, which lets calls() and release() in meanwhile. It
    // ends after ten seconds even without a release, and the scripted result is returned either
    // way.
    bool push(const QStringList&, const QUrl&) override
    {
        std::unique_lock lock(m_mutex);
        m_calls << "push";
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return !holdPush; });
        return pushResult;
    }
    // Probes the whole list in one call, as the silent run does, and is recorded as plain "audio".
    // The diagnostics window goes through audioHost() instead, so the recorded text tells the two
    // paths apart.
    bool audio(const QVariantList&, const QString&, const proxy_param_s*, QVariantList& failedHosts) override
    {
        record("audio");
        failedHosts = audioFailures;
        return audioResult;
    }
    // Records address and mode as they were passed in, for example "audio a1.kivo.example:5000 3",
    // before any port is worked out for display.
    bool audioHost(const QString& info, int mode, const proxy_param_s*) override
    {
        record(QStringLiteral("audio %1 %2").arg(info).arg(mode));
        return hostResults.value(info, true);
    }
    std::optional<bool> screen(const QStringList&, const proxy_param_s*) override
    {
        record("screen");
        return screenResult;
    }
    // Returns a copy taken under the lock, because a held push probe blocks on another thread
    // while the test polls this list.
    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // Clears the flag under the mutex before waking the probe, so the waiting predicate cannot
    // miss the change. Calling it with nothing held does no harm, and TearDown relies on that.
    void release()
    {
        std::lock_guard lock(m_mutex);
        holdPush = false;
        m_changed.notify_all();
    }

private:
    // Takes the lock itself, so it must not be called with m_mutex held: the mutex is not
    // recursive. That is why push(), which needs the lock for its wait, appends to the list
    // directly.
    void record(const QString& call)
    {
        std::lock_guard lock(m_mutex);
        m_calls << call;
    }
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_calls;
};

// Assembles a configuration without the REST service. Lists left out stay empty, which means no
// endpoint of that kind.
std::shared_ptr<ReachabilityConfig> config(const QVariantList& push, const QVariantList& audio,
                                           const QString& websocketUrl = {}, const QVariantList& screen = {})
{
    auto reachability = std::make_shared<ReachabilityConfig>();
    reachability->setPush(push);
    reachability->setAudio(audio);
    reachability->setAudioWebsocketUrl(websocketUrl);
    reachability->setScreen(screen);
    return reachability;
}

// Runs KivoDiagnostics over the scripted probes, with a session, a main window and a configuration
// supplied by the fixture. The callbacks read the fixture's members when they are called, so a
// test can change session between two runs.
class DiagnosticsTest : public AccountRecordTest {
protected:
    void SetUp() override
    {
        AccountRecordTest::SetUp();
        // The fixture keeps its own share of the probes, to change the script and read the calls
        // while the diagnostics use them.
        diagnostics = std::make_unique<KivoDiagnostics>(probes);
        diagnostics->setHasSession([this] { return session; });
        diagnostics->setMainWindow([this] { return &mainWindow; });
        diagnostics->setRunNetworkDiagnostic([this] { ++diagnosticWindowsOpened; });
        diagnostics->setReachabilityConfig(
            config({"wss://push1.kivo.example:443/socket.io", "wss://push2.kivo.example:443/socket.io"},
                   {audioHost("audio1.kivo.example:5000", 3)}, {}, {"https://screen.kivo.example:8443/"}));
        mainWindow.resize(600, 400);
        mainWindow.show();
    }
    void TearDown() override
    {
        // A push probe still held by a test that ended early would otherwise stay blocked for up
        // to ten seconds.
        probes->release();
        // Must happen here and not in the member destructors: mainWindow is declared after
        // diagnostics and would be destroyed before it, while the callbacks still point at it.
        diagnostics.reset();
        AccountRecordTest::TearDown();
    }
    // True means that the run ended in time, not that the hosts were reachable; the outcome is
    // read from reachabilityErrorAlert().
    bool runSilently()
    {
        diagnostics->runSilentNetworkDiagnostic();
        return waitUntil([this] { return !diagnostics->isNetworkDiagnosticRunning(); });
    }
    // Reads a text view of the error sheet by object name, and gives an empty string if there is
    // no such view. The alert itself must exist, so callers assert that first.
    QString accessoryText(const char* name) const
    {
        const auto* view = diagnostics->reachabilityErrorAlert()->accessoryView()->findChild<QTextEdit*>(name);
        return view ? view->toPlainText() : QString();
    }

    std::shared_ptr<ScriptedProbes> probes = std::make_shared<ScriptedProbes>();
    std::unique_ptr<KivoDiagnostics> diagnostics;
    QWidget mainWindow;
    bool session = true;
    int diagnosticWindowsOpened = 0;
    // The REST service's address is the relay's.
    static QString relayDescription() { return QStringLiteral("127.0.0.1:%1 (TCP)").arg(service().port()); }
};

TEST_F(DiagnosticsTest, EndpointsAreDescribedByTransport)
{
    // Has to exist before the loop below, which provokes the error message counted after it.
    LogCapture log;
    struct Case {
        QVariantMap host;
        const char* description;
    };
    // With a port in the address, mode 3 shows it raised by 200 (5000 becomes 5200) and mode 2 by
    // 100 (5100), both as UDP. Modes 1 and 4 carry web socket URLs, shown unchanged. An address
    // without a port stays as it is, and so does one with an unknown mode, which also logs an
    // error.
    const Case cases[] = {
        {audioHost("audio1.kivo.example:5000", 3), "audio1.kivo.example:5200 (UDP)"},
        {audioHost("audio1.kivo.example:5000", 2), "audio1.kivo.example:5100 (UDP)"},
        {audioHost("wss://audio.kivo.example/ws", 4), "wss://audio.kivo.example/ws"},
        {audioHost("ws://audio.kivo.example:5000/ws", 1), "ws://audio.kivo.example:5000/ws"},
        {audioHost("audio1.kivo.example", 3), "audio1.kivo.example"},
        {audioHost("audio7.kivo.example:5000", 7), "audio7.kivo.example:5000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KivoDiagnostics::descriptionForAudioHostDictionary(c.host), c.description);
    EXPECT_EQ(log.count(log::Level::Error, "Unknown transport mode 7 during diagnostics"), 1);
    // Failed hosts keep their order and are joined by a comma and a space, each described by its
    // own mode.
    EXPECT_EQ(KivoDiagnostics::serviceInformationForFailedAudioHosts(
                  {audioHost("a.kivo.example:5000", 3), audioHost("wss://b.kivo.example/", 4)}),
              "a.kivo.example:5200 (UDP), wss://b.kivo.example/");
    EXPECT_EQ(KivoDiagnostics::serviceInformationForFailedAudioHosts({}), "");

    // Push and screen URLs are cut down to host and port, without scheme and path.
    EXPECT_EQ(diagnostics->hostInfoForService("push"), "push1.kivo.example:443 (TCP), push2.kivo.example:443 (TCP)");
    EXPECT_EQ(diagnostics->hostInfoForService("screen"), "screen.kivo.example:8443 (TCP)");
    // Null although the configuration holds an audio host: audio endpoints are described from the
    // list of failed hosts instead.
    EXPECT_TRUE(diagnostics->hostInfoForService("audio").isNull());
    EXPECT_EQ(diagnostics->hostInfoForService("relay"), relayDescription());
    diagnostics->setReachabilityConfig(config({}, {}));
    EXPECT_TRUE(diagnostics->hostInfoForService("push").isNull());
}

TEST_F(DiagnosticsTest, TheSilentRunStopsAtTheFirstFailureAndShowsOneSheet)
{
    probes->pushResult = false;
    ASSERT_TRUE(runSilently());
    // The configuration also has audio and screen hosts, so their absence here shows that the run
    // stopped after push.
    EXPECT_EQ(probes->calls(), QStringList{"push"});
    KivoAlert* alert = diagnostics->reachabilityErrorAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->objectName(), "sheet_UnableToConnect_mainWindow");
    EXPECT_EQ(alert->messageText(), "Unable to Connect");
    EXPECT_EQ(alert->informativeText(), "Kivo was unable to connect to the Kivo server:");
    EXPECT_EQ(accessoryText("serviceInformation"), "push1.kivo.example:443 (TCP), push2.kivo.example:443 (TCP)");
    ASSERT_EQ(alert->buttons().size(), 2);
    EXPECT_EQ(WindowSheets::sheetParent(alert), &mainWindow);

    // "Close" only dismisses; a second failing run replaces the sheet; "Network Diagnostics" opens
    // the window.
    WindowSheets::endSheet(alert, 1000);
    EXPECT_EQ(diagnosticWindowsOpened, 0);
    EXPECT_FALSE(diagnostics->reachabilityErrorAlert());
    probes->pushResult = true;
    probes->audioResult = false;
    probes->audioFailures = {audioHost("audio1.kivo.example:5000", 3)};
    ASSERT_TRUE(runSilently());
    // The list is never cleared between runs: one call from the first run, then two from the
    // second.
    EXPECT_EQ(probes->calls(), (QStringList{"push", "push", "audio"}));
    ASSERT_TRUE(diagnostics->reachabilityErrorAlert());
    EXPECT_EQ(accessoryText("serviceInformation"), "audio1.kivo.example:5200 (UDP)");
    // Result 1001 stands for the second button and reaches the callback given to
    // setRunNetworkDiagnostic; 1000, used earlier, left the counter at 0.
    WindowSheets::endSheet(diagnostics->reachabilityErrorAlert(), 1001);
    EXPECT_EQ(diagnosticWindowsOpened, 1);

    // All reachable: no sheet, and the flag is down.
    probes->audioResult = true;
    ASSERT_TRUE(runSilently());
    // Skips the three calls of the first two runs, leaving the full order of a run in which
    // nothing fails.
    EXPECT_EQ(probes->calls().mid(3), (QStringList{"push", "audio", "screen"}));
    EXPECT_FALSE(diagnostics->reachabilityErrorAlert());
}

// Holds the first run inside its push probe, so that both the second start and the foreign sheet
// arrive while it is in progress.
TEST_F(DiagnosticsTest, ASecondRunWaitsItsTurnAndTheSheetNeedsASessionAndAFreeWindow)
{
    probes->holdPush = true;
    probes->pushResult = false;
    diagnostics->runSilentNetworkDiagnostic();
    // Without this wait the second start could come before the first run has reached its probe.
    ASSERT_TRUE(waitUntil([&] { return probes->calls().size() == 1; }));
    diagnostics->runSilentNetworkDiagnostic();
    // Occupies the main window before the probe is released, so the failure finds a sheet already
    // there.
    auto* other = new KivoAlert;
    other->beginSheetModalForWindow(&mainWindow, [other](int) { other->deleteLater(); });
    probes->release();
    ASSERT_TRUE(waitUntil([&] { return !diagnostics->isNetworkDiagnosticRunning(); }));
    // The second start is dropped, not queued: a queued one would have recorded another "push"
    // once the first run ended.
    EXPECT_EQ(probes->calls(), QStringList{"push"}) << "the second start was refused";
    ASSERT_TRUE(diagnostics->reachabilityErrorAlert());
    EXPECT_TRUE(WindowSheets::isSheet(diagnostics->reachabilityErrorAlert()));
    EXPECT_EQ(WindowSheets::sheetParent(diagnostics->reachabilityErrorAlert()), nullptr)
        << "the main window already had a sheet";
    WindowSheets::endSheet(other, 1000);
    WindowSheets::endSheet(diagnostics->reachabilityErrorAlert(), 1000);

    // The push probe still fails, but without a session the alert is only created, neither begun
    // as a sheet nor shown.
    session = false;
    ASSERT_TRUE(runSilently());
    ASSERT_TRUE(diagnostics->reachabilityErrorAlert());
    EXPECT_FALSE(WindowSheets::isSheet(diagnostics->reachabilityErrorAlert()));
    EXPECT_FALSE(diagnostics->reachabilityErrorAlert()->isVisible());
}

TEST_F(DiagnosticsTest, TheClientsProbesFindTheFakeRelayAndNotAClosedPort)
{
    FakePushRelay relay;
    ASSERT_TRUE(relay.isRunning()) << relay.failure().toStdString();
    ASSERT_TRUE(relay.configure({{"handshake", "accept"}, {"handshakeDelay", 0}}));
    // Listening and closing again yields a local port number that nothing serves. The number is
    // read before close(), since a closed server reports port 0.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    const QString deadAudio = QStringLiteral("ws://127.0.0.1:%1/").arg(closedPort);

    // A second instance beside the fixture's scripted one. It is declared after the relay and so
    // destroyed first, which keeps the relay reference in its callback valid.
    KivoDiagnostics real(ReachabilityProbes::clients());
    real.setHasSession([] { return true; });
    real.setMainWindow([this] { return &mainWindow; });
    real.setPushUrlComponents([&relay] { return relay.urlComponents(); });
    real.setReachabilityConfig(config({"wss://127.0.0.1/socket.io"}, {audioHost(deadAudio, 1)}));
    real.runSilentNetworkDiagnostic();
    // Real connections take longer than scripted answers, hence the wider limit.
    ASSERT_TRUE(waitUntil([&] { return !real.isNetworkDiagnosticRunning(); }, std::chrono::seconds(60)));
    // The handshake shows that push reached the relay; the run then went on to audio and failed
    // there. A mode 1 address is described unchanged, so the error text equals the dead URL.
    EXPECT_EQ(relay.handshakes().size(), 1);
    ASSERT_TRUE(real.reachabilityErrorAlert());
    EXPECT_EQ(real.reachabilityErrorString(), deadAudio);
    WindowSheets::endSheet(real.reachabilityErrorAlert(), 1000);
}

// Tests the window, which fetches its configuration from the REST service instead of using the one
// the fixture set.
class DiagnosticWindowTest : public DiagnosticsTest {
protected:
    void serveConfig(const QJsonObject& body, int status = 200)
    {
        ASSERT_TRUE(service().addRoute("GET", "/reachability_config",
                                       status == 200 ? Response::json(body) : Response::json(body, status)));
    }
    // Joins description and status in the same form that the hide test reads from the table model,
    // so both lists can be compared directly.
    static QStringList rows(const NetworkDiagnosticWindowController& window)
    {
        QStringList texts;
        for (const auto& row : window.diagnostics())
            texts << row.description + " | " + row.status;
        return texts;
    }
};

TEST_F(DiagnosticWindowTest, RowsFollowTheProbesAndTheMailCarriesThem)
{
    serveConfig({{"push", QJsonArray{"wss://push1.kivo.example:443/socket.io"}},
                 {"audio",
                  QJsonArray{QJsonObject{{"hostinfo", "a1.kivo.example:5000"}, {"mode", 3}},
                             QJsonObject{{"hostinfo", "a2.kivo.example:5000"}, {"mode", 2}}}},
                 {"audio_ws_url", "wss://aws.kivo.example/ws"},
                 {"screen", QJsonArray{"https://screen.kivo.example:8443/"}}});
    // Only the second audio host fails. Unlike the silent run, the window must still go on to the
    // screen host.
    probes->hostResults["a2.kivo.example:5000"] = false;
    NetworkDiagnosticWindowController window(diagnostics.get());
    window.show();
    EXPECT_EQ(window.doneButton()->text(), "Stop");
    EXPECT_FALSE(window.contactSupportButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !window.isRunning(); }, std::chrono::seconds(20)));
    // The first row is copied from the window, and its description is checked separately below.
    // The web socket URL comes before the listed audio hosts, whose ports are shown as 5000 + 200
    // for mode 3 and 5000 + 100 for mode 2.
    const QStringList expected{
        window.diagnostics()[0].description + " | " + window.diagnostics()[0].status,
        "Connecting to application host " + relayDescription() + " | SUCCESS",
        "Connecting to push host push1.kivo.example:443 (TCP) | SUCCESS",
        "Connecting to audio host wss://aws.kivo.example/ws | SUCCESS",
        "Connecting to audio host a1.kivo.example:5200 (UDP) | SUCCESS",
        "Connecting to audio host a2.kivo.example:5100 (UDP) | FAILED",
        "Connecting to screen host screen.kivo.example:8443 (TCP) | SUCCESS",
    };
    EXPECT_EQ(rows(window), expected);
    EXPECT_EQ(window.diagnostics()[0].description, "Checking network...");
    // The probes get the configured address and mode, not the displayed port, and the web socket
    // URL is passed with mode 4. The application host row leaves no call here.
    EXPECT_EQ(probes->calls(),
              (QStringList{"push", "audio wss://aws.kivo.example/ws 4", "audio a1.kivo.example:5000 3",
                           "audio a2.kivo.example:5000 2", "screen"}));
    EXPECT_EQ(window.doneButton()->text(), "Close");
    EXPECT_EQ(window.diagnosticLabel()->text(), "Complete.");
    EXPECT_TRUE(window.contactSupportButton()->isEnabled());
    EXPECT_EQ(window.diagnosticTableView()->model()->rowCount(), 7);
    EXPECT_TRUE(diagnostics->reachabilityConfig()) << "the window stores the fresh configuration";

    // One paragraph per row; percent-encoded UTF-8, so a row cannot add fields to the link.
    const QUrl mail = window.supportMailURL();
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.path(), "support@kivo.example");
    const QUrlQuery query(mail);
    // Exactly subject and body: an unescaped ampersand in a row would add a third item.
    EXPECT_EQ(query.queryItems().size(), 2);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Kivo Network Diagnostics");
    QString body;
    // Each row, the last one included, ends with an empty line, and a space stands where rows()
    // puts the bar.
    for (const QString& row : expected)
        body += QString(row).replace(" | ", " ") + "\n\n";
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), body);
}

TEST_F(DiagnosticWindowTest, AFailedConfigurationEndsAfterTwoRows)
{
    serveConfig({{"error", "down"}}, 500);
    NetworkDiagnosticWindowController window(diagnostics.get());
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !window.isRunning(); }));
    ASSERT_EQ(window.diagnostics().size(), 2u);
    // A configuration that cannot be fetched reads "FAILURE", while an unreachable host reads
    // "FAILED".
    EXPECT_EQ(window.diagnostics()[1].status, "FAILURE");
    EXPECT_TRUE(window.contactSupportButton()->isEnabled());
    EXPECT_TRUE(probes->calls().isEmpty());
}

// A window destroyed while shown hides its table from the base destructor, after the window's own
// members are gone; the table then asks the model for its rows, which must still be whole.
TEST_F(DiagnosticWindowTest, TheTableReadsWholeRowsWhileTheShownWindowIsDestroyed)
{
    // Copies the table's rows out of the model at the moment the table is hidden. The cast holds
    // only because the filter is installed on the table view alone.
    class ReadOnHide : public QObject {
    public:
        QStringList texts;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Hide) {
                const QAbstractItemModel* model = static_cast<QTableView*>(watched)->model();
                for (int row = 0; row < model->rowCount(); ++row)
                    texts << model->index(row, 0).data().toString() + " | " + model->index(row, 1).data().toString();
            }
            // Lets the event go on to the table, so the filter observes without changing the
            // destruction.
            return false;
        }
    };
    serveConfig({{"error", "down"}}, 500);
    auto window = std::make_unique<NetworkDiagnosticWindowController>(diagnostics.get());
    window->show();
    ASSERT_TRUE(waitUntil([&] { return !window->isRunning(); }));
    // Taken before the reset, since the window cannot be asked afterwards.
    const QStringList shown = rows(*window);
    ASSERT_EQ(shown.size(), 2);
    ReadOnHide reader;
    window->diagnosticTableView()->installEventFilter(&reader);
    window.reset();
    // Also fails if no hide event came, because the reader's list would then be empty.
    EXPECT_EQ(reader.texts, shown);
}

TEST_F(DiagnosticWindowTest, ClosingDuringThePushProbeStopsTheRun)
{
    // Audio and screen hosts are configured so that there is something left to skip after push.
    serveConfig({{"push", QJsonArray{"wss://push1.kivo.example:443/socket.io"}},
                 {"audio", QJsonArray{QJsonObject{{"hostinfo", "a1.kivo.example:5000"}, {"mode", 3}}}},
                 {"screen", QJsonArray{"https://screen.kivo.example:8443/"}}});
    probes->holdPush = true;
    auto* window = new NetworkDiagnosticWindowController(diagnostics.get());
    // The window deletes itself once closed, so the test never deletes it and watches it through a
    // QPointer.
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<NetworkDiagnosticWindowController> watched(window);
    window->show();
    ASSERT_TRUE(waitUntil([&] { return probes->calls() == QStringList{"push"}; }));
    // The button still says "Stop" here. The click must come before the release, or the run could
    // move on to the audio probe first.
    QTest::mouseClick(window->doneButton(), Qt::LeftButton);
    probes->release();
    // Lets the released probe finish, so that a call following it would already be in the list
    // checked next.
    ASSERT_TRUE(diagnostics->waitForProbes(10000));
    EXPECT_EQ(probes->calls(), QStringList{"push"});
    // Deletion on close is deferred to the event loop, so the pointer may not be null at once.
    EXPECT_TRUE(waitUntil([&] { return watched.isNull(); }));
}

} // namespace diagnostics_test
} // namespace kivo::test
