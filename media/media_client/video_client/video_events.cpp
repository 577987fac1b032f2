/*
 * Turns event, service and ICE state numbers into log names, and answers questions about a control
 * message from the frame read out of its own copy of the payload. Parse has to run before those
 * queries: on a message not yet parsed, or whose parse failed, the frame is empty and they return
 * false or 0. The ToText overrides join the type's name with a payload value worded by the same
 * kind of table.
 */
#include "media/media_client/video_client/video_events.h"

#include "media/audio_client/base/media_context.h"

const char* video_event_type_name(int32_t type)
{
    // Indexed by the type value itself, so the order must follow the enum: slot 0 is the fallback
    // and 35 reads the last entry. A new type needs its name here and a new upper bound in
    // video_event_type_is_valid.
    static const char* const names[] = {
        "[unknown]",
        "StartRequested",
        "StopRequested",
        "SignalerConnected",
        "SignalerClosed",
        "SignalerDisconnected",
        "SignalerFailed",
        "JoinAck",
        "SubscribeAck",
        "LeaveAck",
        "VideoSubscriptionIndex",
        "VideoBitrates",
        "CreateSessionDescriptionSucceeded",
        "CreateSessionDescriptionFailed",
        "SetLocalDescriptionSucceeded",
        "SetLocalDescriptionFailed",
        "SetRemoteDescriptionSucceeded",
        "SetRemoteDescriptionFailed",
        "PeerConnError",
        "StreamAdded",
        "StreamRemoved",
        "IceCandidateFound",
        "IceCompleted",
        "IceConnectionChanged",
        "StatsDataReady",
        "SetServiceRequested",
        "SetLocalPauseRequested",
        "SetRemotePauseRequested",
        "MediaContextEvent",
        "RestartCaptureDevice",
        "UpdateRequested",
        "CaptureDeviceChanged",
        "SendClientInfo",
        "ReceiveClientInfo",
        "HdModeChanged",
        "SignalerProxyAuthFailed",
    };
    return video_event_type_is_valid(type) ? names[type] : names[0];
}

bool video_event_type_is_valid(int32_t type)
{
    return type >= VIDEO_EVENT_START_REQUESTED && type <= VIDEO_EVENT_SIGNALER_PROXY_AUTH_FAILED;
}

const char* video_service_type_name(int32_t type)
{
    static const char* const names[] = {"screentx", "screenrx", "cameratx", "camerarx", "cameraduplex"};
    // Types start at 1 but the table at 0: type 3 reads names[2], "cameratx".
    return type >= 1 && type <= 5 ? names[type - 1] : "unknown";
}

const char* video_ice_state_name(int32_t state)
{
    static const char* const names[] = {"new",    "checking",     "connected", "completed",
                                        "failed", "disconnected", "closed"};
    return state >= 0 && state <= 6 ? names[state] : "[unknown]";
}

CVideoControlMessage::CVideoControlMessage(const uint8_t* payload, size_t length)
{
    m_bytes.reserve(length + 1);
    // A null payload leaves just the zero byte added below, whatever length says, so Length() is
    // then 0.
    if (payload)
        m_bytes.assign(payload, payload + length);
    m_bytes.push_back(0);
}

bool CVideoControlMessage::Parse()
{
    // Length() leaves out the added zero byte, which would otherwise be read as part of the frame.
    return signal_frame_read(m_bytes.data(), Length(), &m_frame);
}

bool CVideoControlMessage::ErrorCheck(uint32_t* status, std::string* text) const
{
    // A status of 399, or error text without a status, is no error here, though Status() still
    // reports the 399.
    if (!m_frame.has_error() || !m_frame.error().has_status() || m_frame.error().status() < 400)
        return false;
    if (status)
        *status = m_frame.error().status();
    // Without error text the caller's string keeps what it held before.
    if (text && m_frame.error().has_error_text())
        *text = m_frame.error().error_text();
    return true;
}

uint32_t CVideoControlMessage::Status() const
{
    return m_frame.has_error() && m_frame.error().has_status() ? m_frame.error().status() : 0;
}

bool CVideoControlMessage::SdpAnswer(std::string* answer) const
{
    if (!m_frame.has_subscribe_ack())
        return false;
    if (answer)
        *answer = m_frame.subscribe_ack().sdp_answer();
    return true;
}

bool CVideoControlMessage::AtCapacity() const
{
    return m_frame.has_index() && m_frame.index().has_at_capacity() && m_frame.index().at_capacity();
}

std::string CVideoValueEvent::ToText() const
{
    std::string text = video_event_type_name(Type());
    switch (m_family) {
    case Family::IceState: return text + " " + video_ice_state_name(m_value);
    case Family::Flag: return text + " " + (m_value ? "true" : "false");
    case Family::ServiceType: return text + " " + video_service_type_name(m_value);
    case Family::MediaEvent: return text + " " + media_event_name(m_value);
    }
    return text;
}

std::string CVideoRemotePauseEvent::ToText() const
{
    return std::string(video_event_type_name(Type())) + " video_id=" + std::to_string(m_videoId)
        + " paused=" + (m_paused ? "true" : "false");
}

std::string CVideoHdModeEvent::ToText() const
{
    return std::string(video_event_type_name(Type())) + " new_mode=" + (m_hd ? "HD" : "Conference");
}
