/*
 * Sits between the kit, which delivers I420 frames through RenderFrame, and the application's
 * drawing functions, which get either the planes as they came or converted 4-byte pixels. The
 * pixel path goes through m_image and, for a mirrored renderer, m_mirrorBuffer as well, both kept
 * at the size last announced or delivered. A display id of -1 means unassigned and 0 means the
 * local preview. Frames are dropped while the id is -1 or the renderer is closed, and SetDisplayId
 * with a new id opens it again.
 */
#include "media/media_client/video_client/video_renderer.h"

#include "media/media_client/video_client/video_log.h"
#include "media/media_client/video_client/video_stats.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <cstring>

namespace {

constexpr uint64_t kRateReportUsec = 5'000'000;
// Together with the next value this paces the tile reports: after a report at 20 s, a different
// size may go out from 23 s on, the same size only from 35 s on.
constexpr uint64_t kSizeReportMinUsec = 3'000'000;
constexpr uint64_t kSizeReportSameUsec = 15'000'000;
constexpr uint32_t kLocalPauseType = 1;

// Holds the client's renderer lock while it lives, when it could be taken.
class RendererLock {
public:
    // The lock can be refused, so users test held() before they touch the application's functions.
    // The answer is kept because the destructor may release only a lock that was really taken.
    explicit RendererLock(CVideoRendererClient* client) : m_client(client), m_held(client->LockRenderer()) { }
    ~RendererLock()
    {
        if (m_held)
            m_client->UnlockRenderer();
    }
    RendererLock(const RendererLock&) = delete;
    RendererLock& operator=(const RendererLock&) = delete;
    bool held() const { return m_held; }

private:
    CVideoRendererClient* m_client;
    bool m_held;
};

// The application's functions when at least one is set.
const video_client_renderer_s* callbacks(CVideoRendererClient* client)
{
    const video_client_renderer_s* renderer = client->ApplicationRenderer();
    // Callers try render_yuv first and otherwise call render unchecked. That works only because a
    // record with neither function set becomes null here.
    return renderer && (renderer->render || renderer->render_yuv) ? renderer : nullptr;
}

} // namespace

CVideoRenderer::CVideoRenderer(std::shared_ptr<KitVideoTrack> track, CVideoRendererClient* client, int32_t displayId,
                               bool mirror)
    : m_client(client), m_displayId(displayId), m_mirror(mirror), m_rateReportTime(client->NowUsec())
{
    // Registering comes last, when every member has its value, because the track may deliver a
    // frame from another thread as soon as it knows the renderer.
    if (track)
        AttachTrack(std::move(track));
}

CVideoRenderer::~CVideoRenderer()
{
    // Leaving the track first means that no RenderFrame is still running when the members are
    // destroyed. The client must still be alive, and so must a track item that is set, since
    // clearing the display uses both.
    Detach(true, true);
}

void CVideoRenderer::AttachTrack(std::shared_ptr<KitVideoTrack> track)
{
    std::shared_ptr<KitVideoTrack> previous;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // The same track again is left alone, so it is neither removed nor registered a second
        // time.
        if (track == m_track)
            return;
        previous = std::move(m_track);
        m_track = track;
    }
    // Outside the lock: a track's RemoveRenderer waits for a RenderFrame that takes it.
    if (previous)
        previous->RemoveRenderer(this);
    if (track)
        track->AddRenderer(this);
}

void CVideoRenderer::SetTrackItem(CVideoRendererTrackItem* item)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The item is not owned. It must be replaced or set to null here before it is destroyed,
    // because frames read it under this lock.
    m_trackItem = item;
}

void CVideoRenderer::SetDisplayId(int32_t displayId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_displayId == displayId)
        return;
    // The old display is emptied before the id changes, since clearFrame addresses whatever
    // m_displayId holds at that moment.
    if (m_displayId != -1)
        clearFrame();
    const bool wasAssigned = m_displayId != -1;
    m_displayId = displayId;
    m_closed = false;
    // RemotePath drops the frames of a paused track, so without a blank frame the new display
    // would get nothing until the pause ends.
    if (wasAssigned && m_trackItem && m_trackItem->PauseType() != 0)
        SendBlankFrame();
}

void CVideoRenderer::Detach(bool close, bool clear)
{
    std::shared_ptr<KitVideoTrack> track;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // The pointer is taken out under the lock, so a second Detach finds none. RemoveRenderer
        // then runs unlocked for the same reason as in AttachTrack.
        track = std::move(m_track);
        m_track.reset();
    }
    if (track)
        track->RemoveRenderer(this);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (close && m_displayId != -1)
        Close(clear);
}

void CVideoRenderer::Close(bool clear)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_closed = true;
    // Clearing comes before the id is dropped, because the application is told by id which display
    // to empty.
    if (clear)
        clearFrame();
    m_displayId = -1;
}

void CVideoRenderer::clearFrame()
{
    // The callers already hold m_lock, so the order here is m_lock first and the client's lock
    // second, as on the frame path. Taking them the other way round anywhere could deadlock.
    RendererLock clientLock(m_client);
    if (!clientLock.held())
        return;
    const video_client_renderer_s* app = callbacks(m_client);
    if (!app)
        return;
    video_client_frame_info_s info = {static_cast<uint32_t>(m_displayId), 0, 0, 0};
    // The local preview has no track item, so its pause state comes from the client. Any other
    // display takes its ids and pause type from the item, or keeps zeros when none is set.
    if (m_displayId == 0)
        info.pause_type = m_client->IsLocalVideoPaused() ? kLocalPauseType : 0;
    else if (m_trackItem)
        info = {static_cast<uint32_t>(m_displayId), m_trackItem->StreamId(), m_trackItem->ProfileId(),
                m_trackItem->PauseType()};
    int width = 0;
    int height = 0;
    int hd = m_client->IsHdMode() ? 1 : 0;
    if (app->render_yuv) {
        // Null planes and zero sizes carry no picture: only the record, with the display id and
        // the pause type, has content.
        app->render_yuv(app->ctx, &info, &width, &height, &hd, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    } else {
        VIDEO_LOG(VIDEO_LOG_INFO) << "clearFrame display_id=" << m_displayId << " profile_id= " << info.profile_id
                                  << " video_id=" << info.video_id;
        app->render(app->ctx, &info, nullptr, 0, &width, &height, &hd);
    }
}

void CVideoRenderer::SendBlankFrame()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_displayId == -1)
        return;
    RendererLock clientLock(m_client);
    if (!clientLock.held())
        return;
    const video_client_renderer_s* app = callbacks(m_client);
    if (!app)
        return;
    video_client_frame_info_s info = {static_cast<uint32_t>(m_displayId), 0, 0, 0};
    if (m_trackItem)
        info = {static_cast<uint32_t>(m_displayId), m_trackItem->StreamId(), m_trackItem->ProfileId(),
                m_trackItem->PauseType()};
    int hd = m_client->IsHdMode() ? 1 : 0;
    if (app->render_yuv) {
        int width = 0;
        int height = 0;
        app->render_yuv(app->ctx, &info, &width, &height, &hd, 0, nullptr, 0, nullptr, 0, nullptr, 0);
        return;
    }
    if (m_image.empty())
        return; // no size to show a blank frame at
    // This overwrites the last converted picture. Every byte of a pixel becomes 0, its alpha
    // included, and the next frame on the pixel path fills the buffer again.
    std::fill(m_image.begin(), m_image.end(), 0);
    int width = m_width;
    int height = m_height;
    app->render(app->ctx, &info, m_image.data(), m_image.size(), &width, &height, &hd);
}

void CVideoRenderer::ShowGreyPreview()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_image.empty())
        return;
    RendererLock clientLock(m_client);
    if (!clientLock.held())
        return;
    const video_client_renderer_s* app = callbacks(m_client);
    if (!app)
        return;
    video_client_frame_info_s info = {0, 0, 0, m_client->IsLocalVideoPaused() ? kLocalPauseType : 0};
    int hd = m_client->IsHdMode() ? 1 : 0;
    if (app->render_yuv) {
        int width = 0;
        int height = 0;
        app->render_yuv(app->ctx, &info, &width, &height, &hd, 0, nullptr, 0, nullptr, 0, nullptr, 0);
        return;
    }
    // A mirrored renderer keeps the last shown picture in m_mirrorBuffer, so that is the source
    // and m_image takes the grey result. Without that buffer the conversion works in place.
    const uint8_t* source = m_mirrorBuffer.empty() ? m_image.data() : m_mirrorBuffer.data();
    const int error = libyuv::ARGBGrayTo(source, m_width * 4, m_image.data(), m_width * 4, m_width, m_height);
    if (error != 0) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "ARGBGrayTo failed; err=" << error;
        return;
    }
    int width = m_width;
    int height = m_height;
    app->render(app->ctx, &info, m_image.data(), m_image.size(), &width, &height, &hd);
}

void CVideoRenderer::Allocate(int width, int height)
{
    m_width = width;
    m_height = height;
    // Both factors are widened before the multiplication so that a large frame cannot overflow an
    // int. A 1280 by 720 frame needs 3,686,400 bytes.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    m_image.assign(bytes, 0);
    // The buffer stays empty for a renderer that does not mirror, and ShowGreyPreview relies on
    // that to choose its source.
    if (m_mirror)
        m_mirrorBuffer.assign(bytes, 0);
}

void CVideoRenderer::SetSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    bool preview;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        Allocate(width, height);
        // Only the decision is made under the lock. The client is told after its release, so it is
        // not called back with m_lock held; a square preview counts as not portrait.
        preview = m_displayId == 0;
    }
    if (preview)
        m_client->ReportPortrait(width < height);
}

void CVideoRenderer::RenderFrame(const KitVideoFrame* frame)
{
    bool allocated = false;
    bool preview = false;
    int width = 0;
    int height = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!frame || !m_client || m_closed || m_displayId == -1 || frame->width <= 0 || frame->height <= 0)
            return;
        if (m_image.empty() || frame->width != m_width || frame->height != m_height) {
            // Read before Allocate fills the buffer, so it is true for the first allocation only.
            // A later change of size reallocates without reporting the orientation again.
            allocated = m_image.empty();
            Allocate(frame->width, frame->height);
            if (allocated)
                VIDEO_LOG(VIDEO_LOG_INFO) << "image_ is null, allocate image size = " << m_width << "x" << m_height;
        }
        if (m_mirror)
            PreviewPath(frame);
        else
            RemotePath(frame);

        const uint64_t now = m_client->NowUsec();
        // m_frameCount holds only frames handed to the application. With 150 of them in 5 seconds
        // the line shows 30, and both count and start time begin anew.
        if (now - m_rateReportTime >= kRateReportUsec) {
            const double seconds = static_cast<double>(now - m_rateReportTime) / 1e6;
            VIDEO_LOG(VIDEO_LOG_INFO) << "renderer d=" << m_displayId << " fps=" << m_frameCount / seconds;
            m_frameCount = 0;
            m_rateReportTime = now;
        }
        preview = m_displayId == 0;
        width = m_width;
        height = m_height;
    }
    if (allocated && preview)
        m_client->ReportPortrait(width < height);
}

// Keeps a band as wide as the frame and three quarters of that in height. For 480 by 640, rows is
// 360 and firstRow is (640 - 360) / 2 = 140, so rows 140 to 499 are shown. Landscape and square
// frames keep all their rows.
void CVideoRenderer::Crop(int* firstRow, int* rows) const
{
    if (m_width < m_height) {
        *rows = m_width * 3 / 4;
        *firstRow = (m_height - *rows) / 2;
    } else {
        *firstRow = 0;
        *rows = m_height;
    }
}

void CVideoRenderer::PreviewPath(const KitVideoFrame* frame)
{
    video_client_frame_info_s info = {0, 0, 0, m_client->IsLocalVideoPaused() ? kLocalPauseType : 0};
    int hd = m_client->IsHdMode() ? 1 : 0;
    {
        RendererLock clientLock(m_client);
        if (clientLock.held()) {
            const video_client_renderer_s* app = callbacks(m_client);
            if (app && app->render_yuv) {
                ++m_frameCount;
                int width = frame->width;
                int height = frame->height;
                // The length passed is that of one chroma plane. Its row count rounds up, so a
                // frame of 481 rows has 241 chroma rows.
                app->render_yuv(app->ctx, &info, &width, &height, &hd, frame->u_pitch * ((frame->height + 1) / 2),
                                frame->y, frame->y_pitch, frame->u, frame->u_pitch, frame->v, frame->v_pitch);
            } else if (app) {
                const int stride = m_width * 4;
                // In libyuv's naming, ABGR means the bytes lie in memory as R, G, B, A.
                libyuv::I420ToABGR(frame->y, frame->y_pitch, frame->u, frame->u_pitch, frame->v, frame->v_pitch,
                                   m_image.data(), stride, m_width, m_height);
                // The mirrored picture goes to a second buffer, which is also what ShowGreyPreview
                // later reads.
                const int error =
                    libyuv::ARGBMirror(m_image.data(), stride, m_mirrorBuffer.data(), stride, m_width, m_height);
                if (error != 0) {
                    VIDEO_LOG(VIDEO_LOG_ERROR) << "ARGBMirror failed; err=" << error;
                    return;
                }
                int firstRow = 0;
                int rows = 0;
                Crop(&firstRow, &rows);
                ++m_frameCount;
                int width = m_width;
                int height = rows;
                // The crop copies nothing: the pointer skips the rows above the band. For 480 by
                // 640 the stride is 1920, so it moves on 268,800 bytes and passes 691,200.
                app->render(app->ctx, &info, m_mirrorBuffer.data() + static_cast<size_t>(firstRow) * stride,
                            static_cast<size_t>(rows) * stride, &width, &height, &hd);
            }
        }
    }
    // Counts the frame even when the client's lock was refused or no function is set. Only a
    // failed mirroring returns before this.
    m_client->Stats().CountLocalFrame();
}

void CVideoRenderer::RemotePath(const KitVideoFrame* frame)
{
    // A paused track's frames are neither shown nor counted, which leaves the blank picture in
    // place.
    if (m_trackItem && m_trackItem->PauseType() != 0)
        return;
    video_client_frame_info_s info = {static_cast<uint32_t>(m_displayId), m_trackItem ? m_trackItem->StreamId() : 0,
                                      m_trackItem ? m_trackItem->ProfileId() : 0, 0};
    int hd = m_client->IsHdMode() ? 1 : 0;
    {
        RendererLock clientLock(m_client);
        const video_client_renderer_s* app = clientLock.held() ? callbacks(m_client) : nullptr;
        if (app) {
            // These go in as the frame's size and come back as whatever the application wrote,
            // which is then taken as the size of the tile.
            int width = 0;
            int height = 0;
            if (app->render_yuv) {
                ++m_frameCount;
                width = frame->width;
                height = frame->height;
                app->render_yuv(app->ctx, &info, &width, &height, &hd, frame->u_pitch * ((frame->height + 1) / 2),
                                frame->y, frame->y_pitch, frame->u, frame->u_pitch, frame->v, frame->v_pitch);
            } else {
                const int stride = m_width * 4;
                libyuv::I420ToABGR(frame->y, frame->y_pitch, frame->u, frame->u_pitch, frame->v, frame->v_pitch,
                                   m_image.data(), stride, m_width, m_height);
                int firstRow = 0;
                int rows = 0;
                Crop(&firstRow, &rows);
                ++m_frameCount;
                width = m_width;
                height = rows;
                app->render(app->ctx, &info, m_image.data() + static_cast<size_t>(firstRow) * stride,
                            static_cast<size_t>(rows) * stride, &width, &height, &hd);
            }
            m_client->ReportHdMode(hd != 0);
            // A zero in either value means no usable size. The item is tested here because
            // ReportTileSize uses it without a check.
            if (width != 0 && height != 0 && m_trackItem && hd)
                ReportTileSize(width, height);
        }
    }
    m_client->Stats().CountRemoteFrame();
}

void CVideoRenderer::ReportTileSize(int width, int height)
{
    const uint64_t now = m_client->NowUsec();
    // m_sizeReportTime starts at 0, so the first size goes out as soon as the clock itself has
    // passed three seconds.
    const uint64_t since = now - m_sizeReportTime;
    if (since < kSizeReportMinUsec)
        return;
    if (width == m_reportedWidth && height == m_reportedHeight && since < kSizeReportSameUsec)
        return;
    m_reportedWidth = width;
    m_reportedHeight = height;
    m_sizeReportTime = now;
    m_client->ReportTileSize(m_trackItem->GroupId(), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

int32_t CVideoRenderer::GetDisplayId()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_displayId;
}

std::shared_ptr<KitVideoTrack> CVideoRenderer::GetTrack()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_track;
}

CVideoRendererTrackItem* CVideoRenderer::GetTrackItem()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_trackItem;
}

// Both values are 0 until a first tile size has been reported to the client.
void CVideoRenderer::GetReportedSize(int32_t* width, int32_t* height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    *width = m_reportedWidth;
    *height = m_reportedHeight;
}

std::string CVideoRenderer::Text()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return "display_id: " + std::to_string(m_displayId) + " closed: " + (m_closed ? "1" : "0");
}
