#pragma once

// The "Meeting Info" window: the meeting of one call in labelled fields (title, link, meeting ID,
// PIN, U.S. toll number and, when the meeting has both, the toll-free number and the page of
// international numbers, which opens in the browser), a button that copies the meeting
// information as CallDecorator words it, and OK, which closes the window. Each field is filled
// only when its value is there; without both the toll-free number and the international page
// their rows are taken out and the window closes up around the rest. The fields are filled once,
// when the window is made. IDs and PINs are grouped for reading.
//
// The meeting window makes one each time the user asks and keeps the newest. Main thread only.
// Logs nothing.

#include "app/UIKit/KivoWindow.h"

#include <QString>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QPushButton;

namespace Ui {
class MeetingInfoWindow;
}

namespace kivo {

class Call;

class MeetingInfoWindowController : public KivoWindow {
    Q_OBJECT

public:
    explicit MeetingInfoWindowController(const std::shared_ptr<Call>& call, QWidget* parent = nullptr);
    ~MeetingInfoWindowController() override;

    const std::shared_ptr<Call>& call() const { return m_call; }
    void showWindow();

    // The actions of the window's buttons and link.
    void copyMeetingInfo();
    void openLink();
    void userClickedOKButton();
    // Opens a link (the desktop's browser unless set).
    void setURLOpener(std::function<void(const QString& url)> opener) { m_openURL = std::move(opener); }
    QString internationalLinkString() const { return m_internationalLinkString; }

    QLabel* titleTextField() const;
    QLabel* urlTextField() const;
    QLabel* idTextField() const;
    QLabel* pinTextField() const;
    QLabel* usTollTextField() const;
    QLabel* usTollFreeTextField() const;
    QLabel* internationalTextField() const;
    QLabel* titleLabel() const;
    QLabel* urlLabel() const;
    QLabel* idLabel() const;
    QLabel* pinLabel() const;
    QLabel* usTollLabel() const;
    QLabel* usTollFreeLabel() const;
    QLabel* internationalLabel() const;
    QWidget* premiumPostInfoContainerView() const;
    QFrame* mainContentBox() const;
    QPushButton* copyButton() const;
    QPushButton* okButton() const;

private:
    void awakeFromNib();

    std::unique_ptr<Ui::MeetingInfoWindow> m_ui;
    std::shared_ptr<Call> m_call;
    QString m_internationalLinkString;
    std::function<void(const QString& url)> m_openURL;
};

} // namespace kivo
