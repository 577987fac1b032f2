#pragma once

// The base of the application's panes that take part in a navigation stack. The pane is its own
// view (a QWidget). `navigationController` is the stack showing it, set when it is pushed or made
// the root; `parentViewController` is the pane that presented it, set by its owner; neither is
// owned. viewWillAppear() runs just before the pane is shown by its stack (nothing here).
// Main thread only.

#include <QPointer>
#include <QWidget>

namespace kivo {

class KivoNavigationController;

class KivoViewController : public QWidget {
    Q_OBJECT

public:
    explicit KivoViewController(QWidget* parent = nullptr);
    ~KivoViewController() override;

    KivoNavigationController* navigationController() const;
    void setNavigationController(KivoNavigationController* navigationController);
    KivoViewController* parentViewController() const { return m_parentViewController.data(); }
    void setParentViewController(KivoViewController* parent) { m_parentViewController = parent; }

    virtual void viewWillAppear();

private:
    QPointer<KivoNavigationController> m_navigationController;
    QPointer<KivoViewController> m_parentViewController;
};

} // namespace kivo
