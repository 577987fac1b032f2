#include "FakeServiceProcess.h"

#include "TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QStandardPaths>

namespace kivo::test {

FakeServiceProcess::FakeServiceProcess(const QString& script, const QStringList& arguments) : process_(std::make_unique<QProcess>())
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        failure_ = QStringLiteral("node is not installed");
        return;
    }
    const QDir fakes(QStringLiteral(KIVO_FAKES_DIR));
    process_->setProgram(node);
    process_->setArguments(QStringList{QStringLiteral("--no-deprecation"), fakes.filePath(script)} + arguments);
    process_->setWorkingDirectory(fakes.path());
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start();

    QByteArray output;
    const bool announced = waitUntil(
        [&] {
            output += process_->readAllStandardOutput();
            return output.contains('\n') || process_->state() == QProcess::NotRunning;
        },
        std::chrono::seconds(20));
    const QJsonDocument document = QJsonDocument::fromJson(output.left(output.indexOf('\n')));
    if (!announced || !document.isObject()) {
        failure_ = QStringLiteral("%1 did not announce its ports (output: %2)").arg(script, QString::fromUtf8(output));
        return;
    }
    announcement_ = document.object();
}

FakeServiceProcess::~FakeServiceProcess()
{
    if (process_->state() == QProcess::NotRunning)
        return;
    process_->closeWriteChannel();  // the program ends when its input closes
    process_->terminate();
    if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

bool FakeServiceProcess::isRunning() const
{
    return !announcement_.isEmpty() && process_->state() == QProcess::Running;
}

} // namespace kivo::test
