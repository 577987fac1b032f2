/*
 * Keeps a pane's link to its stack in a QPointer, so navigationController() returns null once the
 * controller is destroyed, and gives viewWillAppear() an empty default to override.
 */
#include "app/UIKit/KivoViewController.h"

#include "app/UIKit/KivoNavigationController.h"

namespace kivo {

KivoViewController::KivoViewController(QWidget* parent) : QWidget(parent) { }

KivoViewController::~KivoViewController() = default;

KivoNavigationController* KivoViewController::navigationController() const
{
    return m_navigationController.data();
}

void KivoViewController::setNavigationController(KivoNavigationController* navigationController)
{
    m_navigationController = navigationController;
}

void KivoViewController::viewWillAppear() { }

} // namespace kivo
