/*
 * Builds the banner widget from its form, as a child of the given parent or as a floating tool
 * window, and hands out its banner view for as long as both exist.
 */
#include "app/SignIn/NetworkAbnormalBannerWindowController.h"

#include "ui_NetworkAbnormalBannerWindow.h"

#include "app/UIKit/BannerView.h"

namespace kivo {

NetworkAbnormalBannerWindowController::NetworkAbnormalBannerWindowController(QWidget* parent)
    : m_window(
        new QWidget(parent, parent ? Qt::Widget : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)),
      m_ui(std::make_unique<Ui::NetworkAbnormalBannerWindow>())
{
    m_ui->setupUi(m_window.data());
    if (!parent) {
        m_window->setAttribute(Qt::WA_TranslucentBackground);
        m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    m_bannerView = m_ui->bannerView;
    m_window->hide();
}

NetworkAbnormalBannerWindowController::~NetworkAbnormalBannerWindowController()
{
    // A parent may have deleted the window first; the guarded pointer is then null and this delete
    // does nothing.
    delete m_window.data();
}

BannerView* NetworkAbnormalBannerWindowController::bannerView() const
{
    return m_window ? m_bannerView.data() : nullptr;
}

} // namespace kivo
