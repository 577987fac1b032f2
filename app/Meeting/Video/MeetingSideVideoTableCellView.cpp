/*
 * Fits a video tile into a list row by giving the container, the tile and the tile's image view
 * the same size. setVideoView() adopts the tile and sizes all three by hand, and resizeEvent()
 * repeats that sizing whenever the row changes.
 */
#include "app/Meeting/Video/MeetingSideVideoTableCellView.h"

#include "app/Meeting/Video/KivoImageView.h"
#include "app/Meeting/Video/VideoTileView.h"

#include "ui_MeetingSideVideoTableCellView.h"

namespace kivo {

MeetingSideVideoTableCellView::MeetingSideVideoTableCellView(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::MeetingSideVideoTableCellView>())
{
    m_ui->setupUi(this);
}

MeetingSideVideoTableCellView::~MeetingSideVideoTableCellView() = default;

QWidget* MeetingSideVideoTableCellView::videoTileContainerView() const
{
    return m_ui->videoTileContainerView;
}

void MeetingSideVideoTableCellView::setVideoView(VideoTileView* tile)
{
    m_videoView = tile;
    if (!tile)
        return;
    QWidget* container = m_ui->videoTileContainerView;
    // The container holds exactly this tile: another row's tile left here goes out.
    for (VideoTileView* other : container->findChildren<VideoTileView*>(Qt::FindDirectChildrenOnly))
        if (other != tile)
            other->setParent(nullptr);
    if (tile->parentWidget() != container)
        tile->setParent(container);
    container->setGeometry(rect());
    tile->setGeometry(rect());
    // Child geometry is in the tile's coordinates, so the origin is 0,0.
    tile->videoImageView()->setGeometry(QRect(QPoint(0, 0), size()));
    tile->show();
}

void MeetingSideVideoTableCellView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_ui->videoTileContainerView->setGeometry(rect());
    // Another row may have adopted the tile since, while m_videoView still points to it; resizing
    // it from here would disturb that row.
    if (m_videoView && m_videoView->parentWidget() == m_ui->videoTileContainerView) {
        m_videoView->setGeometry(rect());
        m_videoView->videoImageView()->setGeometry(QRect(QPoint(0, 0), size()));
    }
}

} // namespace kivo
