/*
 * Runs one fixed command, chosen by a label, and turns its exit code into true or false. The label
 * is turned into a command first; an unknown label gives an empty program and ends the call before
 * the runner is used.
 */
#include "app/Shell/PrivilegedHelper.h"

#include "platform/Log.h"

#include <QProcess>

namespace kivo {

// Blocks the calling thread: up to 5 s for the start, 30 s for the end and 1 s more after a kill.
int SystemProcessRunner::run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return -1;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    // An exit code means something only after a normal exit, so a crash is answered with -1.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

HelperCommand helperCommandForLabel(const QString& label)
{
    if (label == QLatin1String(KivoAudioHelperLabel)) {
        // The user's sound server and its session manager; units that are not running are left
        // alone.
        return {QStringLiteral("systemctl"),
                {QStringLiteral("--user"), QStringLiteral("try-restart"), QStringLiteral("pipewire.service"),
                 QStringLiteral("pipewire-pulse.service"), QStringLiteral("wireplumber.service"),
                 QStringLiteral("pulseaudio.service")}};
    }
    return {};
}

bool runPrivilegedHelper(const QString& label, ProcessRunner& runner)
{
    const HelperCommand command = helperCommandForLabel(label);
    if (command.program.isEmpty()) {
        KLOG_ERROR("runPrivilegedHelper: no helper with this label");
        return false;
    }
    const int status = runner.run(command.program, command.arguments);
    if (status != 0) {
        KLOG_ERROR("runPrivilegedHelper: restarting the sound service failed: exit status %d", status);
        return false;
    }
    return true;
}

bool runPrivilegedHelper(const QString& label)
{
    SystemProcessRunner runner;
    // The runner can live on the stack because run() does not return before it is done with the
    // process.
    return runPrivilegedHelper(label, runner);
}

} // namespace kivo
