/*
 * Runs a Node.js script as a child process, reads one JSON line from its output and keeps that
 * object as the announcement. A failed start leaves the announcement empty and a text in
 * m_failure; the constructor still returns normally, so a caller asks isRunning() before using a
 * port. The destructor ends the program.
 */
#include "tests/support/FakeServiceProcess.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QStandardPaths>

namespace kivo::test {

FakeServiceProcess::FakeServiceProcess(const QString& script, const QStringList& arguments)
    : m_process(std::make_unique<QProcess>())
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        m_failure = QStringLiteral("node is not installed");
        return;
    }
    const QDir fakes(QStringLiteral(KIVO_FAKES_DIR));
    m_process->setProgram(node);
    m_process->setArguments(QStringList{QStringLiteral("--no-deprecation"), fakes.filePath(script)} + arguments);
    m_process->setWorkingDirectory(fakes.path());
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start();

    QByteArray output;
    const bool announced = waitUntil([&] {
        output += m_process->readAllStandardOutput();
        // An early exit ends the wait at once instead of at the timeout.
        return output.contains('\n') || m_process->state() == QProcess::NotRunning;
    });
    // Without a line feed indexOf() gives -1 and left(-1) is empty, so the parse yields no object
    // and the failure branch below is taken.
    const QJsonDocument document = QJsonDocument::fromJson(output.left(output.indexOf('\n')));
    if (!announced || !document.isObject()) {
        m_failure = QStringLiteral("%1 did not announce its ports (output: %2)").arg(script, QString::fromUtf8(output));
        return;
    }
    m_announcement = document.object();
}

FakeServiceProcess::~FakeServiceProcess()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_process->closeWriteChannel(); // the program ends when its input closes
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

bool FakeServiceProcess::isRunning() const
{
    return !m_announcement.isEmpty() && m_process->state() == QProcess::Running;
}

} // namespace kivo::test
