#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace kivo::test {

// One fake service of tests/fakes, a Node.js program, running for the life of this object. The
// program announces where it listens as one JSON line on its standard output; it ends when this
// object goes, or when the test process dies (its standard input closes).
class FakeServiceProcess {
public:
    // Starts tests/fakes/<script> with `arguments` and waits (bounded) for its announcement.
    explicit FakeServiceProcess(const QString& script, const QStringList& arguments = {});
    ~FakeServiceProcess();
    FakeServiceProcess(const FakeServiceProcess&) = delete;
    FakeServiceProcess& operator=(const FakeServiceProcess&) = delete;

    // Whether the program started and announced itself.
    bool isRunning() const;
    // The announcement, e.g. {"port": 40123, "controlPort": 40124}.
    const QJsonObject& announcement() const { return m_announcement; }
    int port(const QString& key) const { return m_announcement.value(key).toInt(); }
    // Why the start failed, for test messages.
    const QString& failure() const { return m_failure; }

private:
    std::unique_ptr<QProcess> m_process;
    QJsonObject m_announcement;
    QString m_failure;
};

} // namespace kivo::test
