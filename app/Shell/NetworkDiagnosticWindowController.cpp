/*
 * Runs a chain of network checks and shows each as a table row. The chain starts on the main
 * thread with reachability and the host configuration, then moves to a pool task that makes the
 * push, audio and screen probes and sends each outcome back through the main thread's event queue.
 * A shared stop flag is read between steps and before a posted row is added; closing or destroying
 * the window sets it, and nothing clears it again.
 */
#include "app/Shell/NetworkDiagnosticWindowController.h"

#include "ui_NetworkDiagnosticWindow.h"

#include "app/Shell/KivoDiagnostics.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/ReachabilityConfig.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Utilities/ServiceConfiguration.h"
#include "media/media_types/proxy_param.h"
#include "platform/UserDefaults.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHeaderView>

namespace kivo {

// Flat two-column table over the rows, with the description in column 0 and the status in column
// 1. Rows are only ever appended, so an index returned by append stays valid for a later
// setStatus.
class NetworkDiagnosticWindowController::Model : public QAbstractTableModel {
public:
    explicit Model(QObject* parent) : QAbstractTableModel(parent) { }
    const std::vector<Row>& rows() const { return m_rows; }
    int rowCount(const QModelIndex& parent) const override
    {
        // A valid parent is a cell, and cells have no children in a flat table.
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
            return {};
        const Row& row = m_rows[static_cast<size_t>(index.row())];
        return index.column() == 0 ? row.description : row.status;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal)
            return {};
        if (role == Qt::UserRole) // the column's identifier
            return QString::fromLatin1(section == 0 ? kNetworkDiagnosticDescription : kNetworkDiagnosticStatus);
        if (role == Qt::DisplayRole)
            return section == 0 ? applicationString("Diagnostic") : applicationString("Result");
        return {};
    }
    // Returns the new row's index.
    size_t append(const Row& row)
    {
        // Qt wants the new position announced before the vector changes. With three rows present,
        // at is 3, and after the insertion the returned index is 4 - 1 = 3.
        const int at = static_cast<int>(m_rows.size());
        beginInsertRows({}, at, at);
        m_rows.push_back(row);
        endInsertRows();
        return m_rows.size() - 1;
    }
    void setStatus(size_t row, const QString& status)
    {
        if (row >= m_rows.size())
            return;
        m_rows[row].status = status;
        // Only the status cell is announced, since the description does not change.
        const QModelIndex cell = index(static_cast<int>(row), 1);
        emit dataChanged(cell, cell);
    }

private:
    // Owned here, not by the window: the window's base destructor hides the table, which then
    // asks this model for its rows after the window's own members are gone.
    std::vector<Row> m_rows;
};

// A null argument selects the shared instance. The pointer is a QPointer and can become null
// later, so the steps test it again before use.
NetworkDiagnosticWindowController::NetworkDiagnosticWindowController(KivoDiagnostics* diagnostics, QWidget* parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::NetworkDiagnosticWindow>()),
      m_diagnostics(diagnostics ? diagnostics : KivoDiagnostics::sharedInstance())
{
    m_ui->setupUi(this);
    setWindowTitle(applicationString("Network Diagnostics"));
    m_ui->diagnosticLabel->setText(applicationString("Running Diagnostics"));
    m_ui->doneButton->setText(applicationString("Done"));
    m_ui->contactSupportButton->setText(applicationString("Email Support"));
    m_model = new Model(this);
    m_ui->diagnosticTableView->setModel(m_model);
    m_ui->diagnosticTableView->verticalHeader()->hide();
    m_ui->diagnosticTableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_ui->diagnosticTableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    connect(m_ui->doneButton, &QPushButton::clicked, this, &QWidget::close);
    connect(m_ui->contactSupportButton, &QPushButton::clicked, this,
            &NetworkDiagnosticWindowController::userClickedContactSupportButton);
}

NetworkDiagnosticWindowController::~NetworkDiagnosticWindowController()
{
    // A window can be destroyed without a close event, so the flag is set here too. The pool task
    // holds its own reference to the flag and can read it after the window is gone.
    m_shouldStop->store(true);
}

void NetworkDiagnosticWindowController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A show event comes again whenever a hidden window is shown, and a second run would append
    // its rows below the first.
    if (m_started)
        return;
    m_started = true;
    runDiagnosticTests();
}

void NetworkDiagnosticWindowController::closeEvent(QCloseEvent* event)
{
    // Closing a widget by default only hides it, so a live window alone does not tell the pending
    // steps to stop.
    m_shouldStop->store(true);
    QWidget::closeEvent(event);
}

size_t NetworkDiagnosticWindowController::appendRow(const QString& description, const QString& status)
{
    return m_model->append({description, status});
}

const std::vector<NetworkDiagnosticWindowController::Row>& NetworkDiagnosticWindowController::diagnostics() const
{
    return m_model->rows();
}

void NetworkDiagnosticWindowController::runDiagnosticTests()
{
    m_running = true;
    m_ui->contactSupportButton->setEnabled(false);
    m_ui->doneButton->setText(QStringLiteral("Stop"));
    m_ui->diagnosticProgressIndicator->show();
    // Zero and negative states count as disconnected. The result only fills the row; the host
    // check below is tried either way.
    const bool reachable = DravoModelObjectManager::sharedManager()->httpClient().networkReachabilityStatus() > 0;
    appendRow(applicationString("Checking network..."),
              reachable ? applicationString("CONNECTED") : applicationString("DISCONNECTED"));
    if (shouldStopRunningTests() || !m_diagnostics)
        return;
    // The row appears at once with an empty status, and its index is kept so that the reply can
    // fill in that same row.
    const size_t hostRow = appendRow(applicationString("Connecting to application host %1")
                                         .arg(m_diagnostics->hostInfoForService(QStringLiteral("relay"))),
                                     QString());
    auto config = std::make_shared<ReachabilityConfig>();
    // The reply may come after the window has been destroyed, so the callbacks test this pointer
    // before anything else.
    QPointer<NetworkDiagnosticWindowController> self(this);
    config->findWithSuccess(
        [self, hostRow](const ModelPtr& loaded, const ModelList&) {
            if (!self || self->shouldStopRunningTests() || !self->m_diagnostics)
                return;
            // The configuration must be stored before runPostLoginTests, which reads it back from
            // the diagnostics object. An object of another type is stored as null, and the later
            // steps then work with empty lists.
            self->m_diagnostics->setReachabilityConfig(std::dynamic_pointer_cast<ReachabilityConfig>(loaded));
            self->m_model->setStatus(hostRow, applicationString("SUCCESS"));
            self->runPostLoginTests();
        },
        [self, hostRow](const DravoModelError&) {
            if (!self || self->shouldStopRunningTests())
                return;
            self->m_model->setStatus(hostRow, applicationString("FAILURE"));
            // The run ends here because the hosts for the remaining probes come from the
            // configuration that failed to load.
            self->endTests();
        });
}

// Gathers on the main thread all that the probes need and copies it into the closures, so the pool
// task never reads the window's members directly.
void NetworkDiagnosticWindowController::runPostLoginTests()
{
    const std::shared_ptr<ReachabilityConfig> config = m_diagnostics->reachabilityConfig();
    const QStringList push = config ? QVariant(config->push()).toStringList() : QStringList();
    const QStringList screen = config ? QVariant(config->screen()).toStringList() : QStringList();
    QVariantList audio = config ? config->audio() : QVariantList();
    // The WebSocket URL is put into the same form as the listed hosts so that one loop handles
    // both. With two listed hosts and a URL, the loop runs three times, the URL first.
    if (config && !config->audioWebsocketUrl().isEmpty())
        audio.prepend(
            QVariantMap{{QStringLiteral("hostinfo"), config->audioWebsocketUrl()}, {QStringLiteral("mode"), 4}});
    const QString pushDescription = m_diagnostics->hostInfoForService(QStringLiteral("push"));
    const QString screenDescription = m_diagnostics->hostInfoForService(QStringLiteral("screen"));
    const QUrl components = m_diagnostics->pushUrlComponents();
    const std::shared_ptr<ReachabilityProbes> probes = m_diagnostics->probes();
    const std::shared_ptr<std::atomic_bool> stop = m_shouldStop;
    QPointer<NetworkDiagnosticWindowController> self(this);
    QPointer<KivoDiagnostics> diagnostics = m_diagnostics;
    // A row reaches the table only while the window is open.
    const auto post = [self, stop](std::function<void(NetworkDiagnosticWindowController&)> step) {
        // The step is queued on the application object because the window may be gone by the time
        // the pool thread posts. Testing self inside the queued call, on the thread that owns the
        // window, means it cannot vanish between the test and the step. The queue also keeps the
        // rows in probe order.
        QMetaObject::invokeMethod(
            qApp,
            [self, stop, step] {
                if (self && !stop->load())
                    step(*self);
            },
            Qt::QueuedConnection);
    };
    const auto result = [](bool ok) { return ok ? applicationString("SUCCESS") : applicationString("FAILED"); };
    m_diagnostics->proxy([=](proxy_param_s record) {
        // The closures are copied and run later, so they share one record through this pointer.
        // Each way out of them must call proxy_param_clear once, and not before the last probe
        // that uses the record.
        auto proxy = std::make_shared<proxy_param_s>(record);
        if (!diagnostics || stop->load()) {
            proxy_param_clear(proxy.get());
            return;
        }
        diagnostics->runOnPool([=] {
            // Capturing by reference works here because finish is called only inside this task and
            // is never posted.
            const auto finish = [&] { proxy_param_clear(proxy.get()); };
            if (stop->load())
                return finish();
            const bool pushReachable = probes->push(push, components);
            // Captured by value, since the step may run after the task has gone on or ended.
            post([=](NetworkDiagnosticWindowController& window) {
                window.appendRow(applicationString("Connecting to push host %1").arg(pushDescription),
                                 result(pushReachable));
            });
            for (const QVariant& entry : audio) {
                if (stop->load())
                    return finish();
                const QVariantMap host = entry.toMap();
                const bool reachable = probes->audioHost(host.value(QStringLiteral("hostinfo")).toString(),
                                                         host.value(QStringLiteral("mode")).toInt(), proxy.get());
                post([=](NetworkDiagnosticWindowController& window) {
                    window.appendRow(applicationString("Connecting to audio host %1")
                                         .arg(KivoDiagnostics::descriptionForAudioHostDictionary(host)),
                                     result(reachable));
                });
            }
            if (stop->load())
                return finish();
            // An empty optional means that the probe gave no verdict, which the table shows as
            // "NOT TESTED" and not as a failure.
            const std::optional<bool> screenReachable = probes->screen(screen, proxy.get());
            finish();
            post([=](NetworkDiagnosticWindowController& window) {
                window.appendRow(applicationString("Connecting to screen host %1").arg(screenDescription),
                                 screenReachable ? result(*screenReachable) : applicationString("NOT TESTED"));
                // Ending in the same step as the last row ensures that the window says "Complete."
                // only after the rows queued earlier are in the table.
                window.endTests();
            });
        });
    });
}

// Reached after the last probe and also after a failed host check. Support mail is enabled only
// now, so that a mail sent from the button holds the rows of the ended run.
void NetworkDiagnosticWindowController::endTests()
{
    m_running = false;
    m_ui->diagnosticProgressIndicator->hide();
    m_ui->diagnosticLabel->setText(applicationString("Complete."));
    m_ui->contactSupportButton->setEnabled(true);
    m_ui->doneButton->setText(applicationString("Close"));
}

QUrl NetworkDiagnosticWindowController::supportMailURL() const
{
    QString body;
    // Each row becomes one line followed by a blank one, such as "Checking network... CONNECTED".
    for (const Row& row : m_model->rows())
        body += row.description + QLatin1Char(' ') + row.status + QStringLiteral("\n\n");
    QString address = UserDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(kKivoSupportEmailKey));
    if (address.isEmpty())
        address = QStringLiteral("support@%1").arg(QLatin1String(service::kDomain));
    // Every part percent-encoded as UTF-8, so that no text of a row can add fields to the link.
    const QByteArray link = "mailto:" + QUrl::toPercentEncoding(address, "@")
        + "?subject=" + QUrl::toPercentEncoding(QStringLiteral("Kivo Network Diagnostics"))
        + "&body=" + QUrl::toPercentEncoding(body);
    // The link is already encoded, and fromEncoded takes it as such: a space written as %20 does
    // not turn into %2520.
    return QUrl::fromEncoded(link, QUrl::StrictMode);
}

void NetworkDiagnosticWindowController::userClickedContactSupportButton()
{
    QDesktopServices::openUrl(supportMailURL());
}

QPushButton* NetworkDiagnosticWindowController::doneButton() const
{
    return m_ui->doneButton;
}
QPushButton* NetworkDiagnosticWindowController::contactSupportButton() const
{
    return m_ui->contactSupportButton;
}
QLabel* NetworkDiagnosticWindowController::diagnosticLabel() const
{
    return m_ui->diagnosticLabel;
}
QTableView* NetworkDiagnosticWindowController::diagnosticTableView() const
{
    return m_ui->diagnosticTableView;
}

} // namespace kivo
