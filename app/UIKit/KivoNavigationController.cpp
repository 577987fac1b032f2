/*
 * Shows a stack of view controllers in one QStackedWidget, whose current page is the top
 * controller. Push and pop first drop controllers deleted elsewhere, then change the list and the
 * widget together, and finally make sure the widget sits in its container. Either container setter
 * may come before or after a push, since placing does nothing until a container exists.
 */
#include "app/UIKit/KivoNavigationController.h"

#include "app/UIKit/AutoLayout.h"

#include <QMainWindow>
#include <QStackedWidget>

namespace kivo {

KivoNavigationController::KivoNavigationController(KivoViewController* rootViewController, QObject* parent)
    : QObject(parent), m_rootViewController(rootViewController), m_stack(new QStackedWidget)
{
    if (rootViewController) {
        rootViewController->setNavigationController(this);
        m_viewControllerStack.append(rootViewController);
        // The first page added to a QStackedWidget becomes current by itself.
        m_stack->addWidget(rootViewController);
    }
}

KivoNavigationController::~KivoNavigationController()
{
    // Put into a container, the stacked widget belongs to it; otherwise to this controller.
    if (m_stack && !m_stack->parentWidget())
        delete m_stack.data();
}

void KivoNavigationController::setContainerWindow(QWidget* window)
{
    m_containerWindow = window;
    placeStack();
}

void KivoNavigationController::setContainerView(QWidget* view)
{
    m_containerView = view;
    placeStack();
}

QList<KivoViewController*> KivoNavigationController::viewControllerStack() const
{
    QList<KivoViewController*> stack;
    for (const QPointer<KivoViewController>& controller : m_viewControllerStack)
        if (controller)
            stack.append(controller.data());
    return stack;
}

QWidget* KivoNavigationController::view() const
{
    const QList<KivoViewController*> stack = viewControllerStack();
    return stack.isEmpty() ? nullptr : stack.last();
}

void KivoNavigationController::pushViewController(KivoViewController* viewController, bool)
{
    prune();
    // A controller already in the stack is not pushed twice.
    if (!viewController || !m_stack || m_viewControllerStack.contains(viewController))
        return;
    m_viewControllerStack.append(viewController);
    // Set before viewWillAppear(), so the controller can already reach its navigation controller
    // there. The page must be added before it can be made current.
    viewController->setNavigationController(this);
    viewController->viewWillAppear();
    m_stack->addWidget(viewController);
    m_stack->setCurrentWidget(viewController);
    placeStack();
}

std::unique_ptr<KivoViewController> KivoNavigationController::popViewControllerAnimated(bool)
{
    prune();
    // The last remaining controller stays; popping it returns null.
    if (m_viewControllerStack.size() < 2 || !m_stack)
        return nullptr;
    KivoViewController* popped = m_viewControllerStack.takeLast().data();
    m_stack->removeWidget(popped);
    // removeWidget() leaves the page a child of the stacked widget. Clearing the parent lets the
    // returned unique_ptr be its sole owner; otherwise the stacked widget would delete it as well.
    popped->setParent(nullptr);
    KivoViewController* top = m_viewControllerStack.last().data();
    top->viewWillAppear();
    m_stack->setCurrentWidget(top);
    placeStack();
    return std::unique_ptr<KivoViewController>(popped);
}

QWidget* KivoNavigationController::container() const
{
    // A container window wins over a container view when both are set. A main window lends its
    // central widget, and gets an empty one if it has none.
    if (m_containerWindow) {
        if (auto* mainWindow = qobject_cast<QMainWindow*>(m_containerWindow.data())) {
            if (!mainWindow->centralWidget())
                mainWindow->setCentralWidget(new QWidget);
            return mainWindow->centralWidget();
        }
        return m_containerWindow.data();
    }
    return m_containerView.data();
}

void KivoNavigationController::placeStack()
{
    QWidget* target = container();
    if (!target || !m_stack)
        return;
    // Runs after each push and pop, so the widget is inserted only when its parent differs from
    // the container.
    if (m_stack->parentWidget() != target)
        insertAndConstraintSubview(target, m_stack);
    m_stack->show();
}

void KivoNavigationController::prune()
{
    // A deleted controller leaves a null pointer in the list. With A, B and C where B was deleted,
    // this leaves A and C, so popping C uncovers A.
    m_viewControllerStack.removeAll(QPointer<KivoViewController>());
}

} // namespace kivo
