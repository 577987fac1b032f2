/*
 * Stacks the tiles in a scrolling column, one cell per tile, and fits the surrounding window's
 * height to the rows. reloadTiles works from the outside in: it resizes the window, lets the list
 * fill its parent, then calls reloadData to match the cells to the tiles. Fitting the window
 * raises the same resize event that triggers a layout, so m_isProgrammaticResize marks the list's
 * own change to stop it from looping. m_registered decides whether a window is watched.
 */
#include "app/Meeting/Video/VideoTableView.h"

#include "app/Meeting/Video/MeetingSideVideoTableCellView.h"
#include "app/Meeting/Video/VideoTileView.h"
#include "app/Meeting/Video/VideoViewController.h"

#include "ui_VideoTableView.h"

#include <QEvent>
#include <QScreen>
#include <QScrollArea>

#include <algorithm>

namespace kivo {

namespace {

constexpr int kRowHeightWithoutWidth = 120;

} // namespace

VideoTableView::VideoTableView(QWidget* parent)
    : VideoGridView(Kind::SideList, parent), m_ui(std::make_unique<Ui::VideoTableView>())
{
    m_ui->setupUi(this);
}

VideoTableView::~VideoTableView()
{
    // The base destructor reaches just its own unregisterForNotifications, so the window's event
    // filter has to be removed here.
    unregisterForNotifications();
}

QScrollArea* VideoTableView::tableView() const
{
    return m_ui->tableView;
}

int VideoTableView::heightOfRow() const
{
    const VideoViewController* panel = videoViewController();
    const int height = panel ? static_cast<int>(panel->width() * 0.75) : 0;
    return height == 0 ? kRowHeightWithoutWidth : height;
}

void VideoTableView::registerForNotifications()
{
    // Set before watchWindow, which reads it to choose between the panel's window and none.
    m_registered = true;
    watchWindow();
    VideoGridView::registerForNotifications();
}

void VideoTableView::unregisterForNotifications()
{
    // With the flag down watchWindow wants no window and removes the filter, even if the panel
    // pointer is already cleared, as it is in finalizeView.
    m_registered = false;
    watchWindow();
    VideoGridView::unregisterForNotifications();
}

bool VideoTableView::event(QEvent* event)
{
    // The window is the one the view lies in now.
    if (event->type() == QEvent::ParentChange && m_registered)
        watchWindow();
    return VideoGridView::event(event);
}

void VideoTableView::watchWindow()
{
    QWidget* wanted = m_registered ? sideWindow() : nullptr;
    if (m_watchedWindow == wanted)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = wanted;
    if (m_watchedWindow)
        m_watchedWindow->installEventFilter(this);
}

QWidget* VideoTableView::sideWindow() const
{
    // The panel's window, when the panel lies in one (not when it is a window itself).
    const VideoViewController* panel = videoViewController();
    QWidget* holder = panel ? panel->window() : nullptr;
    // window() returns the widget itself when it is top-level, hence the comparison.
    if (!holder || holder == panel)
        return nullptr;
    return holder;
}

bool VideoTableView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        windowDidResize();
    return VideoGridView::eventFilter(watched, event);
}

void VideoTableView::windowDidResize()
{
    if (m_isProgrammaticResize) {
        m_isProgrammaticResize = false;
        return;
    }
    reloadTiles();
}

QRect VideoTableView::fittedWindowFrame(const QRect& frame, int chrome, int rows, int rowHeight, const QRect& available)
{
    // With chrome 60, 3 rows of 180 and 1000 available from 0, the height is 600; a top at 500
    // would end at 1100, so it moves to 400.
    const int height = std::min(chrome + rows * rowHeight, available.height());
    // The top edge stays, unless the bottom would leave the available area.
    int top = frame.top();
    // QRect::bottom() is top + height - 1, so the edge just past the area is bottom() + 1.
    if (top + height > available.bottom() + 1)
        top = available.bottom() + 1 - height;
    // Also brings down a frame that began above the available area.
    top = std::max(top, available.top());
    return QRect(frame.x(), top, frame.width(), height);
}

void VideoTableView::reloadTiles()
{
    VideoViewController* panel = videoViewController();
    QWidget* window = sideWindow();
    if (panel && window) {
        const QRect frame = window->frameGeometry();
        const QRect client = window->geometry();
        const int chrome = frame.height() - panel->height();
        const QScreen* screen = window->screen();
        const QRect available =
            screen ? screen->availableGeometry() : QRect(frame.topLeft(), QSize(frame.width(), 1 << 20));
        const QRect fitted = fittedWindowFrame(frame, chrome, numberOfRows(), heightOfRow(), available);
        // setGeometry takes the client area, so the decoration is taken off again: a fitted frame
        // at y 100, 570 high, with a 30 high title bar gives a client area at y 130, 540 high.
        const QRect wanted(client.x(), fitted.y() + (client.y() - frame.y()), client.width(),
                           fitted.height() - (frame.height() - client.height()));
        // The resize it causes is the list's own; a frame that does not change causes none.
        if (wanted != client && !window->isFullScreen()) {
            m_isProgrammaticResize = true;
            window->setGeometry(wanted);
            // Delivered while it was set, or never (a window manager may answer later with a size
            // of its own: that one counts as anyone else's).
            m_isProgrammaticResize = false;
        }
    }
    const QWidget* content = parentWidget();
    if (content && !content->rect().isEmpty()) {
        setGeometry(content->rect());
        m_ui->tableView->setGeometry(rect());
    }
    // Comes last because the rows take their width from the viewport just resized.
    reloadData();
}

void VideoTableView::reloadData()
{
    const QList<VideoTileView*>& tiles = videoViews();
    QWidget* column = m_ui->rowsContainer;
    const int rowHeight = heightOfRow();
    const int width = m_ui->tableView->viewport()->width();
    // A row that goes lets go of its tile first: the tile may live on in another row.
    while (m_cells.size() > tiles.size()) {
        MeetingSideVideoTableCellView* cell = m_cells.takeLast();
        for (VideoTileView* tile :
             cell->videoTileContainerView()->findChildren<VideoTileView*>(Qt::FindDirectChildrenOnly))
            tile->setParent(tiles.contains(tile) ? column : nullptr);
        // Takes its remaining child widgets with it, so a tile left inside would be destroyed
        // while the list still points at it.
        delete cell;
    }
    while (m_cells.size() < tiles.size()) {
        auto* cell = new MeetingSideVideoTableCellView(column);
        cell->setObjectName(QStringLiteral("MeetingSideVideoTableCellView"));
        m_cells << cell;
    }
    column->resize(width, rowHeight * static_cast<int>(tiles.size()));
    for (qsizetype row = 0; row < tiles.size(); ++row) {
        MeetingSideVideoTableCellView* cell = m_cells.at(row);
        cell->setGeometry(0, static_cast<int>(row) * rowHeight, width, rowHeight);
        cell->setVideoView(tiles.at(row));
        // Centres the tile's controls for its size in the row, so it follows both the geometry and
        // setVideoView.
        tiles.at(row)->refreshLayout();
        cell->show();
    }
}

} // namespace kivo
