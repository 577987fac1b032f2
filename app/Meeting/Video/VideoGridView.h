#pragma once

// VideoGridView: the base of the video panel's layout views (grid, side list and
// picture-in-picture, each of its kind). It keeps the tiles in step with the display ids the
// client reports (one tile per id other than 0; the own tile, display id 0 with the current
// profile, first while the own video is previewed and at most 15 others are there), finds the
// tile of a display id for every frame (a frame without a tile is dropped), and lays the tiles
// out. This base lays them side by side in one row of equal 4:3 tiles, centred in the panel
// below its title strip; the layouts of the three kinds replace reloadTiles().
//
// The panel installs it (initializeView) and removes it (finalizeView: every tile loses its panel
// and its notifications). HD mode: only picture-in-picture wants it. Main thread only.

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace kivo {

class Profile;
class VideoTileView;
class VideoViewController;

class VideoGridView : public QWidget {
    Q_OBJECT

public:
    enum class Kind { Grid, SideList, PictureInPicture };

    explicit VideoGridView(Kind kind = Kind::Grid, QWidget* parent = nullptr);
    ~VideoGridView() override;

    Kind kind() const { return m_kind; }
    VideoViewController* videoViewController() const { return m_videoViewController.data(); }
    void setVideoViewController(VideoViewController* controller) { m_videoViewController = controller; }
    const QList<VideoTileView*>& videoViews() const { return m_videoViews; }

    virtual void initializeView();
    virtual void finalizeView();
    // None: the display ids of the tiles there.
    virtual void updateVideoTilesForDisplayIds(const std::optional<QList<qint64>>& displayIds);
    VideoTileView* videoTileViewWithDisplayId(qint64 displayId) const;
    VideoTileView* loadVideoTileView();
    virtual void updateVideoStatus(quint32 videoId, const QImage& image, const std::shared_ptr<Profile>& profile,
                                   int pausedType, qint64 displayId);
    virtual void reloadTiles();
    virtual bool HDMode() const { return m_kind == Kind::PictureInPicture; }

protected:
    // Takes the tile out of the view and the list; it loses its panel and notifications.
    void dropTile(VideoTileView* tile);

private:
    const Kind m_kind;
    QPointer<VideoViewController> m_videoViewController;
    QList<VideoTileView*> m_videoViews;
};

} // namespace kivo
