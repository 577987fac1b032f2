#pragma once

// VideoTableView: the side list, the video panel's layout in the side video window (its form in
// VideoTableView.ui): the tiles one above the other in a scrolling column (tableView), one
// MeetingSideVideoTableCellView row per tile (at most 17), each row as high as the panel is wide
// times 0.75 (120 while the panel has no width).
//
// Layout (reloadTiles): the window of the panel (when the panel lies in one) is fitted to the rows:
// its frame height becomes the chrome (the frame's height less the panel's) plus the rows, at most
// the height available on its screen; its top edge stays where it is unless the taller window would
// then reach below the available area, in which case it moves up just as far as needed. That resize
// is the side list's own and is not answered; a resize of the window by anyone else (the user) fits
// the rows and the height to the new width. Then the list takes the panel's content view's bounds
// and the rows are laid out again. The side list answers its window's resizes, not its superview's.
// Main thread only.

#include "app/Meeting/Video/VideoGridView.h"

#include <QPointer>

namespace Ui {
class VideoTableView;
}

class QScrollArea;

namespace kivo {

class MeetingSideVideoTableCellView;

class VideoTableView : public VideoGridView {
    Q_OBJECT

public:
    explicit VideoTableView(QWidget* parent = nullptr);
    ~VideoTableView() override;

    void reloadTiles() override;
    bool isProgrammaticResize() const { return m_isProgrammaticResize; }
    // A resize of the side list's window.
    void windowDidResize();

    int numberOfRows() const { return static_cast<int>(videoViews().size()); }
    // The panel's view's width times 0.75; 120 when that is 0.
    int heightOfRow() const;
    QScrollArea* tableView() const;
    // The rows now shown, in order.
    const QList<MeetingSideVideoTableCellView*>& cells() const { return m_cells; }

    // The frame the window takes for `rows` rows of `rowHeight`, from its frame `frame` (decoration
    // included) and `chrome`, on a screen whose available area is `available`.
    static QRect fittedWindowFrame(const QRect& frame, int chrome, int rows, int rowHeight, const QRect& available);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void registerForNotifications() override;
    void unregisterForNotifications() override;
    void superviewDidResize() override { }

private:
    void watchWindow();
    void reloadData();
    QWidget* sideWindow() const;

    std::unique_ptr<Ui::VideoTableView> m_ui;
    QList<MeetingSideVideoTableCellView*> m_cells;
    QPointer<QWidget> m_watchedWindow;
    bool m_registered = false;
    bool m_isProgrammaticResize = false;
};

} // namespace kivo
