/*
 * Keeps one content view stretched over the window and turns the cancel keys into the end of the
 * sheet. The title, content pane and buttons are held through QPointers, which go null when a
 * widget is deleted and do not keep it alive; Qt's parent links do that. Closing moves the content
 * view's children to a hidden holder that is a child of the window.
 */
#include "app/UIKit/KivoLaunchpadWindow.h"

#include "app/UIKit/KivoButton.h"
#include "app/UIKit/WindowSheets.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

namespace kivo {

KivoLaunchpadWindow::KivoLaunchpadWindow(QWidget* parent) : QWidget(parent, Qt::Dialog)
{
    setAutoFillBackground(true);
    m_removedViews = new QWidget(this);
    m_removedViews->hide();
    auto* content = new QWidget(this);
    setContentView(content);
}

KivoLaunchpadWindow::~KivoLaunchpadWindow() = default;

QList<KivoButton*> KivoLaunchpadWindow::buttonArray() const
{
    QList<KivoButton*> buttons;
    // Buttons deleted since they were added are skipped, so the result can be shorter than the
    // list that was set.
    for (const QPointer<KivoButton>& button : m_buttonArray)
        if (button)
            buttons.append(button.data());
    return buttons;
}

void KivoLaunchpadWindow::setButtonArray(const QList<KivoButton*>& buttons)
{
    m_buttonArray.clear();
    for (KivoButton* button : buttons)
        m_buttonArray.append(button);
}

void KivoLaunchpadWindow::appendButton(KivoButton* button)
{
    m_buttonArray.append(button);
}

void KivoLaunchpadWindow::setContentView(QWidget* view)
{
    if (m_contentView == view)
        return;
    // The old view is hidden, not deleted, and remains a child of the window.
    if (m_contentView)
        m_contentView->hide();
    m_contentView = view;
    if (view) {
        view->setParent(this);
        view->setGeometry(rect());
        // Needed because setParent() hides a widget.
        view->show();
    }
}

void KivoLaunchpadWindow::setFrameSize(const QSize& size)
{
    resize(size);
    // A hidden window gets its resize event only when shown, so the content view is sized here as
    // well.
    if (m_contentView)
        m_contentView->setGeometry(QRect(QPoint(0, 0), size));
}

void KivoLaunchpadWindow::cancelOperation()
{
    WindowSheets::endSheet(this);
}

void KivoLaunchpadWindow::keyPressEvent(QKeyEvent* event)
{
    const bool escape = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
    const bool period = event->key() == Qt::Key_Period && event->modifiers() == Qt::ControlModifier;
    if (escape || period) {
        event->accept();
        cancelOperation();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KivoLaunchpadWindow::closeEvent(QCloseEvent* event)
{
    if (m_contentView) {
        // The list is taken before the loop because reparenting changes the children. Direct
        // children are enough: each brings its own descendants along.
        const QList<QWidget*> views = m_contentView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* view : views)
            view->setParent(m_removedViews);
    }
    event->accept();
}

void KivoLaunchpadWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_contentView)
        m_contentView->setGeometry(rect());
}

void KivoLaunchpadWindow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!(windowFlags() & Qt::FramelessWindowHint))
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // A one-pixel outline covers one pixel more than its rectangle each way, so a 200 by 100
    // window needs 199 by 99.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace kivo
