/*
 * Runs one libnice agent on the network thread and turns its callbacks into observer calls. Start,
 * SetRemote and AddRemoteCandidate move to that thread through Invoke, while SendMany works on the
 * caller's thread. Two locks cover what they share: m_agentLock keeps the agent alive during a
 * send, and m_directLock guards the selected pair's socket, address and connected flag. Where both
 * are held, m_agentLock is taken first. Start has to set m_stream before remote candidates or
 * packets are accepted, and once Stop has begun both are refused.
 */
#include "media/rtc_kit/ice_transport.h"

#include <nice/agent.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "media/kit_adaptations/logging.h"
#include "media/rtc_kit/webrtc_sdp.h"

namespace cricket {
inline namespace kivo_kit {

namespace {

// libnice numbers components from 1, and Start asks for a single one, so this id fits each call
// below.
constexpr guint kComponent = 1;

// The signal handlers are plain functions matching libnice's signatures. The last argument is the
// pointer given at connection time, which Stop also uses to find and remove them.
void stateChanged(NiceAgent*, guint, guint, guint state, gpointer self)
{
    static_cast<IceTransport*>(self)->onState(state);
}

void newCandidate(NiceAgent*, NiceCandidate* candidate, gpointer self)
{
    static_cast<IceTransport*>(self)->onCandidate(candidate);
}

void gatheringDone(NiceAgent*, guint, gpointer self)
{
    static_cast<IceTransport*>(self)->onGatheringDone();
}

// Registered with nice_agent_attach_recv, not as a signal, so Stop has to detach it separately.
void received(NiceAgent*, guint, guint, guint length, gchar* data, gpointer self)
{
    static_cast<IceTransport*>(self)->onReceive(data, length);
}

void selectedPair(NiceAgent*, guint, guint, NiceCandidate*, NiceCandidate* remote, gpointer self)
{
    static_cast<IceTransport*>(self)->onSelectedPair(remote);
}

// The most packets one sendmmsg takes here.
constexpr size_t kBatch = 64;

} // namespace

// kNoHost excludes just the one string "host", so a type string it does not know passes.
bool IsGathered(IceCandidateTypes types, const std::string& candidate_type)
{
    switch (types) {
    case IceCandidateTypes::kNone: return false;
    case IceCandidateTypes::kRelay: return candidate_type == "relay";
    case IceCandidateTypes::kNoHost: return candidate_type != "host";
    case IceCandidateTypes::kAll: return true;
    }
    // Reached only by a value outside the enum, such as one cast from an integer; nothing is then
    // offered.
    return false;
}

IceTransport::IceTransport(rtc::Thread* network, IceTransportObserver* observer)
    : m_network(network), m_observer(observer)
{
}

IceTransport::~IceTransport()
{
    Stop();
}

void IceTransport::checkThread()
{
    // A callback on the wrong thread is counted and still handled.
    if (!m_network->IsCurrent())
        ++m_strayCallbacks;
}

bool IceTransport::Start(const IceConfig& config)
{
    // The lambda borrows config by reference; that holds because Invoke has to wait for the result
    // it returns.
    return m_network->Invoke<bool>([&] {
        m_agent = nice_agent_new_full(
            m_network->context(), NICE_COMPATIBILITY_RFC5245,
            static_cast<NiceAgentOption>(NICE_AGENT_OPTION_REGULAR_NOMINATION | NICE_AGENT_OPTION_CONSENT_FRESHNESS));
        if (!m_agent)
            return false;
        g_object_set(m_agent, "upnp", FALSE, "ice-tcp", FALSE, "controlling-mode", TRUE, nullptr);
        m_candidateTypes = config.candidate_types;
        // Without host and server-reflexive candidates on offer, no path may use them either.
        if (m_candidateTypes == IceCandidateTypes::kRelay || m_candidateTypes == IceCandidateTypes::kNone)
            g_object_set(m_agent, "force-relay", TRUE, nullptr);
        // g_object_set is variadic and converts nothing: each value must have its property's
        // width, and nullptr ends the list.
        if (!config.stun_host.empty())
            g_object_set(m_agent, "stun-server", config.stun_host.c_str(), "stun-server-port", config.stun_port,
                         nullptr);
        // A refused address is logged and skipped. If none is added, libnice discovers the host
        // addresses itself.
        for (const std::string& text : config.local_addresses) {
            NiceAddress address;
            nice_address_init(&address);
            if (!nice_address_set_from_string(&address, text.c_str())
                || !nice_agent_add_local_address(m_agent, &address))
                RTC_LOG(LS_WARNING) << "local address refused: " << text;
        }
        // Valid stream ids start at 1, which lets 0 stand for "no stream" in m_stream too.
        const guint stream = nice_agent_add_stream(m_agent, 1);
        if (stream == 0)
            return false;
        // The handlers go on before gathering starts, since libnice can report host candidates
        // from within that call.
        g_signal_connect(m_agent, "component-state-changed", G_CALLBACK(stateChanged), this);
        g_signal_connect(m_agent, "new-candidate-full", G_CALLBACK(newCandidate), this);
        g_signal_connect(m_agent, "candidate-gathering-done", G_CALLBACK(gatheringDone), this);
        g_signal_connect(m_agent, "new-selected-pair-full", G_CALLBACK(selectedPair), this);
        // These credentials replace the ones libnice makes for a new stream. The receive callback
        // must be attached to a context as well, or the agent cannot process incoming connectivity
        // checks.
        if (!nice_agent_set_local_credentials(m_agent, stream, config.ufrag.c_str(), config.pwd.c_str())
            || !nice_agent_attach_recv(m_agent, stream, kComponent, m_network->context(), received, this))
            return false;
        // Set only after the callback is attached, because SetRemote and SendMany read 0 as not
        // ready and Stop detaches only for a nonzero stream.
        m_stream = stream;
        if (!nice_agent_gather_candidates(m_agent, stream)) {
            RTC_LOG(LS_ERROR) << "ICE gathering did not start";
            return false;
        }
        return true;
    });
}

// Must run on the network thread, inside the caller's Invoke. Candidates that are unusable or fail
// to parse are left out of the list.
bool IceTransport::addRemote(const std::vector<Candidate>& candidates)
{
    GSList* list = nullptr;
    for (const Candidate& candidate : candidates) {
        if (!webrtc::IsUsableCandidate(candidate))
            continue;
        const std::string line = "a=" + webrtc::SdpSerializeCandidate(candidate);
        if (NiceCandidate* parsed = nice_agent_parse_remote_candidate_sdp(m_agent, m_stream, line.c_str()))
            list = g_slist_append(list, parsed);
    }
    // Nothing usable counts as success, so SetRemote can succeed on its credentials alone.
    if (!list)
        return true;
    // libnice copies what it keeps, so the list and its elements are still ours to free. The
    // result is negative on error, hence the test for more than zero.
    const int added = nice_agent_set_remote_candidates(m_agent, m_stream, kComponent, list);
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    return added > 0;
}

bool IceTransport::SetRemote(const std::string& ufrag, const std::string& pwd, const std::vector<Candidate>& candidates)
{
    return m_network->Invoke<bool>([&] {
        if (!m_agent || m_stream == 0 || m_stopped)
            return false;
        if (!nice_agent_set_remote_credentials(m_agent, m_stream, ufrag.c_str(), pwd.c_str()))
            return false;
        return addRemote(candidates);
    });
}

bool IceTransport::AddRemoteCandidate(const Candidate& candidate)
{
    // A single unusable candidate is reported as false here, whereas addRemote would skip it and
    // return true.
    if (!webrtc::IsUsableCandidate(candidate))
        return false;
    return m_network->Invoke<bool>([&] { return m_agent && !m_stopped && addRemote({candidate}); });
}

// The descriptor written to out is borrowed, without a reference of its own, so the caller must
// hold m_agentLock for as long as it uses it.
bool IceTransport::direct(Direct* out)
{
    std::lock_guard<std::mutex> guard(m_directLock);
    if (!m_connected || !m_directSocket)
        return false;
    out->fd = g_socket_get_fd(m_directSocket);
    out->remote = m_directRemote;
    out->length = m_directLength;
    return out->fd >= 0;
}

// The caller holds m_directLock. The old address may stay behind, as direct() refuses without a
// socket.
void IceTransport::dropDirectLocked()
{
    if (m_directSocket)
        g_object_unref(m_directSocket);
    m_directSocket = nullptr;
    m_directLength = 0;
}

int IceTransport::Send(const uint8_t* data, size_t length)
{
    const IcePacket packet{data, length};
    return SendMany(&packet, 1) == 1 ? static_cast<int>(length) : -1;
}

size_t IceTransport::SendMany(const IcePacket* packets, size_t count)
{
    // The shared lock keeps the agent, and with it the selected pair's socket, open.
    std::shared_lock<std::shared_mutex> guard(m_agentLock);
    const unsigned stream = m_stream;
    // Checked under the lock: Stop sets m_stopped before it waits for exclusive access, so a send
    // that starts later leaves here.
    if (m_stopped || stream == 0 || !m_agent)
        return 0;
    Direct to;
    // One packet at a time through the agent, ending at the first it does not take whole. With
    // three packets and the second refused, the result is 1.
    if (!direct(&to)) {
        size_t sent = 0;
        while (sent < count
               && nice_agent_send(m_agent, stream, kComponent, static_cast<guint>(packets[sent].length),
                                  reinterpret_cast<const gchar*>(packets[sent].data))
                   == static_cast<gint>(packets[sent].length))
            ++sent;
        return sent;
    }
    size_t sent = 0;
    mmsghdr messages[kBatch];
    iovec parts[kBatch];
    while (sent < count) {
        // 150 packets go out as batches of 64, 64 and 22.
        const size_t batch = std::min(count - sent, kBatch);
        for (size_t i = 0; i < batch; ++i) {
            parts[i] = {const_cast<uint8_t*>(packets[sent + i].data), packets[sent + i].length};
            // Zeroing first leaves no stale control data or flags in a reused entry.
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &to.remote;
            messages[i].msg_hdr.msg_namelen = to.length;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int done;
        // MSG_DONTWAIT matters because the shared lock is held: a send blocked on a full socket
        // buffer would hold up Stop. An interrupted call is repeated.
        do
            done = sendmmsg(to.fd, messages, static_cast<unsigned>(batch), MSG_DONTWAIT | MSG_NOSIGNAL);
        while (done < 0 && errno == EINTR);
        // A full buffer or an error ends the send with the count so far. A partial result goes on:
        // after 40 of 64, the next batch starts at packet 40.
        if (done <= 0)
            break;
        sent += static_cast<size_t>(done);
    }
    return sent;
}

void IceTransport::Stop()
{
    // Only the first call does the work, so the destructor may call Stop again.
    if (m_stopped.exchange(true))
        return;
    m_network->Invoke([this] {
        if (!m_agent)
            return;
        // Callbacks are cut off before the agent is closed, so none reaches this object during or
        // after the teardown.
        g_signal_handlers_disconnect_by_data(m_agent, this);
        if (m_stream != 0)
            nice_agent_attach_recv(m_agent, m_stream, kComponent, m_network->context(), nullptr, nullptr);
        // Waits for running sends to finish and is held until m_agent is null, so a later send
        // finds no agent.
        std::unique_lock<std::shared_mutex> guard(m_agentLock);
        {
            std::lock_guard<std::mutex> direct(m_directLock);
            dropDirectLocked();
            m_connected = false;
        }
        nice_agent_close_async(m_agent, nullptr, nullptr);
        g_object_unref(m_agent);
        m_agent = nullptr;
    });
}

void IceTransport::onState(unsigned state)
{
    checkThread();
    {
        std::lock_guard<std::mutex> guard(m_directLock);
        // Any other state clears the flag, which sends the next packets back through
        // nice_agent_send.
        m_connected = state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY;
    }
    IceState next = m_state;
    switch (state) {
    case NICE_COMPONENT_STATE_CONNECTING: next = IceState::kChecking; break;
    case NICE_COMPONENT_STATE_CONNECTED: next = IceState::kConnected; break;
    case NICE_COMPONENT_STATE_READY: next = IceState::kCompleted; break;
    case NICE_COMPONENT_STATE_FAILED: next = IceState::kFailed; break;
    // Disconnected is also the state a libnice component starts in, so it is ignored while nothing
    // else has been reported.
    case NICE_COMPONENT_STATE_DISCONNECTED:
        if (m_state != IceState::kNew)
            next = IceState::kDisconnected;
        break;
    default: break;
    }
    if (next == m_state)
        return;
    // A pair may be chosen before the nominated one: connected always comes before completed.
    if (next == IceState::kCompleted && m_state != IceState::kConnected)
        m_observer->OnStateChange(IceState::kConnected);
    m_state = next;
    m_observer->OnStateChange(next);
}

// Converts through SDP text to get the kit's own Candidate. The type filter acts here: the agent
// may hold candidates the observer never hears of.
void IceTransport::onCandidate(void* niceCandidate)
{
    checkThread();
    gchar* line = nice_agent_generate_local_candidate_sdp(m_agent, static_cast<NiceCandidate*>(niceCandidate));
    Candidate candidate;
    if (line && webrtc::SdpDeserializeCandidate(line, &candidate, nullptr)
        && IsGathered(m_candidateTypes, candidate.type))
        m_observer->OnCandidate(candidate);
    g_free(line);
}

void IceTransport::onGatheringDone()
{
    checkThread();
    m_observer->OnGatheringDone();
}

void IceTransport::onSelectedPair(void* remote)
{
    checkThread();
    const auto* candidate = static_cast<const NiceCandidate*>(remote);
    // A relayed local candidate has no socket of its own here (libnice wraps its packets).
    GSocket* socket = candidate && candidate->transport == NICE_CANDIDATE_TRANSPORT_UDP && !m_stopped
        ? nice_agent_get_selected_socket(m_agent, m_stream, kComponent)
        : nullptr;
    sockaddr_storage address{};
    // Stays 0 for a family other than IPv4 or IPv6, which rules out the direct path.
    socklen_t length = 0;
    if (socket) {
        nice_address_copy_to_sockaddr(&candidate->addr, reinterpret_cast<sockaddr*>(&address));
        if (address.ss_family == AF_INET)
            length = sizeof(sockaddr_in);
        else if (address.ss_family == AF_INET6)
            length = sizeof(sockaddr_in6);
    }
    std::lock_guard<std::mutex> guard(m_directLock);
    // The previous pair goes even when the new one has no usable socket, so packets cannot keep
    // going to the old address.
    dropDirectLocked();
    if (socket && length > 0) {
        m_directSocket = socket;
        m_directRemote = address;
        m_directLength = length;
    } else if (socket) {
        g_object_unref(socket);
    }
}

void IceTransport::onReceive(const char* data, unsigned length)
{
    checkThread();
    if (!m_stopped)
        m_observer->OnPacket(reinterpret_cast<const uint8_t*>(data), length);
}

} // namespace kivo_kit
} // namespace cricket
