#pragma once

// CVideoRenderer: one display's renderer. It takes the kit's frames of its track (or of the
// camera, for the local preview), converts them to 32-bit pixels, mirrors the preview, crops a
// portrait frame to its middle 4:3 band, and hands the result to the application's frame
// function with the display's information record. What the application writes back tells it
// the HD mode and the tile's size, which it reports to the client core. It reaches the client
// core and the track item it shows only through the two interfaces below.
//
// Frames arrive on the kit's delivering threads; display changes, blank and grey frames on the
// video worker. Every operation holds the renderer's own recursive lock; the application is
// called with that lock and the client core's renderer lock held, in that order. A frame of a
// size that SetSize did not announce first reallocates the buffers.

#include "media/media_client/video_client/video_client_renderer.h"
#include "media/media_client/video_client/video_kit_types.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CVideoStats;

// What a renderer needs of the client core.
class CVideoRendererClient {
public:
    virtual ~CVideoRendererClient() = default;
    // Takes the client's renderer lock; false when it cannot be taken (the core logs it).
    virtual bool LockRenderer() = 0;
    virtual void UnlockRenderer() = 0;
    // The application's frame functions, read with the renderer lock held; none once cleared.
    virtual const video_client_renderer_s* ApplicationRenderer() = 0;
    virtual bool IsHdMode() = 0;
    // The HD flag the application wrote back (the core posts a change at most once a second).
    virtual void ReportHdMode(bool hd) = 0;
    // The size of the tile that shows the track item's group.
    virtual void ReportTileSize(uint32_t groupId, uint32_t width, uint32_t height) = 0;
    // Whether the local preview is portrait (width less than height).
    virtual void ReportPortrait(bool portrait) = 0;
    virtual bool IsLocalVideoPaused() = 0;
    virtual CVideoStats& Stats() = 0;
    // Monotonic microseconds.
    virtual uint64_t NowUsec() = 0;
};

// What a renderer needs of the received track it shows.
class CVideoRendererTrackItem {
public:
    virtual ~CVideoRendererTrackItem() = default;
    virtual uint32_t StreamId() = 0;
    virtual uint32_t ProfileId() = 0;
    virtual uint32_t GroupId() = 0;
    // 0 when not paused, else the pause type (2, 3 or 4).
    virtual uint32_t PauseType() = 0;
};

class CVideoRenderer : public KitVideoRenderer {
public:
    CVideoRenderer(std::shared_ptr<KitVideoTrack> track, CVideoRendererClient* client, int32_t displayId, bool mirror);
    ~CVideoRenderer() override;
    CVideoRenderer(const CVideoRenderer&) = delete;
    CVideoRenderer& operator=(const CVideoRenderer&) = delete;

    void AttachTrack(std::shared_ptr<KitVideoTrack> track);
    void SetTrackItem(CVideoRendererTrackItem* item);
    void SetDisplayId(int32_t displayId);
    void Detach(bool close, bool clear);
    void Close(bool clear);
    void SendBlankFrame();
    void ShowGreyPreview();

    void SetSize(int width, int height) override;
    void RenderFrame(const KitVideoFrame* frame) override;
    bool CanApplyRotation() override { return false; }

    int32_t GetDisplayId();
    std::shared_ptr<KitVideoTrack> GetTrack();
    CVideoRendererTrackItem* GetTrackItem();
    void GetReportedSize(int32_t* width, int32_t* height);
    // "display_id: <id> closed: <0|1>"
    std::string Text();

private:
    void Allocate(int width, int height);
    void clearFrame();
    void PreviewPath(const KitVideoFrame* frame);
    void RemotePath(const KitVideoFrame* frame);
    void ReportTileSize(int width, int height);
    // The portrait band of the buffers: first row and row count.
    void Crop(int* firstRow, int* rows) const;

    std::recursive_mutex m_lock;
    CVideoRendererClient* m_client;
    bool m_closed = false;
    int32_t m_displayId;
    bool m_mirror;
    std::vector<uint8_t> m_mirrorBuffer;
    int32_t m_frameCount = 0;
    int32_t m_height = 0;
    std::vector<uint8_t> m_image;
    uint64_t m_rateReportTime;
    std::shared_ptr<KitVideoTrack> m_track;
    CVideoRendererTrackItem* m_trackItem = nullptr;
    int32_t m_width = 0;
    int32_t m_reportedWidth = 0;
    int32_t m_reportedHeight = 0;
    uint64_t m_sizeReportTime = 0;
};
