#pragma once

// MeetingSideVideoTableCellView: one row of the side list (its form in
// MeetingSideVideoTableCellView.ui): videoTileContainerView fills the row and holds exactly the
// row's tile, which fills it. Setting no tile leaves the row as it is. The row keeps its tile
// weakly: the side list owns the tiles. Main thread only.

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class MeetingSideVideoTableCellView;
}

namespace kivo {

class VideoTileView;

class MeetingSideVideoTableCellView : public QWidget {
    Q_OBJECT

public:
    explicit MeetingSideVideoTableCellView(QWidget* parent = nullptr);
    ~MeetingSideVideoTableCellView() override;

    VideoTileView* videoView() const { return m_videoView.data(); }
    void setVideoView(VideoTileView* tile);
    QWidget* videoTileContainerView() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<Ui::MeetingSideVideoTableCellView> m_ui;
    QPointer<VideoTileView> m_videoView;
};

} // namespace kivo
