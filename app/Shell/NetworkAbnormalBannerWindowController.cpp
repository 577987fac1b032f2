/*
 * Builds a hidden child widget from a form and gives access to its banner view while that widget
 * lives.
 */
#include "app/Shell/NetworkAbnormalBannerWindowController.h"

#include "ui_NetworkAbnormalBannerWindowController.h"

#include "app/UIKit/BannerView.h"

namespace kivo {

NetworkAbnormalBannerWindowController::NetworkAbnormalBannerWindowController(QWidget* parent)
    : m_window(new QWidget(parent)), m_ui(std::make_unique<Ui::NetworkAbnormalBannerWindowController>())
{
    m_ui->setupUi(m_window.data());
    m_window->hide();
}

NetworkAbnormalBannerWindowController::~NetworkAbnormalBannerWindowController()
{
    // If the parent has already deleted the window, the pointer is null and this does nothing.
    delete m_window.data();
}

BannerView* NetworkAbnormalBannerWindowController::bannerView() const
{
    // The form's pointers dangle once the window is gone.
    return m_window ? m_ui->bannerView : nullptr;
}

} // namespace kivo
