#include "app/SignIn/NetworkAbnormalBannerWindowController.h"

#include "ui_NetworkAbnormalBannerWindowController.h"

namespace kivo {

NetworkAbnormalBannerWindowController::NetworkAbnormalBannerWindowController(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      m_ui(std::make_unique<Ui::NetworkAbnormalBannerWindowController>())
{
    m_ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_bannerView = m_ui->bannerView;
}

NetworkAbnormalBannerWindowController::~NetworkAbnormalBannerWindowController() = default;

} // namespace kivo
