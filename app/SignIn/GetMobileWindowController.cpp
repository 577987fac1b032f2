/*
 * Requests one text message for the typed number and reports the answer as a sheet. A click copies
 * the number into a message record and disables the button before saving; either callback then
 * recomputes the button from the field and shows its sheet. The callbacks reach the window through
 * a QPointer, because it may be destroyed while the request is out.
 */
#include "app/SignIn/GetMobileWindowController.h"

#include "ui_GetMobileWindow.h"

#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/DownloadMobileAppSmsMessage.h"
#include "common/Models/Base/DravoModelError.h"

#include <QPointer>

namespace kivo {

// Qt::Window makes this a separate top-level window even when a parent is given; the parent still
// deletes it.
GetMobileWindowController::GetMobileWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::GetMobileWindow>())
{
    m_ui->setupUi(this);
    setWindowTitle(applicationString("Get Kivo Mobile"));
    m_ui->phoneNumberTextField->setPlaceholderText(applicationString("Mobile Phone Number"));
    m_ui->getKivoMobileButton->setText(applicationString("Send"));
    m_ui->getKivoMobileButton->setEnabled(false);
    // The user's edits only: emptying the field after a send leaves the button as it was.
    connect(m_ui->phoneNumberTextField, &QLineEdit::textEdited, this, &GetMobileWindowController::controlTextDidChange);
    connect(m_ui->getKivoMobileButton, &QPushButton::clicked, this,
            &GetMobileWindowController::getKivoMobileButtonClicked);
}

GetMobileWindowController::~GetMobileWindowController() = default;

// One character of text is enough to enable the button. The format is not checked here, so a
// refused number shows up only in the failure callback.
void GetMobileWindowController::controlTextDidChange()
{
    m_ui->getKivoMobileButton->setEnabled(!m_ui->phoneNumberTextField->text().isEmpty());
}

void GetMobileWindowController::getKivoMobileButtonClicked()
{
    // Copied now so that the confirmation names the number that was sent, even if the field is
    // edited before the answer comes.
    const QString number = m_ui->phoneNumberTextField->text();
    auto message = std::make_shared<DownloadMobileAppSmsMessage>();
    message->setTo(number);
    m_ui->getKivoMobileButton->setEnabled(false);
    QPointer<GetMobileWindowController> self(this);
    message->saveWithSuccess(
        [self, number](const ModelPtr&, const ModelList&) {
            if (!self)
                return;
            self->controlTextDidChange();
            self->showSheet(applicationString("Text Message Sent"),
                            applicationString("A text message has been sent to your phone at %1.").arg(number));
            self->m_ui->phoneNumberTextField->clear();
        },
        [self](const DravoModelError&) {
            if (!self)
                return;
            self->controlTextDidChange();
            self->showSheet(applicationString("Error"), applicationString("Invalid phone number."));
        });
}

// The alert has no parent, so its end handler must dispose of it. deleteLater waits for the event
// loop, so the alert is not destroyed inside its own callback.
void GetMobileWindowController::showSheet(const QString& message, const QString& informative)
{
    auto* alert = new KivoAlert;
    alert->setMessageText(message);
    alert->setInformativeText(informative);
    alert->addButtonWithTitle(applicationString("OK"));
    alert->beginSheetModalForWindow(this, [alert](int) { alert->deleteLater(); });
}

QLineEdit* GetMobileWindowController::phoneNumberTextField() const
{
    return m_ui->phoneNumberTextField;
}
QPushButton* GetMobileWindowController::getKivoMobileButton() const
{
    return m_ui->getKivoMobileButton;
}

} // namespace kivo
