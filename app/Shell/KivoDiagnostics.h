#pragma once

// Whether the service's realtime endpoints can be reached from here: the push relays, the audio
// servers and the screen-sharing relays of the stored ReachabilityConfig. Silently after each
// sign-in (runSilentNetworkDiagnostic: push, then audio, then screen, the first failure ending the
// run) with only a failure shown, as the "Unable to Connect" sheet on the main window whose
// "Network Diagnostics" button opens the diagnostics window; and for that window, which runs the
// same probes step by step and takes the endpoint descriptions from here.
//
// The probes block the thread they run on (each has its own time limits); they run on a thread
// pool of this service, one at a time for a silent run, and their results come back on the main
// thread. Whether the screen relays are reachable is the screen-sharing client's to say; probes
// that cannot tell (ReachabilityProbes::screen without an answer) make the screen step report "not
// probed", which the silent run counts as no failure and logs.
//
// One process-wide instance (sharedInstance); tests make their own with their probes. Everything
// but the probes runs on the main thread. Never logs credentials; the proxy record's texts are
// cleared after each probe.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

struct proxy_param_s;

namespace kivo {

class KivoAlert;
class ReachabilityConfig;

// The probes of the three services. Each blocks its (worker) thread.
class ReachabilityProbes {
public:
    virtual ~ReachabilityProbes() = default;
    virtual bool push(const QStringList& hosts, const QUrl& urlComponents) = 0;
    // The WebSocket URL first (when given), then the hosts; a failed host goes to `failedHosts`.
    virtual bool audio(const QVariantList& hosts, const QString& websocketUrl, const proxy_param_s* proxy,
                       QVariantList& failedHosts) = 0;
    // One audio endpoint in one transport mode.
    virtual bool audioHost(const QString& hostInfo, int mode, const proxy_param_s* proxy) = 0;
    // No answer: these probes cannot tell.
    virtual std::optional<bool> screen(const QStringList& urls, const proxy_param_s* proxy)
    {
        (void)urls, (void)proxy;
        return std::nullopt;
    }

    // The push client's, the audio client's and the screen-sharing client's own probes.
    static std::shared_ptr<ReachabilityProbes> clients();
};

class KivoDiagnostics : public QObject {
    Q_OBJECT

public:
    // Answers the proxy record to probe through; the receiver owns its texts.
    using ProxySource = std::function<void(std::function<void(proxy_param_s record)> done)>;
    using Completion = std::function<void(std::optional<bool> reachable, const QVariantList& failedHosts)>;

    explicit KivoDiagnostics(std::shared_ptr<ReachabilityProbes> probes, QObject* parent = nullptr);
    ~KivoDiagnostics() override;

    // The program's instance, with the clients' probes and the system's proxy settings.
    static KivoDiagnostics* sharedInstance();

    std::shared_ptr<ReachabilityConfig> reachabilityConfig() const { return m_reachabilityConfig; }
    void setReachabilityConfig(const std::shared_ptr<ReachabilityConfig>& config) { m_reachabilityConfig = config; }
    std::shared_ptr<ReachabilityProbes> probes() const { return m_probes; }
    void setProxySource(ProxySource source) { m_proxySource = std::move(source); }
    // The signed-in device's push URL components.
    void setPushUrlComponents(std::function<QUrl()> source) { m_pushUrlComponents = std::move(source); }
    // Where the failure sheet goes: the main window (null: none), whether a session is current, and
    // what "Network Diagnostics" opens.
    void setMainWindow(std::function<QWidget*()> source) { m_mainWindow = std::move(source); }
    void setHasSession(std::function<bool()> source) { m_hasSession = std::move(source); }
    void setRunNetworkDiagnostic(std::function<void()> run) { m_runNetworkDiagnostic = std::move(run); }

    void runSilentNetworkDiagnostic();
    bool isNetworkDiagnosticRunning() const { return m_networkDiagnosticRunning; }
    // One probe on the pool; `completion` on the main thread. An unknown service is unreachable.
    void testReachabilityForService(const QString& service, Completion completion);
    // Runs `work` on the probes' pool (the diagnostics window's steps).
    void runOnPool(std::function<void()> work);
    // Waits up to `timeout` for the probes on the pool to end; true when none runs or waits.
    bool waitForProbes(int timeoutMs) { return m_pool.waitForDone(timeoutMs); }
    // Gets a proxy record for the probes, on the main thread.
    void proxy(std::function<void(proxy_param_s record)> done);
    QUrl pushUrlComponents() const;

    // "relay", "push", "screen": "host:port (TCP)" of each address, joined with ", "; a null text
    // for an empty list or an unknown service.
    QString hostInfoForService(const QString& service) const;
    static QString descriptionForAudioHostDictionary(const QVariantMap& host);
    static QString serviceInformationForFailedAudioHosts(const QVariantList& hosts);
    void failedReachabilityTestForService(const QString& service, const QString& explanatoryClause,
                                          const QString& serviceInformation);
    void showReachabilityAlertForExplanatoryClauses(const QStringList& clauses, const QStringList& informations);
    void alertDidEnd(KivoAlert* alert, int returnCode);

    KivoAlert* reachabilityErrorAlert() const { return m_reachabilityErrorAlert.data(); }
    QString reachabilityErrorString() const { return m_reachabilityErrorString; }

private:
    std::shared_ptr<ReachabilityProbes> m_probes;
    std::shared_ptr<ReachabilityConfig> m_reachabilityConfig;
    ProxySource m_proxySource;
    std::function<QUrl()> m_pushUrlComponents;
    std::function<QWidget*()> m_mainWindow;
    std::function<bool()> m_hasSession;
    std::function<void()> m_runNetworkDiagnostic;
    bool m_networkDiagnosticRunning = false;
    QStringList m_explanatoryClauses;
    QStringList m_serviceInformations;
    QPointer<KivoAlert> m_reachabilityErrorAlert;
    QString m_reachabilityErrorString;
    QThreadPool m_pool;
};

} // namespace kivo
