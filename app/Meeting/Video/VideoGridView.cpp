/*
 * Keeps a list of video tiles in step with the reported display ids and places them as one centred
 * block of equal 4:3 tiles. updateVideoTilesForDisplayIds drops, creates and sorts tiles, then
 * hands over to reloadTiles, which applies the rectangles that gridLayout computes without
 * touching a widget. Frames take a separate path: updateVideoStatus looks up the tile by display
 * id. The controller has to be set before tiles are loaded, because a new tile receives it at
 * creation; finalizeView clears it again.
 */
#include "app/Meeting/Video/VideoGridView.h"

#include "app/Meeting/Video/VideoTileView.h"
#include "app/Meeting/Video/VideoViewController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "common/Models/Account/Session.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

#include "ui_VideoGridView.h"

#include <QEvent>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

// The own tile comes only while at most this many others are there.
constexpr int kMostTilesBesideOwn = 15;
constexpr int kLargestTileWidth = 640;
constexpr int kLargestTileHeight = 480;
constexpr int kConstrainedTileWidth = 160;
constexpr int kConstrainedTileHeight = 120;

QString joined(const QList<qint64>& ids)
{
    QStringList texts;
    for (qint64 id : ids)
        texts << QString::number(id);
    return texts.join(QLatin1Char(','));
}

} // namespace

VideoGridView::VideoGridView(QWidget* parent) : VideoGridView(Kind::Grid, parent) { }

VideoGridView::VideoGridView(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind)
{
    // The side list and picture-in-picture load forms of their own.
    if (kind == Kind::Grid) {
        m_ui = std::make_unique<Ui::VideoGridView>();
        m_ui->setupUi(this);
    }
}

VideoGridView::~VideoGridView()
{
    // A virtual call from a destructor runs this class's version, so cleanup in a subclass
    // override is not reached from here.
    finalizeView();
}

void VideoGridView::initializeView()
{
    m_videoViews.clear();
    registerForNotifications();
}

void VideoGridView::finalizeView()
{
    for (VideoTileView* tile : std::as_const(m_videoViews)) {
        tile->setViewController(nullptr);
        tile->unregisterForNotifications();
    }
    m_videoViews.clear();
    m_videoViewController.clear();
    unregisterForNotifications();
}

void VideoGridView::registerForNotifications()
{
    // Tokens in the list mean the observer is already in place, so a second call adds no duplicate
    // reload.
    if (!m_observers.isEmpty())
        return;
    m_observers << NotificationCenter::defaultCenter().addObserverForName<VideoGridView>(
        QLatin1String(kMeetingWindowDidUpdateWindowMinSizeNotification), nullptr, DispatchQueue::main(), this,
        [](const Notification&, VideoGridView* self) { self->reloadTiles(); });
}

void VideoGridView::unregisterForNotifications()
{
    for (const ObserverToken& token : std::as_const(m_observers))
        NotificationCenter::defaultCenter().removeObserver(token);
    m_observers.clear();
}

bool VideoGridView::event(QEvent* event)
{
    // Qt sends ParentChange once the new parent is set, so parentWidget() already returns it.
    if (event->type() == QEvent::ParentChange)
        watchSuperview();
    return QWidget::event(event);
}

void VideoGridView::watchSuperview()
{
    if (m_watchedSuperview == parentWidget())
        return;
    // The filter moves from the old parent to the new one; the QPointer is null if the old parent
    // has been destroyed.
    if (m_watchedSuperview)
        m_watchedSuperview->removeEventFilter(this);
    m_watchedSuperview = parentWidget();
    if (m_watchedSuperview)
        m_watchedSuperview->installEventFilter(this);
}

bool VideoGridView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedSuperview && event->type() == QEvent::Resize)
        superviewDidResize();
    return QWidget::eventFilter(watched, event);
}

void VideoGridView::superviewDidResize()
{
    reloadTiles();
}

void VideoGridView::dropTile(VideoTileView* tile)
{
    tile->unregisterForNotifications();
    tile->setParent(nullptr);
    tile->setViewController(nullptr);
    m_videoViews.removeAll(tile);
    // Deferred, so the tile object outlives the handlers that are running when it is dropped.
    tile->deleteLater();
}

void VideoGridView::updateVideoTilesForDisplayIds(const std::optional<QList<qint64>>& displayIds)
{
    QList<qint64> current;
    for (const VideoTileView* tile : std::as_const(m_videoViews))
        current << tile->displayId();
    // Without a list the present ids are reused, so the call changes just the own tile, according
    // to the preview.
    const QList<qint64> ids = displayIds.value_or(current);
    KLOG_INFO("updateVideoTilesForDisplayIds: %s", qUtf8Printable(joined(ids)));
    KLOG_INFO("replacing displayIds: %s", qUtf8Printable(joined(current)));
    const VideoViewController* panel = m_videoViewController.data();
    const bool preview = panel && panel->showPreviewForMyOwnVideo();
    // dropTile removes from m_videoViews, so the loop runs over a copy.
    const QList<VideoTileView*> tiles = m_videoViews;
    for (VideoTileView* tile : tiles) {
        // With tiles 0, 3, 5, reported ids 5, 2 and the preview on, 3 goes, 2 is added and the
        // sort gives 0, 2, 5.
        const bool unwanted = tile->displayId() != 0 ? !ids.contains(tile->displayId()) : !preview;
        if (unwanted)
            dropTile(tile);
    }
    for (qint64 id : ids) {
        // The lookup sees tiles appended earlier in this loop, so an id reported twice gets one
        // tile; 0 is left to the preview rule below.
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
    // Set before initializeUIElements, whose default look depends on whether the panel shows
    // picture-in-picture.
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

QSize VideoGridView::panelSize() const
{
    const QWidget* superview = parentWidget();
    const QWidget* panel = superview ? superview->parentWidget() : nullptr;
    return panel ? panel->size() : QSize(0, 0);
}

int VideoGridView::titleBarHeight() const
{
    const VideoViewController* panel = m_videoViewController.data();
    return panel ? panel->videoViewTitlebarHeight() : 0;
}

int VideoGridView::maxColumnsForNumberOfTiles(int tiles, bool portrait, bool constrained)
{
    if (constrained)
        return 8;
    if (portrait)
        return tiles <= 8 ? 2 : tiles <= 15 ? 3 : 4;
    // Nine tiles in landscape make 3 columns and ten make 4; in portrait 3 columns last up to
    // fifteen.
    return tiles <= 4 ? 2 : tiles <= 9 ? 3 : 4;
}

VideoGridView::Layout VideoGridView::gridLayout(int tiles, QSize panel, int contentWidth, int titleBarHeight,
                                                bool constrained)
{
    Layout layout;
    if (tiles <= 0)
        return layout;
    const int width = panel.width();
    const int height = panel.height();
    const int maxCols = maxColumnsForNumberOfTiles(tiles, height >= width, constrained);
    int cols = constrained ? std::max(contentWidth / kConstrainedTileWidth, maxCols) : maxCols;
    cols = std::min(cols, tiles);
    // Rounds up: 5 tiles in 3 columns need (5 + 2) / 3 = 2 rows.
    const int rows = (tiles + cols - 1) / cols;
    const int largestWidth = constrained ? kConstrainedTileWidth : kLargestTileWidth;
    const int largestHeight = constrained ? kConstrainedTileHeight : kLargestTileHeight;
    const int colW = width / cols;
    // For 5 tiles in a 1280 x 720 panel with a 40 high strip, colW is 426, a tile 425 x 319, the
    // block 1275 x 638 and its origin (2, 21).
    int tileH = static_cast<int>(std::min(largestWidth, colW) * 0.75);
    tileH = std::min(tileH, largestHeight);
    // A panel shorter than its strip leaves no room at all, never a negative one.
    if (rows * tileH > height)
        tileH = std::max(0, (height - titleBarHeight) / rows);
    // Four tiles in 1280 x 600 with a strip of 40 start 480 high; two rows of that exceed 600, so
    // a tile becomes (600 - 40) / 2 = 280 high and 373 wide.
    const int tileW = static_cast<int>(tileH / 0.75);
    const QSize block(tileW * cols, tileH * rows);
    // Rows fill from the top, left to right.
    int x = 0;
    int y = 0;
    for (int i = 0; i < tiles; ++i) {
        layout.tiles << QRect(x, y, tileW, tileH);
        x += tileW;
        // The block is an exact multiple of tileW, so x meets its width after the last column;
        // with a zero width each step wraps and the rectangles are empty.
        if (x >= block.width()) {
            y += tileH;
            x = 0;
        }
    }
    layout.frame = QRect(QPoint(static_cast<int>((width - block.width()) * 0.5),
                                static_cast<int>((height - titleBarHeight - block.height()) * 0.5)),
                         block);
    return layout;
}

void VideoGridView::reloadTiles()
{
    const VideoViewController* panel = m_videoViewController.data();
    if (m_videoViews.isEmpty())
        return;
    const QWidget* superview = parentWidget();
    const Layout layout =
        gridLayout(static_cast<int>(m_videoViews.size()), panelSize(), superview ? superview->width() : 0,
                   titleBarHeight(), panel && panel->shouldConstrainVideoTilesToMinimumSize());
    setGeometry(layout.frame);
    for (qsizetype i = 0; i < m_videoViews.size(); ++i) {
        VideoTileView* tile = m_videoViews.at(i);
        if (tile->parentWidget() != this)
            tile->setParent(this);
        // gridLayout returns one rectangle per tile, which keeps at(i) in range.
        tile->setGeometry(layout.tiles.at(i));
        tile->refreshLayout();
        // setParent hides a widget, so a tile that was moved in has to be shown again.
        tile->show();
    }
}

} // namespace kivo
