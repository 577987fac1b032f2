#pragma once

// A small closable information window that opens at the mouse pointer when the user clicks a help
// button (the start-meeting sheet's meeting-ID help). It shows the text it was made with, is as tall
// as that text at the label's width plus 28, and puts its top-left corner at the pointer, so that
// near the bottom of the screen it still extends below the pointer by its full height. It is a
// frameless tool window that takes the focus when shown, and closes on the first of: losing the
// activation (a click elsewhere), any window of the application starting to minimise (an event
// filter on the application, installed once by showWindow and removed on close) and its 8 × 8
// close button. Closing hides the window; its owner deletes it when it makes the next one.
//
// Layout in CustomTooltipWindow.ui, set up in the constructor. Main thread only. Logs nothing.

#include <QWidget>

#include <memory>

class QLabel;
class QTextDocument;
class QToolButton;

namespace Ui {
class CustomTooltipWindow;
}

namespace kivo {

class CustomTooltipWindowController : public QWidget {
    Q_OBJECT

public:
    // The window for `infoText` (its owner keeps the document), a tool window of `parent`.
    CustomTooltipWindowController(const QTextDocument& infoText, QWidget* parent = nullptr);
    ~CustomTooltipWindowController() override;

    // Shows the window with its top-left corner at the pointer and raises it.
    void showWindow(QObject* sender);
    // Stops watching the other windows and closes.
    void closeWindow();

    QLabel* webinarMeetingInfoLabel() const;
    QToolButton* closeButton() const;
    // The height of the text at the label's width.
    int textHeight() const { return m_textHeight; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::CustomTooltipWindow> m_ui;
    int m_textHeight = 0;
    bool m_observing = false;
};

} // namespace kivo
