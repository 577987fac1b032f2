#pragma once

// Restarting the user's sound service when the audio engine cannot start its audio subsystem.
// On this system the job needs no privilege: the sound service runs as the user's own service, so
// the helper is one fixed user-level command, run directly (no shell) through a process runner
// that tests replace. No part of the command comes from outside; the only input, the helper's
// label, picks the command and an unknown label runs nothing.

#include <QString>
#include <QStringList>

namespace kivo {

inline constexpr const char* KivoAudioHelperLabel = "com.kivo.audio.coreaudiohelper";

// Runs a program with its arguments and answers its exit code (-1 when it could not start, did
// not end in time or crashed).
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual int run(const QString& program, const QStringList& arguments) = 0;
};

// The runner of the real program: QProcess, no shell, 30 s at most.
class SystemProcessRunner : public ProcessRunner {
public:
    int run(const QString& program, const QStringList& arguments) override;
};

// The fixed command of the helper with this label; empty program for an unknown label.
struct HelperCommand {
    QString program;
    QStringList arguments;
};
HelperCommand helperCommandForLabel(const QString& label);

// True when the helper's command ran and exited 0. Every failure is one error line naming
// runPrivilegedHelper, and false; nothing is shown. Holds no state between calls.
bool runPrivilegedHelper(const QString& label, ProcessRunner& runner);
bool runPrivilegedHelper(const QString& label);

} // namespace kivo
