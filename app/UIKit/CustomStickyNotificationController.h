#pragma once

// A small dark banner that stays on screen until the user answers it: a bold title, optional extra
// information (the banner grows to show up to four lines of it), and one or two buttons stacked at its right edge (the top one only
// when it has a title), each running the caller's block. showWindow() puts it flush with the
// bottom-right corner of the available area of its screen (above panels and docks), floating
// above ordinary windows and never taking the keyboard focus. The top button without a block does
// nothing; the bottom button without a block closes the banner. Otherwise the owner closes it
// (close()), usually from inside a block, and drops it with deleteLater(); the banner has no timer
// of its own. A controller is made for one banner and owns its window; its layout is
// CustomStickyNotification.ui. Texts are shown as plain text. Main thread only.

#include <QColor>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLabel;

namespace Ui {
class CustomStickyNotification;
}

namespace kivo {

class Button;
class CustomStickyNotificationPanel;

class CustomStickyNotificationController : public QObject {
    Q_OBJECT

public:
    CustomStickyNotificationController(const QString& title, const QString& extraInformation,
                                       const QString& topButtonTitle, const QString& bottomButtonTitle,
                                       std::function<void()> topButtonBlock, std::function<void()> bottomButtonBlock,
                                       QObject* parent = nullptr);
    ~CustomStickyNotificationController() override;

    CustomStickyNotificationPanel* window() const { return m_window.get(); }
    QLabel* titleTextField() const;
    QLabel* informationTextField() const;
    Button* topButton() const;
    Button* bottomButton() const;

    QString titleText() const { return m_titleText; }
    void setTitleText(const QString& text) { m_titleText = text; }
    QString informationText() const { return m_informationText; }
    void setInformationText(const QString& text) { m_informationText = text; }
    QString topButtonTitle() const { return m_topButtonTitle; }
    void setTopButtonTitle(const QString& title) { m_topButtonTitle = title; }
    QString bottomButtonTitle() const { return m_bottomButtonTitle; }
    void setBottomButtonTitle(const QString& title) { m_bottomButtonTitle = title; }
    std::function<void()> topButtonBlock() const { return m_topButtonBlock; }
    void setTopButtonBlock(std::function<void()> block) { m_topButtonBlock = std::move(block); }
    std::function<void()> bottomButtonBlock() const { return m_bottomButtonBlock; }
    void setBottomButtonBlock(std::function<void()> block) { m_bottomButtonBlock = std::move(block); }

    // Places, fills and shows the banner.
    void showWindow(QObject* sender = nullptr);
    void close();

    void topButtonClicked();
    void bottomButtonClicked();

    // The banner's look: the background and the buttons at rest (59, 59, 59, 0.98), a pressed
    // button (9, 110, 237, 0.98), the texts (white, 0.98).
    static QColor backgroundColor();
    static QColor pressedButtonColor();
    static QColor textColor();

private:
    void layOut();
    void configureButton(Button* button, const QString& title, bool topRightCorner);

    std::unique_ptr<CustomStickyNotificationPanel> m_window;
    std::unique_ptr<Ui::CustomStickyNotification> m_ui;
    int m_designedHeight = 0; // the layout's height, the least the banner takes
    QString m_titleText;
    QString m_informationText;
    QString m_topButtonTitle;
    QString m_bottomButtonTitle;
    std::function<void()> m_topButtonBlock;
    std::function<void()> m_bottomButtonBlock;
};

} // namespace kivo
