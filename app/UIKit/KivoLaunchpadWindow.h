#pragma once

// The window of the launchpad sheets (LaunchpadDecorator builds them): a content view holding a
// title, the content pane and a footer of buttons. The window owns what the builder puts into it
// (`titleView`, `contentController` and `buttonArray`; it never reads them itself) for as long as
// it lives. Escape (and Ctrl+.) ends the window's sheet with ModalResponseStop, which runs the
// same end handler as its own buttons. Closing the window takes every view out of its content
// view (they stay alive until the window goes). Emptying the sheet (setContentView(nullptr))
// hides the content view. The owner of a launchpad sheet drops it with deleteLater(), since the
// end handler usually runs inside one of its buttons' clicks. Main thread only.

#include "app/UIKit/KivoButton.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace kivo {

class KivoLaunchpadWindow : public QWidget {
    Q_OBJECT

public:
    explicit KivoLaunchpadWindow(QWidget* parent = nullptr);
    ~KivoLaunchpadWindow() override;

    QLabel* titleView() const { return m_titleView.data(); }
    void setTitleView(QLabel* titleView) { m_titleView = titleView; }
    QWidget* contentController() const { return m_contentController.data(); }
    void setContentController(QWidget* contentController) { m_contentController = contentController; }
    QList<KivoButton*> buttonArray() const;
    void setButtonArray(const QList<KivoButton*>& buttons);
    void appendButton(KivoButton* button);

    // The view that fills the window and holds its pieces; null once the sheet was emptied.
    QWidget* contentView() const { return m_contentView.data(); }
    // Replaces the content view (which fills the window); null empties the window.
    void setContentView(QWidget* view);

    // Resizes the window and its content view at once (shown or not); the views inside keep their
    // distance from the top.
    void setFrameSize(const QSize& size);

    // Ends the window's sheet (ModalResponseStop).
    void cancelOperation();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QLabel> m_titleView;
    QPointer<QWidget> m_contentController;
    QList<QPointer<KivoButton>> m_buttonArray;
    QPointer<QWidget> m_contentView;
    // Holds what was taken out of the content view, hidden, until the window goes.
    QWidget* m_removedViews = nullptr;
};

} // namespace kivo
