#pragma once

// video_events: everything that happens to a video service reaches its worker as an event of one
// of 35 types, each with the payload of its family and a text for the log. An event is owned by
// the queue it sits in and then by the worker, which destroys it after its handler; a handler may
// take a payload out (the offer of "CreateSessionDescriptionSucceeded"). "StreamAdded" holds its
// own reference to the stream.
//
// CVideoControlMessage is a control message received from the media server: a copy of the
// payload with a terminating zero byte, and the SignalFrame read from it.

#include "media/media_client/video_client/video_control_message.h"
#include "media/rtc_kit/jsep.h"
#include "media/rtc_kit/peer_connection_interface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum video_event_type : int32_t {
    VIDEO_EVENT_START_REQUESTED = 1,
    VIDEO_EVENT_STOP_REQUESTED = 2,
    VIDEO_EVENT_SIGNALER_CONNECTED = 3,
    VIDEO_EVENT_SIGNALER_CLOSED = 4,
    VIDEO_EVENT_SIGNALER_DISCONNECTED = 5,
    VIDEO_EVENT_SIGNALER_FAILED = 6,
    VIDEO_EVENT_JOIN_ACK = 7,
    VIDEO_EVENT_SUBSCRIBE_ACK = 8,
    VIDEO_EVENT_LEAVE_ACK = 9,
    VIDEO_EVENT_VIDEO_SUBSCRIPTION_INDEX = 10,
    VIDEO_EVENT_VIDEO_BITRATES = 11,
    VIDEO_EVENT_CREATE_SESSION_DESCRIPTION_SUCCEEDED = 12,
    VIDEO_EVENT_CREATE_SESSION_DESCRIPTION_FAILED = 13,
    VIDEO_EVENT_SET_LOCAL_DESCRIPTION_SUCCEEDED = 14,
    VIDEO_EVENT_SET_LOCAL_DESCRIPTION_FAILED = 15,
    VIDEO_EVENT_SET_REMOTE_DESCRIPTION_SUCCEEDED = 16,
    VIDEO_EVENT_SET_REMOTE_DESCRIPTION_FAILED = 17,
    VIDEO_EVENT_PEER_CONN_ERROR = 18,
    VIDEO_EVENT_STREAM_ADDED = 19,
    VIDEO_EVENT_STREAM_REMOVED = 20,
    VIDEO_EVENT_ICE_CANDIDATE_FOUND = 21,
    VIDEO_EVENT_ICE_COMPLETED = 22,
    VIDEO_EVENT_ICE_CONNECTION_CHANGED = 23,
    VIDEO_EVENT_STATS_DATA_READY = 24,
    VIDEO_EVENT_SET_SERVICE_REQUESTED = 25,
    VIDEO_EVENT_SET_LOCAL_PAUSE_REQUESTED = 26,
    VIDEO_EVENT_SET_REMOTE_PAUSE_REQUESTED = 27,
    VIDEO_EVENT_MEDIA_CONTEXT_EVENT = 28,
    VIDEO_EVENT_RESTART_CAPTURE_DEVICE = 29,
    VIDEO_EVENT_UPDATE_REQUESTED = 30,
    VIDEO_EVENT_CAPTURE_DEVICE_CHANGED = 31,
    VIDEO_EVENT_SEND_CLIENT_INFO = 32,
    VIDEO_EVENT_RECEIVE_CLIENT_INFO = 33,
    VIDEO_EVENT_HD_MODE_CHANGED = 34,
    VIDEO_EVENT_SIGNALER_PROXY_AUTH_FAILED = 35,
};

// The type's name; "[unknown]" outside 1..35.
const char* video_event_type_name(int32_t type);
bool video_event_type_is_valid(int32_t type);
// "screentx", "screenrx", "cameratx", "camerarx", "cameraduplex" for 1..5; "unknown" otherwise.
const char* video_service_type_name(int32_t type);
// "new", "checking", "connected", "completed", "failed", "disconnected", "closed";
// "[unknown]" otherwise.
const char* video_ice_state_name(int32_t state);

class CVideoControlMessage {
public:
    // A copy of the payload.
    CVideoControlMessage(const uint8_t* payload, size_t length);

    // Reads the copy into the frame; false when it is not a SignalFrame.
    bool Parse();
    int Kind() const { return kind_of_type(m_frame.type()); }
    // True when the frame carries an error of status 400 or more; the status and the text when
    // present.
    bool ErrorCheck(uint32_t* status, std::string* text) const;
    // The error's status; 0 without an error or status.
    uint32_t Status() const;
    // True with the answer (empty when unset) when the frame has a subscribe acknowledgement.
    bool SdpAnswer(std::string* answer) const;
    bool AtCapacity() const;
    const SubscribeAckFrame& SubscribeAck() const { return m_frame.subscribe_ack(); }
    const IndexFrame& Index() const { return m_frame.index(); }
    const BitrateFrame& Bitrates() const { return m_frame.bitrate(); }
    const ClientInfoFrame& ClientInfo() const { return m_frame.client_info(); }
    std::string Text() const { return signal_frame_text(m_frame); }

    const SignalFrame& Frame() const { return m_frame; }
    // The payload copy, followed by a zero byte that `Length` does not count.
    const uint8_t* Bytes() const { return m_bytes.data(); }
    size_t Length() const { return m_bytes.size() - 1; }

private:
    std::vector<uint8_t> m_bytes;
    SignalFrame m_frame;
};

class CVideoEvent {
public:
    explicit CVideoEvent(int32_t type) : m_type(type) { }
    virtual ~CVideoEvent() = default;
    CVideoEvent(const CVideoEvent&) = delete;
    CVideoEvent& operator=(const CVideoEvent&) = delete;

    int32_t Type() const { return m_type; }
    virtual std::string ToText() const { return video_event_type_name(m_type); }

private:
    int32_t m_type;
};

class CVideoControlEvent : public CVideoEvent {
public:
    CVideoControlEvent(int32_t type, std::unique_ptr<CVideoControlMessage> message)
        : CVideoEvent(type), m_message(std::move(message))
    {
    }
    CVideoControlMessage* Message() const { return m_message.get(); }

private:
    std::unique_ptr<CVideoControlMessage> m_message;
};

class CVideoSessionDescriptionEvent : public CVideoEvent {
public:
    CVideoSessionDescriptionEvent(int32_t type, std::unique_ptr<webrtc::SessionDescriptionInterface> description)
        : CVideoEvent(type), m_description(std::move(description))
    {
    }
    webrtc::SessionDescriptionInterface* Description() const { return m_description.get(); }
    // Takes the description out; the event then holds none.
    std::unique_ptr<webrtc::SessionDescriptionInterface> TakeDescription() { return std::move(m_description); }

private:
    std::unique_ptr<webrtc::SessionDescriptionInterface> m_description;
};

class CVideoStreamEvent : public CVideoEvent {
public:
    CVideoStreamEvent(int32_t type, std::shared_ptr<webrtc::MediaStreamInterface> stream)
        : CVideoEvent(type), m_stream(std::move(stream))
    {
    }
    const std::shared_ptr<webrtc::MediaStreamInterface>& Stream() const { return m_stream; }

private:
    std::shared_ptr<webrtc::MediaStreamInterface> m_stream;
};

// The ICE state, flag, service type and media event families: one 32-bit value.
class CVideoValueEvent : public CVideoEvent {
public:
    enum class Family { IceState, Flag, ServiceType, MediaEvent };
    CVideoValueEvent(int32_t type, Family family, int32_t value) : CVideoEvent(type), m_family(family), m_value(value)
    {
    }
    int32_t Value() const { return m_value; }
    std::string ToText() const override;

private:
    Family m_family;
    int32_t m_value;
};

class CVideoRemotePauseEvent : public CVideoEvent {
public:
    CVideoRemotePauseEvent(int32_t type, bool paused, uint32_t videoId)
        : CVideoEvent(type), m_paused(paused), m_videoId(videoId)
    {
    }
    bool Paused() const { return m_paused; }
    uint32_t VideoId() const { return m_videoId; }
    std::string ToText() const override;

private:
    bool m_paused;
    uint32_t m_videoId;
};

class CVideoClientInfoEvent : public CVideoEvent {
public:
    CVideoClientInfoEvent(int32_t type, uint32_t groupId, uint32_t width, uint32_t height)
        : CVideoEvent(type), m_groupId(groupId), m_width(width), m_height(height)
    {
    }
    uint32_t GroupId() const { return m_groupId; }
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }

private:
    uint32_t m_groupId;
    uint32_t m_width;
    uint32_t m_height;
};

class CVideoHdModeEvent : public CVideoEvent {
public:
    CVideoHdModeEvent(int32_t type, bool hd) : CVideoEvent(type), m_hd(hd) { }
    bool Hd() const { return m_hd; }
    std::string ToText() const override;

private:
    bool m_hd;
};
