#include "app/Meeting/Video/VideoGridView.h"

#include "app/Meeting/Video/VideoTileView.h"
#include "app/Meeting/Video/VideoViewController.h"
#include "common/Models/Account/Session.h"
#include "platform/Log.h"

#include <QStringList>

#include <algorithm>

namespace kivo {

namespace {

// The own tile comes only while at most this many others are there.
constexpr int kMostTilesBesideOwn = 15;

QString joined(const QList<qint64>& ids)
{
    QStringList texts;
    for (qint64 id : ids)
        texts << QString::number(id);
    return texts.join(QLatin1Char(','));
}

} // namespace

VideoGridView::VideoGridView(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind) { }

VideoGridView::~VideoGridView()
{
    finalizeView();
}

void VideoGridView::initializeView()
{
    m_videoViews.clear();
}

void VideoGridView::finalizeView()
{
    for (VideoTileView* tile : std::as_const(m_videoViews)) {
        tile->setViewController(nullptr);
        tile->unregisterForNotifications();
    }
    m_videoViews.clear();
    m_videoViewController.clear();
}

void VideoGridView::dropTile(VideoTileView* tile)
{
    tile->unregisterForNotifications();
    tile->setParent(nullptr);
    tile->setViewController(nullptr);
    m_videoViews.removeAll(tile);
    tile->deleteLater();
}

void VideoGridView::updateVideoTilesForDisplayIds(const std::optional<QList<qint64>>& displayIds)
{
    QList<qint64> current;
    for (const VideoTileView* tile : std::as_const(m_videoViews))
        current << tile->displayId();
    const QList<qint64> ids = displayIds.value_or(current);
    KLOG_INFO("updateVideoTilesForDisplayIds: %s", qUtf8Printable(joined(ids)));
    KLOG_INFO("replacing displayIds: %s", qUtf8Printable(joined(current)));
    const VideoViewController* panel = m_videoViewController.data();
    const bool preview = panel && panel->showPreviewForMyOwnVideo();
    const QList<VideoTileView*> tiles = m_videoViews;
    for (VideoTileView* tile : tiles) {
        const bool unwanted = tile->displayId() != 0 ? !ids.contains(tile->displayId()) : !preview;
        if (unwanted)
            dropTile(tile);
    }
    for (qint64 id : ids) {
        if (id == 0 || videoTileViewWithDisplayId(id))
            continue;
        VideoTileView* tile = loadVideoTileView();
        tile->setDisplayId(id);
        m_videoViews.append(tile);
    }
    if (preview && !videoTileViewWithDisplayId(0) && m_videoViews.size() <= kMostTilesBesideOwn) {
        VideoTileView* tile = loadVideoTileView();
        tile->setDisplayId(0);
        tile->setProfile(Session::currentProfile());
        m_videoViews.prepend(tile);
    }
    std::stable_sort(m_videoViews.begin(), m_videoViews.end(),
                     [](const VideoTileView* a, const VideoTileView* b) { return a->displayId() < b->displayId(); });
    reloadTiles();
}

VideoTileView* VideoGridView::videoTileViewWithDisplayId(qint64 displayId) const
{
    for (VideoTileView* tile : m_videoViews)
        if (tile->displayId() == displayId)
            return tile;
    return nullptr;
}

VideoTileView* VideoGridView::loadVideoTileView()
{
    auto* tile = new VideoTileView(this);
    tile->setViewController(m_videoViewController.data());
    tile->initializeUIElements();
    return tile;
}

void VideoGridView::updateVideoStatus(quint32 videoId, const QImage& image, const std::shared_ptr<Profile>& profile,
                                      int pausedType, qint64 displayId)
{
    if (VideoTileView* tile = videoTileViewWithDisplayId(displayId))
        tile->updateVideoStatus(videoId, image, pausedType, profile);
}

void VideoGridView::reloadTiles()
{
    const VideoViewController* panel = m_videoViewController.data();
    if (m_videoViews.isEmpty() || !panel)
        return;
    const int titleBar = panel->videoViewTitlebarHeight();
    const QSize area(panel->width(), std::max(0, panel->height() - titleBar));
    const int n = static_cast<int>(m_videoViews.size());
    int tileW = std::min(640, area.width() / n);
    int tileH = static_cast<int>(tileW * 0.75);
    if (tileH > area.height()) {
        tileH = area.height();
        tileW = static_cast<int>(tileH / 0.75);
    }
    resize(tileW * n, tileH);
    move((area.width() - width()) / 2, (area.height() - height()) / 2);
    int x = 0;
    for (VideoTileView* tile : std::as_const(m_videoViews)) {
        tile->setGeometry(x, 0, tileW, tileH);
        tile->refreshLayout();
        tile->show();
        x += tileW;
    }
}

} // namespace kivo
