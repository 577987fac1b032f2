#pragma once

// The small window in which the main window says that the network is down or reconnecting: one
// banner view (a line of text on a badge), at the size of NetworkAbnormalBannerWindowController.ui.
// All its behaviour (when it shows, where, its texts, its fade) belongs to the main window; the
// controller only carries the window, its banner view and whether it is fading out.
//
// On this desktop the "window" is a frameless view laid over the main window's own area (a child
// of it), so it moves, hides and stacks with the main window. Main thread only.

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class NetworkAbnormalBannerWindowController;
}

namespace kivo {

class BannerView;

class NetworkAbnormalBannerWindowController {
public:
    // Makes the banner's window as a child of `parent` (hidden until shown).
    explicit NetworkAbnormalBannerWindowController(QWidget* parent);
    ~NetworkAbnormalBannerWindowController();
    NetworkAbnormalBannerWindowController(const NetworkAbnormalBannerWindowController&) = delete;
    NetworkAbnormalBannerWindowController& operator=(const NetworkAbnormalBannerWindowController&) = delete;

    QWidget* window() const { return m_window.data(); }
    BannerView* bannerView() const;
    bool isFadingOut() const { return m_isFadingOut; }
    void setIsFadingOut(bool fadingOut) { m_isFadingOut = fadingOut; }

private:
    QPointer<QWidget> m_window; // deleted with the controller, or before it with its parent
    std::unique_ptr<Ui::NetworkAbnormalBannerWindowController> m_ui;
    bool m_isFadingOut = false;
};

} // namespace kivo
