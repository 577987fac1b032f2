/*
 * Shows a call of two as one large 4:3 picture with a small inset over its corner. The first
 * tile-set update loads two fixed tiles through the base class; later updates just lay them out
 * again. reloadTiles sizes the block with pipFrame, then puts a tile into the inset when its
 * profile equals the session's current profile, and into the large container otherwise.
 */
#include "app/Meeting/Video/VideoPIPView.h"

#include "app/Meeting/Video/VideoTileView.h"
#include "app/Meeting/Video/VideoViewController.h"
#include "common/Models/Account/Session.h"
#include "common/Models/People/Profile.h"

#include "ui_VideoPIPView.h"

#include <algorithm>

namespace kivo {

namespace {

constexpr int kInsetMargin = 8;

} // namespace

VideoPIPView::VideoPIPView(QWidget* parent)
    : VideoGridView(Kind::PictureInPicture, parent), m_ui(std::make_unique<Ui::VideoPIPView>())
{
    m_ui->setupUi(this);
    m_ui->myVideoContainerView->raise();
}

VideoPIPView::~VideoPIPView() = default;

QWidget* VideoPIPView::pipContainerView() const
{
    return m_ui->pipContainerView;
}

QWidget* VideoPIPView::anotherVideoContainerView() const
{
    return m_ui->anotherVideoContainerView;
}

QWidget* VideoPIPView::myVideoContainerView() const
{
    return m_ui->myVideoContainerView;
}

void VideoPIPView::updateVideoTilesForDisplayIds(const std::optional<QList<qint64>>&)
{
    if (videoViews().isEmpty()) {
        VideoTileView* own = loadVideoTileView();
        own->setDisplayId(0);
        // reloadTiles recognises the own tile by this profile, not by its display id; without it
        // the tile would land in the large container.
        own->setProfile(Session::currentProfile());
        appendTile(own);
        VideoTileView* other = loadVideoTileView();
        other->setDisplayId(1);
        appendTile(other);
    }
    reloadTiles();
}

QRect VideoPIPView::pipFrame(QSize panel, int titleBarHeight)
{
    int height = static_cast<int>(panel.width() * 0.75);
    // A panel shorter than its strip leaves no room at all, never a negative one.
    if (height > panel.height())
        height = std::max(0, panel.height() - titleBarHeight);
    // A panel of 800 x 400 with a strip of 40 cannot hold 600, so the height is 360, the width 480
    // and the origin (160, 0).
    const int width = static_cast<int>(height / 0.75);
    return QRect(static_cast<int>((panel.width() - width) * 0.5),
                 static_cast<int>((panel.height() - titleBarHeight - height) * 0.5), width, height);
}

void VideoPIPView::reloadTiles()
{
    const VideoViewController* panel = videoViewController();
    const bool preview = panel && panel->showPreviewForMyOwnVideo();
    QWidget* mine = m_ui->myVideoContainerView;
    QWidget* another = m_ui->anotherVideoContainerView;
    mine->setVisible(preview);
    another->show();

    const QRect frame = pipFrame(panelSize(), titleBarHeight());
    setGeometry(frame);
    const QRect bounds(QPoint(0, 0), frame.size());
    m_ui->pipContainerView->setGeometry(bounds);
    another->setGeometry(bounds);
    // For a block of 400 x 300 the inset is 100 x 75 at (292, 217).
    const int insetW = bounds.width() / 4;
    const int insetH = static_cast<int>(insetW * 0.75);
    mine->setGeometry(bounds.width() - insetW - kInsetMargin, bounds.height() - insetH - kInsetMargin, insetW, insetH);
    mine->raise();

    const std::shared_ptr<Profile> current = Session::currentProfile();
    for (VideoTileView* tile : videoViews()) {
        const std::shared_ptr<Profile> profile = tile->profile();
        // A tile without a profile, such as the other one before its first frame, counts as not
        // own.
        const bool own = profile && current && profile->isEqualTo(current.get());
        QWidget* container = own ? mine : another;
        if (tile->parentWidget() != container)
            tile->setParent(container);
        tile->setGeometry(container->rect());
        tile->refreshLayout();
        tile->show();
    }
}

} // namespace kivo
