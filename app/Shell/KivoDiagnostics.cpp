/*
 * Probes a service's endpoints on a small thread pool and turns the first failure into a sheet for
 * the user. A request copies the configuration on the main thread, obtains a proxy record, runs
 * one blocking probe on the pool and posts the answer back. The silent run chains such requests
 * through their completions, and each way out of it goes through failedReachabilityTestForService,
 * which clears the running flag and shows the alert if a clause was collected. The alert pointer
 * and its text last until the sheet ends or a newer alert replaces them.
 */
#include "app/Shell/KivoDiagnostics.h"

#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoGeometrics.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/ReachabilityConfig.h"
#include "common/Utilities/DravoSettings.h"
#include "common/Utilities/SystemProxy.h"
#include "media/audio_client/client/AudioClient.h"
#include "media/media_types/proxy_param.h"
#include "media/screen_client/client/ScreenClient.h"
#include "platform/Log.h"
#include "push/SocketIO/SocketIOReachability.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextDocument>
#include <QTextEdit>

#include <cmath>

namespace kivo {

namespace {

const QString kPush = QStringLiteral("push");
const QString kAudio = QStringLiteral("audio");
const QString kScreen = QStringLiteral("screen");
// Known to hostInfoForService only; testReachabilityForService has no probe for it and would
// answer false.
const QString kRelay = QStringLiteral("relay");

// Holds no state of its own, so the pool threads can share one instance.
class ClientProbes : public ReachabilityProbes {
public:
    bool push(const QStringList& hosts, const QUrl& urlComponents) override
    {
        return SocketIOReachability::reachabilityForHosts(hosts, urlComponents);
    }
    bool audio(const QVariantList& hosts, const QString& websocketUrl, const proxy_param_s* proxy,
               QVariantList& failedHosts) override
    {
        return AudioClient::reachabilityForHosts(hosts, websocketUrl, proxy, failedHosts);
    }
    bool audioHost(const QString& hostInfo, int mode, const proxy_param_s* proxy) override
    {
        return AudioClient::reachabilityForHost(hostInfo, mode, proxy);
    }
    std::optional<bool> screen(const QStringList& urls, const proxy_param_s* proxy) override
    {
        return ScreenClient::reachabilityForURLs(urls, proxy);
    }
};

// A text view of the failure sheet that never takes the keyboard focus.
class DiagnosticsTextView : public QTextEdit {
public:
    explicit DiagnosticsTextView(QWidget* parent) : QTextEdit(parent)
    {
        setFocusPolicy(Qt::NoFocus);
        setReadOnly(true);
        setFrameShape(QFrame::NoFrame);
        document()->setDocumentMargin(0);
        // With both scroll bars off, whoever places the view must make it tall enough for its
        // whole text.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
};

QString tcpDescription(const QUrl& url)
{
    if (url.port() < 0)
        return QStringLiteral("%1 (TCP)").arg(url.host());
    return QStringLiteral("%1:%2 (TCP)").arg(url.host()).arg(url.port());
}

} // namespace

std::shared_ptr<ReachabilityProbes> ReachabilityProbes::clients()
{
    return std::make_shared<ClientProbes>();
}

KivoDiagnostics::KivoDiagnostics(std::shared_ptr<ReachabilityProbes> probes, QObject* parent)
    : QObject(parent), m_probes(std::move(probes))
{
    // At most two pieces of work block at a time; further ones queue in the pool.
    m_pool.setMaxThreadCount(2);
}

KivoDiagnostics::~KivoDiagnostics()
{
    // Queued work is dropped first, so that the wait covers only what is already running. That
    // work still uses this object to post its result, so the wait has to end before the members
    // go.
    m_pool.clear();
    m_pool.waitForDone();
    if (m_reachabilityErrorAlert)
        m_reachabilityErrorAlert->deleteLater();
}

KivoDiagnostics* KivoDiagnostics::sharedInstance()
{
    // The initializer runs once, on the first call. The application object must exist by then,
    // because it becomes the parent.
    static KivoDiagnostics* instance = [] {
        auto* diagnostics = new KivoDiagnostics(ReachabilityProbes::clients(), qApp);
        diagnostics->setProxySource([](std::function<void(proxy_param_s)> done) { systemProxyParam(std::move(done)); });
        return diagnostics;
    }();
    return instance;
}

QUrl KivoDiagnostics::pushUrlComponents() const
{
    return m_pushUrlComponents ? m_pushUrlComponents() : QUrl();
}

void KivoDiagnostics::proxy(std::function<void(proxy_param_s record)> done)
{
    if (m_proxySource) {
        m_proxySource(std::move(done));
        return;
    }
    // Without a source the callback runs before this method returns; a source may call it later,
    // so callers must cope with both.
    proxy_param_s direct;
    proxy_param_init(&direct);
    done(direct);
}

void KivoDiagnostics::runOnPool(std::function<void()> work)
{
    m_pool.start(std::move(work));
}

void KivoDiagnostics::testReachabilityForService(const QString& service, Completion completion)
{
    KLOG_INFO("begin test for %s", qPrintable(service));
    // The probe works on copies taken here, on the main thread.
    const std::shared_ptr<ReachabilityConfig> config = m_reachabilityConfig;
    // Without a configuration the probe still runs, with empty lists and a null WebSocket URL.
    const QStringList pushHosts = config ? QVariant(config->push()).toStringList() : QStringList();
    const QStringList screenUrls = config ? QVariant(config->screen()).toStringList() : QStringList();
    const QVariantList audioHosts = config ? config->audio() : QVariantList();
    const QString websocketUrl = config ? config->audioWebsocketUrl() : QString();
    const QUrl components = service == kPush ? pushUrlComponents() : QUrl();
    const std::shared_ptr<ReachabilityProbes> probes = m_probes;
    QPointer<KivoDiagnostics> self(this);
    proxy([=](proxy_param_s record) {
        // Copies of the lambda share this one record, so its texts are cleared once, and through a
        // pointer that the const captures still allow to be modified.
        auto proxyRecord = std::make_shared<proxy_param_s>(record);
        // The proxy answer may arrive after this object is gone. The receiver owns the texts, so
        // they are cleared on this path too.
        if (!self) {
            proxy_param_clear(proxyRecord.get());
            return;
        }
        self->runOnPool([=] {
            // The initial false is the answer for a service name that matches no branch. Only the
            // audio probe fills failedHosts.
            std::optional<bool> reachable = false;
            QVariantList failedHosts;
            if (service == kPush)
                reachable = probes->push(pushHosts, components);
            else if (service == kAudio)
                reachable = probes->audio(audioHosts, websocketUrl, proxyRecord.get(), failedHosts);
            else if (service == kScreen)
                reachable = probes->screen(screenUrls, proxyRecord.get());
            // The probe has returned and nothing reads the record any more; the completion gets
            // only the answer and the failed hosts.
            proxy_param_clear(proxyRecord.get());
            // Queued to this object, so the completion runs on its thread and is discarded if the
            // object is destroyed first. That is why completions may capture a plain this.
            QMetaObject::invokeMethod(
                self.data(),
                [completion, reachable, failedHosts] {
                    if (completion)
                        completion(reachable, failedHosts);
                },
                Qt::QueuedConnection);
        });
    });
}

void KivoDiagnostics::runSilentNetworkDiagnostic()
{
    // A second request during a run is ignored. The flag is reset only in
    // failedReachabilityTestForService, so a new exit from the chain below must call it as well,
    // or no later run would start.
    if (m_networkDiagnosticRunning)
        return;
    m_networkDiagnosticRunning = true;
    m_explanatoryClauses.clear();
    m_serviceInformations.clear();
    const QString clause = applicationString("Kivo was unable to connect to the Kivo server:");
    testReachabilityForService(kPush, [this, clause](std::optional<bool> push, const QVariantList&) {
        // value_or(true) lets a missing answer pass as reachable; only a definite false ends the
        // run here.
        if (!push.value_or(true)) {
            failedReachabilityTestForService(kPush, clause, hostInfoForService(kPush));
            return;
        }
        testReachabilityForService(kAudio, [this, clause](std::optional<bool> audio, const QVariantList& failed) {
            if (!audio.value_or(true)) {
                failedReachabilityTestForService(kAudio, clause, serviceInformationForFailedAudioHosts(failed));
                return;
            }
            testReachabilityForService(kScreen, [this, clause](std::optional<bool> screen, const QVariantList&) {
                if (!screen)
                    KLOG_INFO("the screen-sharing relays were not probed: nothing in this program probes them");
                // Success also ends in failedReachabilityTestForService: the two null texts add
                // nothing to the lists, so the flag is reset and no alert appears.
                if (!screen.value_or(true))
                    failedReachabilityTestForService(kScreen, clause, hostInfoForService(kScreen));
                else
                    failedReachabilityTestForService(kScreen, QString(), QString());
            });
        });
    });
}

QString KivoDiagnostics::hostInfoForService(const QString& service) const
{
    // The relay address comes from the settings, so it can be described without a
    // ReachabilityConfig.
    if (service == kRelay)
        return tcpDescription(QUrl(DravoSettings::settings()->relayBaseURL()));
    if (service != kPush && service != kScreen)
        return QString();
    const std::shared_ptr<ReachabilityConfig> config = m_reachabilityConfig;
    const QVariantList list = !config ? QVariantList() : service == kPush ? config->push() : config->screen();
    QStringList descriptions;
    for (const QVariant& entry : list)
        descriptions << tcpDescription(QUrl(entry.toString()));
    // Null rather than merely empty, because failedReachabilityTestForService skips a text by
    // isNull().
    return descriptions.isEmpty() ? QString() : descriptions.join(QStringLiteral(", "));
}

QString KivoDiagnostics::descriptionForAudioHostDictionary(const QVariantMap& host)
{
    const QString info = host.value(QStringLiteral("hostinfo")).toString();
    const int mode = host.value(QStringLiteral("mode")).toInt();
    // In these modes the host text is shown as it stands, with no port computed and no protocol
    // added.
    if (mode == 1 || mode == 4)
        return info;
    // Only the first two parts are used. A text without a colon, such as "a.example", gives one
    // part and is returned unchanged.
    const QStringList parts = info.split(QLatin1Char(':'));
    if (parts.size() < 2)
        return info;
    // The port shown is derived from the base port for the mode: "a.example:5000" in mode 2
    // becomes "a.example:", the result of portFromBasePort(2, 5000), and " (UDP)".
    const QString text =
        QStringLiteral("%1:%2").arg(parts[0]).arg(AudioClient::portFromBasePort(mode, parts[1].toInt()));
    if (mode == 2 || mode == 3)
        return QStringLiteral("%1 (UDP)").arg(text);
    // Any other mode is logged and still described, but without a protocol.
    KLOG_ERROR("Unknown transport mode %d during diagnostics; %s", mode,
               QJsonDocument(QJsonObject::fromVariantMap(host)).toJson(QJsonDocument::Compact).constData());
    return text;
}

QString KivoDiagnostics::serviceInformationForFailedAudioHosts(const QVariantList& hosts)
{
    QStringList descriptions;
    for (const QVariant& host : hosts)
        descriptions << descriptionForAudioHostDictionary(host.toMap());
    return descriptions.join(QStringLiteral(", "));
}

void KivoDiagnostics::failedReachabilityTestForService(const QString& service, const QString& explanatoryClause,
                                                       const QString& serviceInformation)
{
    // The tests are for null, not empty: an empty but non-null text would be added and, as a
    // clause, would bring up the alert.
    if (!explanatoryClause.isNull())
        m_explanatoryClauses << explanatoryClause;
    if (!serviceInformation.isNull())
        m_serviceInformations << serviceInformation;
    KLOG_INFO("end test for %s", qPrintable(service));
    // Reset before the alert is built, so a new run may start while the sheet is still open.
    m_networkDiagnosticRunning = false;
    if (!m_explanatoryClauses.isEmpty())
        showReachabilityAlertForExplanatoryClauses(m_explanatoryClauses, m_serviceInformations);
}

void KivoDiagnostics::showReachabilityAlertForExplanatoryClauses(const QStringList& clauses,
                                                                 const QStringList& informations)
{
    if (clauses.isEmpty())
        return;
    // Only one alert is current. A shown sheet is ended through WindowSheets so that its window is
    // released; one that is not a sheet is simply deleted.
    if (m_reachabilityErrorAlert && WindowSheets::isSheet(m_reachabilityErrorAlert))
        WindowSheets::endSheet(m_reachabilityErrorAlert);
    else if (m_reachabilityErrorAlert)
        m_reachabilityErrorAlert->deleteLater(); // prepared without a session, never shown
    auto* alert = new KivoAlert;
    m_reachabilityErrorAlert = alert;
    alert->setObjectName(QStringLiteral("sheet_UnableToConnect_mainWindow"));
    alert->setAccessibleName(alert->objectName());
    alert->setAlertStyle(KivoAlert::Style::Informational);
    // The separator puts a bullet before each clause after the first, and two or more informations
    // add the leading one: clauses A and B then read "• A", blank line, "• B". One clause with one
    // information has no bullet.
    QString informative = clauses.join(QStringLiteral("\n\n• "));
    if (informations.size() >= 2)
        informative.prepend(QStringLiteral("• "));
    alert->setInformativeText(informative);
    m_reachabilityErrorString = informations.join(QStringLiteral("\n\n"));

    constexpr int kWidth = 320;
    QTextDocument measure;
    measure.setDefaultFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    measure.setPlainText(m_reachabilityErrorString);
    // Rounded up so that a fraction of a pixel does not cut the last line.
    const int height = static_cast<int>(std::ceil(KivoGeometrics::heightForWidth(measure, kWidth)));
    auto* accessory = new QWidget;
    // The extra 40 is a gap of 10 and the hint's height of 30. With a text height of 84 the
    // accessory is 124 tall and the hint spans 94 to 124.
    accessory->setFixedSize(kWidth, height + 40);
    auto* services = new DiagnosticsTextView(accessory);
    services->setObjectName(QStringLiteral("serviceInformation"));
    services->setGeometry(0, 0, kWidth, height);
    services->setPlainText(m_reachabilityErrorString);
    auto* hint = new DiagnosticsTextView(accessory);
    hint->setObjectName(QStringLiteral("diagnosticsHint"));
    hint->setGeometry(0, height + 10, kWidth, 30);
    hint->setPlainText(applicationString("Click “Network Diagnostics” below to troubleshoot this issue."));
    hint->viewport()->setAutoFillBackground(false);
    hint->setStyleSheet(QStringLiteral("background: transparent;"));
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    alert->setAccessoryView(accessory);
    alert->setMessageText(applicationString("Unable to Connect"));
    alert->addButtonWithTitle(applicationString("Close"));
    alert->addButtonWithTitle(applicationString("Network Diagnostics"));

    // An unset callback counts as no session. The finished alert then stays in
    // m_reachabilityErrorAlert unshown, until a newer alert or the destructor disposes of it.
    if (!(m_hasSession && m_hasSession()))
        return;
    QWidget* window = m_mainWindow ? m_mainWindow() : nullptr;
    // A window that already carries a sheet is not given a second one; the alert is begun with no
    // window instead.
    if (window && WindowSheets::attachedSheet(window))
        window = nullptr;
    // The sheet can outlive this object, so the handler checks the pointer first and deletes the
    // alert in either case.
    QPointer<KivoDiagnostics> self(this);
    alert->beginSheetModalForWindow(window, [self, alert](int returnCode) {
        if (self)
            self->alertDidEnd(alert, returnCode);
        alert->deleteLater();
    });
}

void KivoDiagnostics::alertDidEnd(KivoAlert* alert, int returnCode)
{
    if (alert)
        alert->hide();
    // An alert that has been replaced is only hidden; going on would wipe the pointer and text of
    // its successor.
    if (alert != m_reachabilityErrorAlert)
        return;
    // The pointer is reset before the callback, which therefore finds no current alert, while the
    // error text remains readable until the callback returns.
    m_reachabilityErrorAlert = nullptr;
    if (returnCode == 1001 && m_runNetworkDiagnostic)
        m_runNetworkDiagnostic();
    m_reachabilityErrorString.clear();
}

} // namespace kivo
