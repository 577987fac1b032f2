/*
 * Keeps a push channel connected to its relay and hands arriving messages to delegates by channel
 * name. connect() makes a new SocketIO, whose reports come back through the four SocketIODelegate
 * methods and move m_state. A loss nobody requested arms a timer that calls connect() again, while
 * a requested close ends in StateDisconnected. m_connectingSocket is the latest attempt and
 * m_socket the last one that connected; the two are equal once an attempt succeeds.
 * m_propertiesMutex is not re-entrant, so it is held just to read or swap members and released
 * before sockets or delegates are called.
 */
#include "push/Juggernaut/Juggernaut.h"

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "push/SocketIO/SocketIOHandshake.h"
#include "push/SocketIO/SocketIOPacketMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace kivo {

std::shared_ptr<Juggernaut> Juggernaut::sharedInstance()
{
    static const std::shared_ptr<Juggernaut> instance = create();
    return instance;
}

std::shared_ptr<Juggernaut> Juggernaut::create(UrlComponents urlComponents, std::uint64_t capabilities,
                                               std::shared_ptr<Clock> clock)
{
    // The constructor is private, so make_shared cannot reach it. The object must live in a
    // shared_ptr, because connect() and the socket reports use weak_from_this() and
    // shared_from_this().
    return std::shared_ptr<Juggernaut>(new Juggernaut(std::move(urlComponents), capabilities, std::move(clock)));
}

Juggernaut::Juggernaut(UrlComponents urlComponents, std::uint64_t capabilities, std::shared_ptr<Clock> clock)
    : m_capabilities(capabilities == 0 ? 2 : capabilities), m_clock(clock ? std::move(clock) : Clock::system()),
      m_urlComponents(urlComponents ? std::move(urlComponents) : std::make_shared<QUrl>())
{
    // Works on the shared QUrl itself, so a caller that keeps the pointer sees the defaults filled
    // in.
    SocketIOHandshake::completeUrlComponents(*m_urlComponents);
}

Juggernaut::~Juggernaut()
{
    // The timer callbacks hold weak references and would do nothing after this point; cancelling
    // just keeps them from waiting for a channel that is gone.
    if (m_resetThrottleTimer)
        m_resetThrottleTimer->cancel();
    for (const std::shared_ptr<Timer>& timer : m_reconnectTimers)
        timer->cancel();
}

Juggernaut::UrlComponents Juggernaut::urlComponents() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_urlComponents;
}

bool Juggernaut::setUrlComponents(UrlComponents urlComponents)
{
    {
        std::lock_guard lock(m_propertiesMutex);
        // Compares pointers, not addresses. m_urlComponents is never null, so passing null always
        // counts as a change and stores a new empty QUrl.
        if (urlComponents == m_urlComponents)
            return false;
        m_urlComponents = urlComponents ? std::move(urlComponents) : std::make_shared<QUrl>();
    }
    // While closing, disconnected or waiting to reconnect, the address is just stored and the next
    // connect() reads it. The lock must be gone by here, because connect() takes the same mutex
    // through urlComponents().
    if (!isActive())
        return false;
    reconnect();
    return true;
}

QString Juggernaut::relayBaseURL() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_relayBaseURL;
}

void Juggernaut::setRelayBaseURL(const QString& relayBaseURL)
{
    std::lock_guard lock(m_propertiesMutex);
    m_relayBaseURL = relayBaseURL;
}

std::shared_ptr<SocketIO> Juggernaut::socket() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_socket;
}

QString Juggernaut::sessionId() const
{
    // Reads the last connected socket, so while a new attempt is under way this is still the
    // previous session's id.
    const std::shared_ptr<SocketIO> current = socket();
    return current && current->handshake() ? current->handshake()->sessionId() : QString();
}

QString Juggernaut::host() const
{
    return urlComponents()->host();
}

QStringList Juggernaut::channelNames() const
{
    std::lock_guard lock(m_tableMutex);
    QStringList names;
    for (const auto& [name, delegates] : m_channels)
        names.append(name);
    return names;
}

std::vector<Juggernaut::DelegatePtr> Juggernaut::delegatesForChannel(const QString& channel) const
{
    std::lock_guard lock(m_tableMutex);
    for (const auto& [name, delegates] : m_channels) {
        if (name == channel)
            return delegates;
    }
    return {};
}

Juggernaut::Table::iterator Juggernaut::findChannel(const QString& channel)
{
    // The caller must hold m_tableMutex, and the iterator is good only until the table next gains
    // or loses a channel.
    return std::find_if(m_channels.begin(), m_channels.end(),
                        [&](const auto& entry) { return entry.first == channel; });
}

void Juggernaut::subscribe(const QString& channel, const DelegatePtr& delegate)
{
    if (!delegate)
        return;
    // Held to the end, across connect() and the delegate calls, so the mutex has to be re-entrant
    // for a delegate that subscribes again from inside.
    std::lock_guard lock(m_tableMutex);
    bool isNewChannel = false;
    const auto entry = findChannel(channel);
    if (entry != m_channels.end()) {
        // A delegate already present is not added twice, but the state switch below still runs, so
        // repeating a subscription on an idle channel starts a connection.
        if (std::find(entry->second.begin(), entry->second.end(), delegate) == entry->second.end())
            entry->second.push_back(delegate);
        KLOG_INFO("Subscribing delegate:%s to existing channel; channel=%s", qUtf8Printable(delegate->description()),
                  qUtf8Printable(channel));
    } else {
        m_channels.emplace_back(channel, std::vector<DelegatePtr>{delegate});
        isNewChannel = true;
        KLOG_INFO("Subscribing delegate:%s to new channel; channel=%s", qUtf8Printable(delegate->description()),
                  qUtf8Printable(channel));
    }

    // Example: while connected, the first delegate of "news" sends a subscribe message, and a
    // second delegate of "news" sends nothing and triggers no didSubscribe.
    switch (m_state) {
    case StateClosing:
    case StateDisconnected:
    // Subscribing during a back-off wait connects at once instead of waiting for the timer. During
    // StateClosing the new attempt becomes the current one, so the old socket's close report is
    // then ignored.
    case StateWaitingToReconnect: connect(); break;
    case StateConnected:
        if (isNewChannel) {
            sendObject(subscribeObject(channel));
            performBlockWithDelegates([&](const DelegatePtr& each) { each->didSubscribe(*this, channel); });
        }
        break;
    default: // connecting: the resubscribe after the connect carries the channel
        break;
    }
}

void Juggernaut::unsubscribe(const QString& channel, const DelegatePtr& delegate)
{
    KLOG_INFO("Unsubscribing from channel; channel=%s", qUtf8Printable(channel));
    std::lock_guard lock(m_tableMutex);
    const auto entry = findChannel(channel);
    if (entry == m_channels.end())
        return;
    std::vector<DelegatePtr>& delegates = entry->second;
    const auto found = std::find(delegates.begin(), delegates.end(), delegate);
    if (found == delegates.end())
        return;
    const DelegatePtr leaving = *found; // alive until it has been told
    delegates.erase(found);
    if (!delegates.empty())
        return;
    // Erased before the relay and the delegate are told, so a didUnsubscribe that looks at the
    // table no longer finds the channel. `entry` and `delegates` must not be used after this.
    m_channels.erase(entry);
    if (m_state == StateConnected)
        sendObject(unsubscribeObject(channel));
    leaving->didUnsubscribe(*this, channel);
}

void Juggernaut::sendObject(const QJsonObject& object)
{
    // Uses the last connected socket, and nothing is sent before the first connect. Unlike
    // sendMessage() it does not check for an open socket, so SocketIO may queue the packet.
    if (const std::shared_ptr<SocketIO> current = socket())
        current->sendPacket(std::make_shared<SocketIOPacketMessage>(object));
}

void Juggernaut::sendMessage(const QJsonObject& message)
{
    const std::shared_ptr<SocketIO> current = socket();
    if (!current || current->state() != SocketIO::StateOpen)
        return;
    QJsonObject published = message;
    // insert() replaces existing keys, so "except" and "type" in the caller's message are
    // overwritten. Example: {"channel":"news"} in session "ab" goes out as
    // {"channel":"news","except":["ab"],"type":"publish"}.
    published.insert(QStringLiteral("except"), QJsonArray{current->handshake()->sessionId()});
    published.insert(QStringLiteral("type"), QStringLiteral("publish"));
    current->sendPacket(std::make_shared<SocketIOPacketMessage>(published));
}

void Juggernaut::sendPing()
{
    const std::shared_ptr<SocketIO> current = socket();
    // Checked here because SocketIO queues packets while it is not open, and a late heartbeat
    // would then go out after the connect.
    if (!current || current->state() != SocketIO::StateOpen)
        return;
    KLOG_INFO("sending ping");
    current->sendPacket(std::make_shared<SocketIOPacket>(SocketIOPacket::HeartbeatType));
}

void Juggernaut::connect(bool force)
{
    // Re-entrant because a handshake can fail inside connectWithSocket(), and a delegate told of
    // that may call connect() again before this call returns.
    std::lock_guard lock(m_instanceMutex);
    if (!force && isActive())
        return;
    // Only a connect out of the back-off wait counts as reconnecting; a forced one from
    // StateConnected goes to StateConnecting.
    m_state = m_state == StateWaitingToReconnect ? StateReconnecting : StateConnecting;

    // A forced connection replaces the sockets of the running connection and attempt: they are
    // closed and nothing they report any more reaches the channel.
    if (force) {
        std::shared_ptr<SocketIO> replaced[2];
        {
            std::lock_guard properties(m_propertiesMutex);
            replaced[0] = m_socket;
            // After a successful connect both pointers name the same socket, and this keeps it
            // from being closed twice.
            replaced[1] = m_connectingSocket != m_socket ? m_connectingSocket : nullptr;
        }
        for (const std::shared_ptr<SocketIO>& old : replaced) {
            if (!old)
                continue;
            // The delegate is removed before the close, so the old socket's close report cannot be
            // taken for the loss of the new connection.
            old->setDelegate({});
            old->disconnect();
        }
    }

    const UrlComponents components = urlComponents();
    // Address, relay base URL and headers are read afresh for each attempt. The socket gets a weak
    // reference, so it does not keep the channel alive.
    connectWithSocket(SocketIO::create(*components, relayBaseURL(), websocketHeaders(), weak_from_this(), m_clock));
}

void Juggernaut::connectWithSocket(const std::shared_ptr<SocketIO>& socket)
{
    {
        std::lock_guard lock(m_propertiesMutex);
        // Stored before connect(), because a failure reported from inside that call must already
        // pass isCurrentAttempt(); otherwise it would be ignored and no reconnect would be
        // scheduled.
        m_connectingSocket = socket;
    }
    socket->connect();
}

void Juggernaut::disconnect()
{
    // Set first, so that the close report is read as requested and does not start a reconnect.
    m_state = StateClosing;
    // Signing out must not bring the connection back by itself: a reconnect waiting for its time
    // is cancelled, and an attempt under way is given up (released, its handshake or WebSocket
    // goes with it, and nothing it reports reaches the channel).
    for (const std::shared_ptr<Timer>& timer : std::exchange(m_reconnectTimers, {}))
        timer->cancel();
    Table released;
    {
        std::lock_guard lock(m_tableMutex);
        // The table is empty before the close report arrives, so the delegates dropped here hear
        // neither didUnsubscribe nor, unless they subscribe again, didDisconnect.
        released = std::exchange(m_channels, {});
    }
    std::shared_ptr<SocketIO> abandoned;
    {
        std::lock_guard lock(m_propertiesMutex);
        // Points the attempt back at the standing socket, so that socket's own close report is
        // still accepted and moves the state to StateDisconnected.
        if (m_connectingSocket != m_socket)
            abandoned = std::exchange(m_connectingSocket, m_socket);
    }
    if (abandoned) {
        abandoned->setDelegate({});
        abandoned->disconnect();
    }
    if (const std::shared_ptr<SocketIO> current = socket())
        current->disconnect();
    // The delegates and the abandoned attempt are released here, after the locks.
}

void Juggernaut::close()
{
    // This value is what makes didDisconnectWithError() end in StateDisconnected instead of arming
    // a reconnect timer.
    m_state = StateClosing;
    if (const std::shared_ptr<SocketIO> current = socket())
        current->disconnect();
}

void Juggernaut::performBlockWithDelegates(const DelegateBlock& block, const QStringList& channels)
{
    // The copies keep the delegates alive and let a block change the table while it runs. A
    // delegate that leaves during the call is still called if its turn comes later.
    std::vector<std::vector<DelegatePtr>> snapshot;
    {
        std::lock_guard lock(m_tableMutex);
        for (const QString& channel : channels) {
            const auto entry = findChannel(channel);
            if (entry != m_channels.end())
                snapshot.push_back(entry->second);
        }
    }
    for (const std::vector<DelegatePtr>& delegates : snapshot) {
        for (const DelegatePtr& delegate : delegates)
            block(delegate);
    }
}

void Juggernaut::performBlockWithDelegates(const DelegateBlock& block)
{
    // A delegate subscribed to two channels is called twice, once for each.
    performBlockWithDelegates(block, channelNames());
}

void Juggernaut::resetThrottle()
{
    KLOG_INFO("resetting throttle");
    // The next loss then reconnects with no wait, as throttleDelays[0] is 0.
    m_throttledAttempts = 0;
}

QJsonObject Juggernaut::subscribeObject(const QString& channel)
{
    return {{QStringLiteral("type"), QStringLiteral("subscribe")}, {QStringLiteral("channel"), channel}};
}

QJsonObject Juggernaut::unsubscribeObject(const QString& channel)
{
    return {{QStringLiteral("type"), QStringLiteral("unsubscribe")}, {QStringLiteral("channel"), channel}};
}

QJsonObject Juggernaut::resubscribeObject(const QStringList& channels)
{
    return {{QStringLiteral("type"), QStringLiteral("resubscribe")},
            {QStringLiteral("channels"), QJsonArray::fromStringList(channels)}};
}

QList<SocketIOWebsocketHeader> Juggernaut::websocketHeaders() const
{
    return {{QStringLiteral("X-Push-Capabilities"), QString::number(m_capabilities)}};
}

void Juggernaut::postState(int state)
{
    // The state is passed in and not read from m_state, because the callers post before they
    // change m_state.
    NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(JuggernautConnectionStateNotification),
                                                             nullptr,
                                                             {{QString::fromLatin1(JuggernautConnectionState), state}});
}

bool Juggernaut::isCurrentAttempt(const std::shared_ptr<SocketIO>& socket) const
{
    std::lock_guard lock(m_propertiesMutex);
    // The null check matters: before the first attempt m_connectingSocket is null too, and two
    // nulls would compare equal.
    return socket && socket == m_connectingSocket;
}

void Juggernaut::didConnect(const std::shared_ptr<SocketIO>& socket)
{
    if (!isCurrentAttempt(socket))
        return;
    // Keeps the channel alive should an observer or delegate release the last other reference
    // during these calls.
    auto self = shared_from_this();
    // Observers still see the previous state and session.
    postState(StateConnected);
    KLOG_INFO("Connected to %s", qUtf8Printable(host()));
    {
        std::lock_guard lock(m_propertiesMutex);
        // Must come before the resubscribe below, because sendObject() writes to m_socket.
        m_socket = socket;
    }
    m_state = StateConnected;

    // A connection that stands for as long as the last wait clears the back-off.
    if (m_resetThrottleTimer)
        m_resetThrottleTimer->cancel();
    const std::weak_ptr<Juggernaut> weakSelf = self;
    // The index was already raised when the reconnect timer fired. Example: after one loss and its
    // immediate reconnect it is 1, so the back-off clears once 5 seconds pass without another
    // loss.
    m_resetThrottleTimer = m_clock->singleShot(std::chrono::seconds(throttleDelays[m_throttledAttempts]),
                                               DispatchQueue::main(), [weakSelf] {
                                                   if (const auto strongSelf = weakSelf.lock())
                                                       strongSelf->resetThrottle();
                                               });

    performBlockWithDelegates([&](const DelegatePtr& delegate) { delegate->didConnect(*this); });

    std::lock_guard lock(m_tableMutex);
    // Read after the didConnect calls, so channels that delegates added or left there are counted.
    // With the table still locked, the names sent and the names announced are the same list.
    const QStringList names = channelNames();
    sendObject(resubscribeObject(names));
    // Here each name is announced just to its own delegates, while subscribe() announces a new
    // channel to those of every channel.
    for (const QString& name : names)
        performBlockWithDelegates([&](const DelegatePtr& delegate) { delegate->didSubscribe(*this, name); }, {name});
}

void Juggernaut::didDisconnectWithError(const std::shared_ptr<SocketIO>& socket, const std::optional<Error>& /*error*/)
{
    const int entered = m_state;
    // One failure can be reported twice, as an error and then as a close. The first report moves
    // the state to waiting, and the second stops here, or at isCurrentAttempt() if a new attempt
    // has already begun.
    if (entered == StateDisconnected || entered == StateWaitingToReconnect || !isCurrentAttempt(socket))
        return;
    auto self = shared_from_this();
    const bool requested = entered == StateClosing;
    postState(requested ? StateDisconnected : StateWaitingToReconnect);
    KLOG_INFO("Disconnected %s from %s", requested ? "" : "abnormally", qUtf8Printable(host()));

    if (requested) {
        m_state = StateDisconnected;
        socket->setDelegate({});
    } else {
        m_state = StateWaitingToReconnect;
        const int delay = throttleDelays[m_throttledAttempts];
        KLOG_INFO("throttling reconnect; delaying for %d seconds", delay);
        // Without this the back-off could be cleared by a connection that no longer stands.
        if (m_resetThrottleTimer)
            m_resetThrottleTimer->cancel();
        const std::weak_ptr<Juggernaut> weakSelf = self;
        // Fired or cancelled timers are dropped here, so the list does not grow with each loss.
        std::erase_if(m_reconnectTimers, [](const std::shared_ptr<Timer>& timer) { return !timer->isValid(); });
        m_reconnectTimers.push_back(m_clock->singleShot(std::chrono::seconds(delay), DispatchQueue::main(), [weakSelf] {
            const auto strongSelf = weakSelf.lock();
            if (!strongSelf)
                return;
            // Raised when the wait ends, not when the connection is lost, and capped at the last
            // index of throttleDelays. Failures in a row therefore wait 0, 5, 10, 15, 30 and then
            // 30 seconds again.
            strongSelf->m_throttledAttempts = std::min(strongSelf->m_throttledAttempts + 1, 4);
            // Not forced, so it does nothing if a subscribe or another caller has already started
            // a connection during the wait.
            strongSelf->connect();
        }));
    }

    // Comes last, so a delegate sees the new state and may subscribe from inside the call, which
    // connects at once.
    performBlockWithDelegates([&](const DelegatePtr& delegate) { delegate->didDisconnect(*this, !requested); });
}

void Juggernaut::didReceiveError(const std::shared_ptr<SocketIO>& socket, const std::optional<Error>& error)
{
    KLOG_ERROR("Received error; error=%s", error ? qUtf8Printable(error->description()) : "(null)");
    // An error is handled as the end of the connection. If it arrives in StateClosing it completes
    // the requested close, and no reconnect follows.
    if (m_state != StateDisconnected && m_state != StateWaitingToReconnect)
        didDisconnectWithError(socket, error);
}

void Juggernaut::didReceiveMessage(const std::shared_ptr<SocketIO>& socket, const QString& data)
{
    {
        std::lock_guard lock(m_propertiesMutex);
        // Messages are taken from the standing socket or the latest attempt; whatever a replaced
        // socket still delivers is dropped.
        if (!socket || (socket != m_socket && socket != m_connectingSocket))
            return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &parseError);
    // Text such as [1,2] parses without error but is not an object, so it needs a reason of its
    // own.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        const QString reason = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                            : QStringLiteral("not a JSON object");
        KLOG_ERROR("Error deserializing JSON; error=%s", qUtf8Printable(reason));
        return;
    }
    const QJsonObject message = document.object();
    const QJsonValue channel = message.value(QStringLiteral("channel"));
    // A message without a text "channel" has no addressee and is dropped without a log line.
    if (!channel.isString())
        return;
    const QString name = channel.toString();
    auto self = shared_from_this();
    performBlockWithDelegates(
        [&](const DelegatePtr& delegate) {
            delegate->didReceiveData(message, name);
            delegate->didReceiveMessage(data, name);
        },
        {name});
}

} // namespace kivo
