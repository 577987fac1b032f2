#pragma once

// The mobile-app dialog: texts the download link of the mobile application to the phone number
// the user types (POST "/sms_messages"). The send button is enabled while the number field holds
// text and stays disabled while a message is being sent. Success confirms the number as a sheet
// and empties the field; every failure, whatever its cause, says "Invalid phone number.". Main
// thread only; an answer that arrives after the dialog is gone is dropped.

#include <QWidget>

#include <memory>

class QLineEdit;
class QPushButton;

namespace Ui {
class GetMobileWindow;
}

namespace kivo {

class GetMobileWindowController : public QWidget {
    Q_OBJECT

public:
    explicit GetMobileWindowController(QWidget* parent = nullptr);
    ~GetMobileWindowController() override;

    QLineEdit* phoneNumberTextField() const;
    QPushButton* getKivoMobileButton() const;

public slots:
    void getKivoMobileButtonClicked();

private:
    void controlTextDidChange();
    void showSheet(const QString& message, const QString& informative);

    std::unique_ptr<Ui::GetMobileWindow> m_ui;
};

} // namespace kivo
