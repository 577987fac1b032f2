#pragma once

// A stack of panes shown one at a time: the root at the bottom, only the top pane visible. The
// panes live in a stacked widget that the controller puts into its container: the content of
// `containerWindow` when one is set (a main window's central widget, else the window itself),
// otherwise `containerView`; with neither, nothing is shown until one is set. The controller owns
// the panes on its stack; a popped pane is handed to the caller. Popping the root is refused (the
// stack keeps at least the root), so the container always shows the pane the stack reports on
// top. Push and pop are not animated (the flag is accepted and ignored). Main thread only.

#include "app/UIKit/KivoViewController.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class QStackedWidget;

namespace kivo {

class KivoNavigationController : public QObject {
    Q_OBJECT

public:
    // Takes ownership of `rootViewController`.
    explicit KivoNavigationController(KivoViewController* rootViewController, QObject* parent = nullptr);
    ~KivoNavigationController() override;

    QWidget* containerWindow() const { return m_containerWindow.data(); }
    void setContainerWindow(QWidget* window);
    QWidget* containerView() const { return m_containerView.data(); }
    void setContainerView(QWidget* view);

    KivoViewController* rootViewController() const { return m_rootViewController.data(); }
    // Bottom (the root) to top.
    QList<KivoViewController*> viewControllerStack() const;
    // The view of the top pane.
    QWidget* view() const;

    // Pushes `viewController` (taking ownership) and shows it; a null one is ignored.
    void pushViewController(KivoViewController* viewController, bool animated);
    // Removes the top pane, shows the one below and returns the removed one; null (and nothing
    // changes) when only the root is left.
    std::unique_ptr<KivoViewController> popViewControllerAnimated(bool animated);

private:
    QWidget* container() const;
    void placeStack();
    void prune();

    QPointer<QWidget> m_containerWindow;
    QPointer<QWidget> m_containerView;
    QPointer<KivoViewController> m_rootViewController;
    QList<QPointer<KivoViewController>> m_viewControllerStack;
    QPointer<QStackedWidget> m_stack;
};

} // namespace kivo
