#pragma once

// What the push channel tells the objects subscribed to its channels. Every method is optional:
// the defaults do nothing. All calls arrive on the main thread.

#include <QJsonObject>
#include <QString>

namespace kivo {

class Juggernaut;

class JuggernautDelegate {
public:
    virtual ~JuggernautDelegate() = default;

    // After every connect, to every delegate of every channel.
    virtual void didConnect(Juggernaut& /*juggernaut*/) { }
    // After every end of a connection or failed attempt; `abnormal` is false only when the end
    // completed a requested close.
    virtual void didDisconnect(Juggernaut& /*juggernaut*/, bool /*abnormal*/) { }
    // A channel was subscribed at the relay. It is announced to the delegates of every channel,
    // so a delegate compares `channel` with its own.
    virtual void didSubscribe(Juggernaut& /*juggernaut*/, const QString& /*channel*/) { }
    // This delegate left `channel` as its last subscriber.
    virtual void didUnsubscribe(Juggernaut& /*juggernaut*/, const QString& /*channel*/) { }
    // A message for `channel` arrived, decoded.
    virtual void didReceiveData(const QJsonObject& /*data*/, const QString& /*channel*/) { }
    // The same message as its JSON text; called after didReceiveData.
    virtual void didReceiveMessage(const QString& /*message*/, const QString& /*channel*/) { }

    // How the channel names the delegate in its log.
    virtual QString description() const { return QStringLiteral("0x%1").arg(quintptr(this), 0, 16); }
};

} // namespace kivo
