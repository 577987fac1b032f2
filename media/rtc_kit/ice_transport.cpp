#include "media/rtc_kit/ice_transport.h"

#include <nice/agent.h>

#include "media/kit_adaptations/logging.h"
#include "media/rtc_kit/webrtc_sdp.h"

namespace cricket {
inline namespace kivo_kit {

namespace {

constexpr guint kComponent = 1;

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

void received(NiceAgent*, guint, guint, guint length, gchar* data, gpointer self)
{
    static_cast<IceTransport*>(self)->onReceive(data, length);
}

} // namespace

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
    if (!m_network->IsCurrent())
        ++m_strayCallbacks;
}

bool IceTransport::Start(const IceConfig& config)
{
    return m_network->Invoke<bool>([&] {
        m_agent = nice_agent_new_full(
            m_network->context(), NICE_COMPATIBILITY_RFC5245,
            static_cast<NiceAgentOption>(NICE_AGENT_OPTION_REGULAR_NOMINATION | NICE_AGENT_OPTION_CONSENT_FRESHNESS));
        if (!m_agent)
            return false;
        g_object_set(m_agent, "upnp", FALSE, "ice-tcp", FALSE, "controlling-mode", TRUE, nullptr);
        if (!config.stun_host.empty())
            g_object_set(m_agent, "stun-server", config.stun_host.c_str(), "stun-server-port", config.stun_port,
                         nullptr);
        for (const std::string& text : config.local_addresses) {
            NiceAddress address;
            nice_address_init(&address);
            if (!nice_address_set_from_string(&address, text.c_str())
                || !nice_agent_add_local_address(m_agent, &address))
                RTC_LOG(LS_WARNING) << "local address refused: " << text;
        }
        const guint stream = nice_agent_add_stream(m_agent, 1);
        if (stream == 0)
            return false;
        g_signal_connect(m_agent, "component-state-changed", G_CALLBACK(stateChanged), this);
        g_signal_connect(m_agent, "new-candidate-full", G_CALLBACK(newCandidate), this);
        g_signal_connect(m_agent, "candidate-gathering-done", G_CALLBACK(gatheringDone), this);
        if (!nice_agent_set_local_credentials(m_agent, stream, config.ufrag.c_str(), config.pwd.c_str())
            || !nice_agent_attach_recv(m_agent, stream, kComponent, m_network->context(), received, this))
            return false;
        m_stream = stream;
        if (!nice_agent_gather_candidates(m_agent, stream)) {
            RTC_LOG(LS_ERROR) << "ICE gathering did not start";
            return false;
        }
        return true;
    });
}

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
    if (!list)
        return true;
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
    if (!webrtc::IsUsableCandidate(candidate))
        return false;
    return m_network->Invoke<bool>([&] { return m_agent && !m_stopped && addRemote({candidate}); });
}

int IceTransport::Send(const uint8_t* data, size_t length)
{
    std::shared_lock<std::shared_mutex> guard(m_agentLock);
    const unsigned stream = m_stream;
    if (m_stopped || stream == 0 || !m_agent)
        return -1;
    return nice_agent_send(m_agent, stream, kComponent, static_cast<guint>(length),
                           reinterpret_cast<const gchar*>(data));
}

void IceTransport::Stop()
{
    if (m_stopped.exchange(true))
        return;
    m_network->Invoke([this] {
        if (!m_agent)
            return;
        g_signal_handlers_disconnect_by_data(m_agent, this);
        if (m_stream != 0)
            nice_agent_attach_recv(m_agent, m_stream, kComponent, m_network->context(), nullptr, nullptr);
        std::unique_lock<std::shared_mutex> guard(m_agentLock);
        nice_agent_close_async(m_agent, nullptr, nullptr);
        g_object_unref(m_agent);
        m_agent = nullptr;
    });
}

void IceTransport::onState(unsigned state)
{
    checkThread();
    IceState next = m_state;
    switch (state) {
    case NICE_COMPONENT_STATE_CONNECTING: next = IceState::kChecking; break;
    case NICE_COMPONENT_STATE_CONNECTED: next = IceState::kConnected; break;
    case NICE_COMPONENT_STATE_READY: next = IceState::kCompleted; break;
    case NICE_COMPONENT_STATE_FAILED: next = IceState::kFailed; break;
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

void IceTransport::onCandidate(void* niceCandidate)
{
    checkThread();
    gchar* line = nice_agent_generate_local_candidate_sdp(m_agent, static_cast<NiceCandidate*>(niceCandidate));
    Candidate candidate;
    if (line && webrtc::SdpDeserializeCandidate(line, &candidate, nullptr))
        m_observer->OnCandidate(candidate);
    g_free(line);
}

void IceTransport::onGatheringDone()
{
    checkThread();
    m_observer->OnGatheringDone();
}

void IceTransport::onReceive(const char* data, unsigned length)
{
    checkThread();
    if (!m_stopped)
        m_observer->OnPacket(reinterpret_cast<const uint8_t*>(data), length);
}

} // namespace kivo_kit
} // namespace cricket
