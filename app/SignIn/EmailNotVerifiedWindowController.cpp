/*
 * Builds the sheet that asks a new user to confirm their email address and turns its two buttons
 * into result codes. The constructor fills the form with localized texts, and each click hands its
 * code to WindowSheets::endSheet, so what follows is decided outside this class.
 */
#include "app/SignIn/EmailNotVerifiedWindowController.h"

#include "ui_EmailNotVerifiedWindow.h"

#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"

namespace kivo {

EmailNotVerifiedWindowController::EmailNotVerifiedWindowController(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::EmailNotVerifiedWindow>())
{
    m_ui->setupUi(this);
    m_ui->boldText->setText(applicationString("Email Not Verified"));
    m_ui->boldText->setFont(KivoFonts::helveticaNeueMedium(14));
    m_ui->regularText->setText(applicationString(
        "Check your email and click on the \"Verify\" button in the email to finish creating your account."));
    m_ui->resendEmailButton->setText(applicationString("Resend Email"));
    m_ui->okButton->setText(applicationString("OK"));
    connect(m_ui->okButton, &QPushButton::clicked, this, [this] { WindowSheets::endSheet(this, 0); });
    connect(m_ui->resendEmailButton, &QPushButton::clicked, this, [this] { WindowSheets::endSheet(this, 1); });
}

// Defined here because the header only forward declares the form class, and unique_ptr needs the
// complete type from the ui header to delete it.
EmailNotVerifiedWindowController::~EmailNotVerifiedWindowController() = default;

QLabel* EmailNotVerifiedWindowController::boldText() const
{
    return m_ui->boldText;
}
QLabel* EmailNotVerifiedWindowController::regularText() const
{
    return m_ui->regularText;
}
QPushButton* EmailNotVerifiedWindowController::resendEmailButton() const
{
    return m_ui->resendEmailButton;
}
QPushButton* EmailNotVerifiedWindowController::okButton() const
{
    return m_ui->okButton;
}

} // namespace kivo
