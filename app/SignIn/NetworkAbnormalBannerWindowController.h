#pragma once

// The small window in which the main window says that the network is down or reconnecting: one
// banner view (a line of text on a badge) at the size of NetworkAbnormalBannerWindow.ui,
// and whether it is fading out. All its behaviour (when it shows, where, its texts, its fade)
// belongs to the main window, which reads and writes both; the controller only carries them.
//
// Given a parent, the "window" is a frameless view laid over the parent's own area (a child of it),
// so it moves, hides and stacks with the main window; without one it is a frameless tool window
// that takes no focus. It starts hidden. Main thread only.

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class NetworkAbnormalBannerWindow;
}

namespace kivo {

class BannerView;

class NetworkAbnormalBannerWindowController {
public:
    explicit NetworkAbnormalBannerWindowController(QWidget* parent = nullptr);
    ~NetworkAbnormalBannerWindowController();
    NetworkAbnormalBannerWindowController(const NetworkAbnormalBannerWindowController&) = delete;
    NetworkAbnormalBannerWindowController& operator=(const NetworkAbnormalBannerWindowController&) = delete;

    QWidget* window() const { return m_window.data(); }
    // The form's banner view until another is set; null once the window is gone.
    BannerView* bannerView() const;
    void setBannerView(BannerView* bannerView) { m_bannerView = bannerView; }
    bool isFadingOut() const { return m_isFadingOut; }
    void setIsFadingOut(bool fadingOut) { m_isFadingOut = fadingOut; }

private:
    QPointer<QWidget> m_window; // deleted with the controller, or before it with its parent
    std::unique_ptr<Ui::NetworkAbnormalBannerWindow> m_ui;
    QPointer<BannerView> m_bannerView;
    bool m_isFadingOut = false;
};

} // namespace kivo
