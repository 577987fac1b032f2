#pragma once

// CVideoSignaler: the video client's control channel to the media server. It owns one signaling
// client opened to the control URL with the relay cookie and the session's proxy (upgrade header
// "X-Kivo-Control-Version: 2"), runs that client's loop on a thread of its own, sends each
// control message as a SignalFrame inside a video signal frame, and reports the channel's events
// to its listener on that thread. The builders, Start and Stop run on one thread (the video
// worker); Stop waits for the signaler thread. The signaling client's own log lines go through
// the video client's log sink.

#include "media/media_client/video_client/video_control_message.h"
#include "media/media_client/video_client/video_events.h"
#include "media/media_types/proxy_param.h"
#include "media/signaling_client/signaling_client.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

class CVideoStats;

class CVideoSignalerListener {
public:
    virtual ~CVideoSignalerListener() = default;
    // A video signal frame arrived; the listener reads it.
    virtual void OnMessage(std::unique_ptr<CVideoControlMessage> /*message*/) { }
    virtual void OnConnected() { }
    virtual void OnClosed() { }
    virtual void OnDisconnected() { }
    // The signaling client's event: 4 error, 5 end of stream, 12 proxy error, 13 proxy
    // authentication error.
    virtual void OnFailed(int /*event*/) { }
};

class CVideoSignaler {
public:
    // None when the signaling client cannot be made (logged).
    static std::unique_ptr<CVideoSignaler> Create(const char* controlUrl, const char* relayCookie,
                                                  const proxy_param_s* proxy);
    virtual ~CVideoSignaler();
    CVideoSignaler(const CVideoSignaler&) = delete;
    CVideoSignaler& operator=(const CVideoSignaler&) = delete;

    // Set before Start.
    void SetListener(CVideoSignalerListener* listener) { m_listener = listener; }
    bool Start();
    // True when the channel closed without error.
    bool Stop();

    bool SendJoin(uint32_t maxVideos);
    bool SendLeave();
    bool SendSubscribe(int duplex, const std::vector<StreamDescriptor>& sendStreams,
                       const std::set<uint32_t>& receiveIds, const std::string& sdpOffer);
    bool SendPauseResume(const std::set<uint32_t>& streamIds, bool pause);
    bool SendStats(const CVideoStats& stats);
    // A Stats message of a sample taken before (the same sample may go out again).
    bool SendStatsSample(const StatsSampleFrame& sample);
    bool SendClientInfo(uint32_t groupId, uint32_t width, uint32_t height);

    // The sink of the signaling client's own lines: levels 1..6 kept, any other written at INFO,
    // empty texts dropped.
    static void OnClientLog(signaling_client* client, int level, const char* text, const char* file, int line,
                            void* self);

    // The wall clock of `send_time`, in milliseconds since 1970 (the system's unless replaced).
    void SetWallClock(std::function<uint64_t()> nowMs) { m_wallClock = std::move(nowMs); }

private:
    CVideoSignaler() = default;
    bool Send(SignalFrame& frame);
    static void OnClientEvent(signaling_client* client, int event, const uint8_t* payload, size_t length, void* self);

    std::thread m_thread;
    signaling_client* m_client = nullptr;
    CVideoSignalerListener* m_listener = nullptr;
    std::function<uint64_t()> m_wallClock;
};
