#pragma once

// VideoPIPView: the picture-in-picture layout of a call of two (its form in VideoPIPView.ui): the
// other participant's tile large (display id 1, in anotherVideoContainerView) and the user's own
// small (display id 0, in the inset myVideoContainerView at the bottom right), both inside
// pipContainerView, which always fills the view. The two tiles are made at the first tile-set
// change and kept for the life of the view, whatever ids are reported; frames of other display ids
// find no tile and are dropped. The own inset hides while the own video is not previewed.
//
// Layout: the largest 4:3 block as wide as the panel (shorter when the panel is not tall enough:
// then as high as the panel below its title strip), centred in the panel below the strip. The
// inset is a quarter of the block's width, 4:3, 8 from its right and bottom edges. HD mode: yes.
// Main thread only.

#include "app/Meeting/Video/VideoGridView.h"

namespace Ui {
class VideoPIPView;
}

namespace kivo {

class VideoPIPView : public VideoGridView {
    Q_OBJECT

public:
    explicit VideoPIPView(QWidget* parent = nullptr);
    ~VideoPIPView() override;

    void updateVideoTilesForDisplayIds(const std::optional<QList<qint64>>& displayIds) override;
    void reloadTiles() override;
    bool HDMode() const override { return true; }

    QWidget* pipContainerView() const;
    QWidget* anotherVideoContainerView() const;
    QWidget* myVideoContainerView() const;

    // The block's frame in a panel of `panel` size below a strip `titleBarHeight` high.
    static QRect pipFrame(QSize panel, int titleBarHeight);

private:
    std::unique_ptr<Ui::VideoPIPView> m_ui;
};

} // namespace kivo
