#pragma once

// The small window in which the main window shows that the network is down or reconnecting: a
// banner view and whether it is fading out. The main window sets both and drives the window; it has
// no behaviour of its own. Main thread only.

#include "app/UIKit/BannerView.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class NetworkAbnormalBannerWindowController;
}

namespace kivo {

class NetworkAbnormalBannerWindowController : public QWidget {
    Q_OBJECT

public:
    explicit NetworkAbnormalBannerWindowController(QWidget* parent = nullptr);
    ~NetworkAbnormalBannerWindowController() override;

    BannerView* bannerView() const { return m_bannerView.data(); }
    void setBannerView(BannerView* bannerView) { m_bannerView = bannerView; }
    bool isFadingOut() const { return m_isFadingOut; }
    void setFadingOut(bool fadingOut) { m_isFadingOut = fadingOut; }

private:
    std::unique_ptr<Ui::NetworkAbnormalBannerWindowController> m_ui;
    QPointer<BannerView> m_bannerView;
    bool m_isFadingOut = false;
};

} // namespace kivo
