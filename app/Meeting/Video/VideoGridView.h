#pragma once

// VideoGridView: the video panel's grid of tiles (its form in VideoGridView.ui), and the base of
// the panel's two other layout views, the side list (VideoTableView) and picture-in-picture
// (VideoPIPView), which replace its tile set or its layout.
//
// Tile set (updateVideoTilesForDisplayIds): one tile per reported display id other than 0, in
// ascending display id; ids no longer reported lose their tile; the own tile (display id 0, the
// current profile) comes first while the own video is previewed and at most 15 others are there,
// and goes when the preview is off. Every frame goes to the tile of its display id; a frame without
// a tile is dropped. Both lists are logged at each change.
//
// Grid layout (reloadTiles): n tiles in rows and columns of equal 4:3 tiles, at most 640 x 480
// (160 x 120 while the panel constrains its tiles beside a shared screen); the columns come from
// maxColumnsForNumberOfTiles (constrained: at least as many as 160-wide columns fit); tiles shrink
// by height when the rows do not fit the panel; the block is centred in the panel below its title
// strip, its rows filled from the top, left to right. The panel's size is that of the grid's
// superview's superview (the panel's own view). The layout runs when the tile set changes, when the
// grid's superview (the panel's content view) changes size, and on
// "kMeetingWindowDidUpdateWindowMinSizeNotification" (observed while installed, holding the view
// weakly).
//
// The panel installs a view (initializeView) and removes it (finalizeView: every tile loses its
// panel and its notifications). HD mode: only picture-in-picture wants it. Main thread only.

#include "platform/NotificationCenter.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <memory>
#include <optional>

namespace Ui {
class VideoGridView;
}

namespace kivo {

class Profile;
class VideoTileView;
class VideoViewController;

class VideoGridView : public QWidget {
    Q_OBJECT

public:
    enum class Kind { Grid, SideList, PictureInPicture };

    // What the grid's layout gives: the block's frame in the panel's content view and each tile's
    // frame in the block, in tile order.
    struct Layout {
        QRect frame;
        QList<QRect> tiles;
    };

    explicit VideoGridView(QWidget* parent = nullptr);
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
    void updateVideoStatus(quint32 videoId, const QImage& image, const std::shared_ptr<Profile>& profile,
                           int pausedType, qint64 displayId);
    virtual void reloadTiles();
    virtual bool HDMode() const { return false; }

    // The column limit for `tiles` tiles in a portrait (height >= width) or landscape panel; 8 when
    // `constrained`.
    static int maxColumnsForNumberOfTiles(int tiles, bool portrait, bool constrained);
    // The grid's layout of `tiles` tiles in a panel of `panel` size whose content view is
    // `contentWidth` wide, below a title strip `titleBarHeight` high.
    static Layout gridLayout(int tiles, QSize panel, int contentWidth, int titleBarHeight, bool constrained);

protected:
    VideoGridView(Kind kind, QWidget* parent);
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual void registerForNotifications();
    virtual void unregisterForNotifications();
    // The panel's own view's size (the grid's superview's superview); empty without one.
    QSize panelSize() const;
    int titleBarHeight() const;
    void appendTile(VideoTileView* tile) { m_videoViews.append(tile); }
    // Takes the tile out of the view and the list; it loses its panel and notifications.
    void dropTile(VideoTileView* tile);
    // The superview changed size (tiles follow it); the side list answers the window instead.
    virtual void superviewDidResize();

private:
    void watchSuperview();

    const Kind m_kind;
    std::unique_ptr<Ui::VideoGridView> m_ui;
    QPointer<VideoViewController> m_videoViewController;
    QList<VideoTileView*> m_videoViews;
    QPointer<QWidget> m_watchedSuperview;
    QList<ObserverToken> m_observers;
};

} // namespace kivo
