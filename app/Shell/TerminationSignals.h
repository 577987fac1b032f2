#pragma once

// SIGTERM and SIGINT as requests to quit, delivered on the main thread. The signal handlers do
// nothing but write the signal's number, one byte, to a socket pair; a QSocketNotifier on the other
// end reads it in the event loop and emits terminationRequested once per signal received. The
// program connects that to the same quit as the menu's, so a signal ends it in order.
//
// One instance at a time per process (the handlers are process-wide); made and destroyed on the
// main thread. The destructor puts the handlers that were there before back first, then closes the
// pair, so a late signal never writes to a closed or reused descriptor. Failure: when the pair
// cannot be made, isInstalled() is false, one error line says why, and the signals keep their
// previous handling. Logs nothing else.

#include <QObject>

#include <memory>

#include <signal.h>

class QSocketNotifier;

namespace kivo {

class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    // SIGTERM or SIGINT arrived.
    void terminationRequested(int signalNumber);

private:
    void readSignals();

    int m_readEnd = -1;
    int m_writeEnd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previousTerminate { };
    struct sigaction m_previousInterrupt { };
};

} // namespace kivo
