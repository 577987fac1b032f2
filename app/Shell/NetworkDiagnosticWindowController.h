#pragma once

// The "Network Diagnostics" window: checks step by step whether this machine reaches the network,
// the application host (a fresh ReachabilityConfig from "/reachability_config", stored in
// KivoDiagnostics), the push relays, every audio endpoint (the WebSocket URL first, then each
// listed host) and the screen-sharing relays, one table row per step in probe order; then offers the
// table as a mail to the support mailbox ("KivoSupportEmail", else the service's support address),
// written as a percent-encoded UTF-8 mailto link.
//
// A run starts when the window is shown; "Stop" closes the window, which stops the run before its
// next step (a probe under way finishes, and its row is dropped). A closed window is not reused.
// The probes run on the diagnostics service's pool; rows are appended on the main thread only.
// Main thread only. Logs nothing of its own.

#include <QAbstractTableModel>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace Ui {
class NetworkDiagnosticWindow;
}

namespace kivo {

class KivoDiagnostics;
class ReachabilityConfig;

inline constexpr const char* kNetworkDiagnosticDescription = "NetworkDiagnosticDescription";
inline constexpr const char* kNetworkDiagnosticStatus = "NetworkDiagnosticStatus";
inline constexpr const char* kKivoSupportEmailKey = "KivoSupportEmail";

class NetworkDiagnosticWindowController : public QWidget {
    Q_OBJECT

public:
    // Probes through `diagnostics` (the program's when null).
    explicit NetworkDiagnosticWindowController(KivoDiagnostics* diagnostics = nullptr, QWidget* parent = nullptr);
    ~NetworkDiagnosticWindowController() override;

    void runDiagnosticTests();
    bool isRunning() const { return m_running; }
    bool shouldStopRunningTests() const { return m_shouldStop->load(); }
    // The rows so far: description and status (empty until known).
    struct Row {
        QString description;
        QString status;
    };
    const std::vector<Row>& diagnostics() const;
    // The mailto link of the support mail.
    QUrl supportMailURL() const;
    void userClickedContactSupportButton();

    QPushButton* doneButton() const;
    QPushButton* contactSupportButton() const;
    QLabel* diagnosticLabel() const;
    QTableView* diagnosticTableView() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class Model;
    // Returns the row's index.
    size_t appendRow(const QString& description, const QString& status);
    void runPostLoginTests();
    void endTests();

    std::unique_ptr<Ui::NetworkDiagnosticWindow> m_ui;
    QPointer<KivoDiagnostics> m_diagnostics;
    Model* m_model = nullptr; // a child: holds the rows, outlives the table view
    std::shared_ptr<std::atomic_bool> m_shouldStop = std::make_shared<std::atomic_bool>(false);
    bool m_running = false;
    bool m_started = false;
};

} // namespace kivo
