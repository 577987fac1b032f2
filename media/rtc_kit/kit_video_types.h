#pragma once

// The kit's frame delivery and statistics as its users see them: a decoded or captured I420
// frame, the renderer interface that frames are delivered through, a track that renderers
// register with (every video track of the kit is one), and one statistics report (its type,
// wall-clock time stamp and named values as text).

#include <cstdint>
#include <map>
#include <string>

// One I420 frame; the planes stay valid during the call that hands it over.
struct KitVideoFrame {
    int width = 0;
    int height = 0;
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int y_pitch = 0;
    int u_pitch = 0;
    int v_pitch = 0;
};

// Frames of a track, in delivery order, on the kit's delivering thread; SetSize comes before the
// first frame and at each size change.
class KitVideoRenderer {
public:
    virtual ~KitVideoRenderer() = default;
    virtual void SetSize(int width, int height) = 0;
    virtual void RenderFrame(const KitVideoFrame* frame) = 0;
    virtual bool CanApplyRotation() { return false; }
};

// A track that delivers frames to its renderers. RemoveRenderer returns once no RenderFrame into
// that renderer runs.
class KitVideoTrack {
public:
    virtual ~KitVideoTrack() = default;
    virtual void AddRenderer(KitVideoRenderer* renderer) = 0;
    virtual void RemoveRenderer(KitVideoRenderer* renderer) = 0;
};

struct KitStatsReport {
    std::string type;          // "googCandidatePair", "VideoBwe", "ssrc", ...
    double timestamp_ms = 0.0; // wall-clock
    std::map<std::string, std::string> values;

    // The value's text, or none.
    const std::string* find(const std::string& name) const
    {
        auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    }
};
