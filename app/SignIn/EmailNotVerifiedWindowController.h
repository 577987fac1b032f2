#pragma once

// The "Email Not Verified" sheet of the verify step: "OK" ends the sheet with 0, "Resend Email"
// with 1 (the verify step then resends the message). The caller begins and owns it. Main thread
// only; nothing is logged.

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;

namespace Ui {
class EmailNotVerifiedWindow;
}

namespace kivo {

class EmailNotVerifiedWindowController : public QDialog {
    Q_OBJECT

public:
    explicit EmailNotVerifiedWindowController(QWidget* parent = nullptr);
    ~EmailNotVerifiedWindowController() override;

    QLabel* boldText() const;
    QLabel* regularText() const;
    QPushButton* resendEmailButton() const;
    QPushButton* okButton() const;

private:
    std::unique_ptr<Ui::EmailNotVerifiedWindow> m_ui;
};

} // namespace kivo
