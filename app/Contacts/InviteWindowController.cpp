/*
 * Runs the add-contact sheet: it wires the form, saves an invitation and turns the answers into
 * alerts, a conversation or the suggestions sheet. One delegate serves both the suggestion request
 * started in the constructor and the invitation saved on a click, and passes each answer on by the
 * type of its record. The sheet closes as soon as the invitation is sent, so the result handlers
 * work on the main window and not on this dialog. The controller therefore has to stay alive after
 * the sheet ends, and its destructor detaches both records.
 */
#include "app/Contacts/InviteWindowController.h"

#include "ui_InviteWindow.h"

#include "app/MainWindow/MainWindowController.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelDelegate.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/People/ContactSuggestion.h"
#include "common/Models/People/Invite.h"
#include "common/Services/ModelErrorAlert.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace kivo {

// The answers of the invitation and of the suggestions, for as long as the controller is there.
class InviteWindowController::RecordDelegate : public DravoModelDelegate {
public:
    explicit RecordDelegate(InviteWindowController* controller) : m_controller(controller) { }
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override
    {
        // Null once the controller is destroyed; a late answer then ends here.
        if (!m_controller)
            return;
        // Both requests share this delegate, so the asking model tells them apart. An invitation
        // answered with an object of another type is dropped and does not fall through to the
        // suggestion branch.
        if (std::dynamic_pointer_cast<Invite>(model)) {
            if (const auto answer = std::dynamic_pointer_cast<Invite>(object))
                m_controller->inviteDidLoad(answer);
        } else if (const auto suggestion = std::dynamic_pointer_cast<ContactSuggestion>(object)) {
            m_controller->suggestionDidLoad(suggestion);
        }
    }
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override
    {
        // A failed suggestion request leaves "People You May Know" disabled, silently.
        if (const auto invite = std::dynamic_pointer_cast<Invite>(model); invite && m_controller)
            m_controller->inviteDidFail(invite, error);
    }

private:
    // Weak, because the records hold the delegate too and can keep it alive longer than the
    // dialog.
    QPointer<InviteWindowController> m_controller;
};

InviteWindowController::InviteWindowController(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::InviteWindow>())
{
    m_ui->setupUi(this);
    // Has to exist before the suggestion request at the end of the constructor and before the
    // first invitation, which both receive it.
    m_recordDelegate = std::make_shared<RecordDelegate>(this);
    m_ui->addContactButton->setEnabled(false);
    m_ui->peopleYouMayKnowButton->setEnabled(false);
    m_ui->boldLabel->setText(applicationString("Add Contact"));
    m_ui->boldLabel->setFont(KivoFonts::boldSystemFont(13));
    m_ui->regularLabel->setText(
        applicationString("Enter an email address to add a contact or invite someone to Kivo."));
    m_ui->emailTextField->setPlaceholderText(applicationString("e.g. jane.doe@company.com"));
    m_ui->addContactButton->setText(applicationString("Add Contact"));
    m_ui->peopleYouMayKnowButton->setText(applicationString("People You May Know"));
    m_ui->cancelButton->setText(applicationString("Cancel"));
    // Only emptiness is tested, so a single space already enables the button.
    connect(m_ui->emailTextField, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_ui->addContactButton->setEnabled(!text.isEmpty()); });
    connect(m_ui->addContactButton, &QPushButton::clicked, this, &InviteWindowController::clickedInvite);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &InviteWindowController::clickedCancel);
    connect(m_ui->peopleYouMayKnowButton, &QPushButton::clicked, this,
            &InviteWindowController::clickedPeopleYouMayKnow);

    setCancelButtonAutomationIdentifier(m_ui->cancelButton);
    setAutomationIdentifier(m_ui->addContactButton, QStringLiteral("button_addContact_addContactSheet"));
    // Spelt as the automation scripts know it.
    setAutomationIdentifier(m_ui->peopleYouMayKnowButton, QStringLiteral("button_peopleYouManyKnow_addContactSheet"));
    setAutomationIdentifier(this, QStringLiteral("sheet_addContact"));
    // Comes last, when the form is complete, since the answer enables a button of it. The finder
    // is kept so that the destructor can detach it while the request is still running.
    m_suggestionFinder = ContactSuggestion::findAll(m_recordDelegate);
}

InviteWindowController::~InviteWindowController()
{
    // Either record can still be waiting for its answer; without a delegate it has nobody left to
    // call.
    if (m_suggestionFinder)
        m_suggestionFinder->setDelegate(nullptr);
    if (m_invite)
        m_invite->setDelegate(nullptr);
}

QLabel* InviteWindowController::boldLabel() const
{
    return m_ui->boldLabel;
}

QLabel* InviteWindowController::regularLabel() const
{
    return m_ui->regularLabel;
}

QLineEdit* InviteWindowController::emailTextField() const
{
    return m_ui->emailTextField;
}

QPushButton* InviteWindowController::addContactButton() const
{
    return m_ui->addContactButton;
}

QPushButton* InviteWindowController::peopleYouMayKnowButton() const
{
    return m_ui->peopleYouMayKnowButton;
}

QPushButton* InviteWindowController::cancelButton() const
{
    return m_ui->cancelButton;
}

// The focus is set after the sheet has begun, so that typing goes straight into the address field.
void InviteWindowController::beginSheetOnWindow(QWidget* window, std::function<void(int returnCode)> ended)
{
    WindowSheets::beginSheet(this, window, std::move(ended));
    m_ui->emailTextField->setFocus(Qt::OtherFocusReason);
}

void InviteWindowController::clickedInvite()
{
    // Read before the sheet closes, because closeWithReturnCode() empties the field.
    const QString address = m_ui->emailTextField->text();
    if (address.isEmpty())
        return;
    // Sent as typed: the service judges the address.
    if (m_invite)
        m_invite->setDelegate(nullptr);
    // The record of an earlier click has just been detached, so from here only the newest
    // invitation can report back. It stays in the member after the sheet has closed, which lets
    // its answer still be handled.
    m_invite = Invite::initWithEmailAddress(address);
    // Set before save(), so that no answer can arrive while the record has no delegate.
    m_invite->setDelegate(m_recordDelegate);
    m_invite->save();
    // The same code as Cancel: whoever began the sheet cannot tell from it whether an invitation
    // was sent.
    closeWithReturnCode(0);
}

void InviteWindowController::clickedCancel()
{
    closeWithReturnCode(0);
}

void InviteWindowController::clickedPeopleYouMayKnow()
{
    closeWithReturnCode(1);
}

void InviteWindowController::closeWithReturnCode(int returnCode)
{
    hide();
    WindowSheets::endSheet(this, returnCode);
    // Clearing the field makes the next use of the sheet start blank, whichever button ended it.
    m_ui->emailTextField->clear();
    m_ui->addContactButton->setEnabled(false);
    if (returnCode != 1)
        return;
    // Reached after this sheet has ended, so the suggestions sheet does not open on top of it.
    // Without a main window nothing opens.
    if (MainWindowController* main = MainWindowController::currentMainWindowController())
        main->showPeopleYouMayKnowWindowControllerWithContactSuggestion(m_contactSuggestion);
}

void InviteWindowController::inviteDidLoad(const std::shared_ptr<Invite>& answer)
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    const std::shared_ptr<Profile> person = answer->profile();
    // The service can answer normally for the user's own address, so the case is recognised here
    // by comparing the two profiles. If either one is missing, the answer is treated as a success.
    if (current && person && person->isSameModel(current.get())) {
        auto* alert = new KivoAlert;
        alert->setMessageText(applicationString("Add Contacts Error"));
        alert->setInformativeText(applicationString("It's not possible to add yourself to your Kivo contacts."));
        alert->addButtonWithTitle(applicationString("OK"));
        showAlertOnMainWindow(alert);
    } else {
        showSuccessAlert(answer);
    }
    // Runs after the alert has begun, for both outcomes above, but not for a failed invitation.
    if (m_didInvite)
        m_didInvite(*this, answer);
}

void InviteWindowController::showSuccessAlert(const std::shared_ptr<Invite>& answer)
{
    const std::shared_ptr<Profile> person = answer->profile();
    const QString email = person ? person->email() : QString();
    auto* alert = new KivoAlert;
    alert->setAlertStyle(KivoAlert::Style::Informational);
    // A registered person is a contact at once; anybody else still has to accept, which is why
    // only the other branch adds the informative text.
    if (person && person->isRegistered()) {
        alert->setMessageText(applicationString("We've added %1 to your Kivo contacts.").arg(email));
    } else {
        alert->setMessageText(applicationString("We've sent a request to %1.").arg(email));
        alert->setInformativeText(
            applicationString("Once they have accepted, they will appear in your Kivo Contacts."));
    }
    // The conversation opens before the alert begins, and does so for registered and merely
    // invited people alike.
    MainWindowController* main = MainWindowController::currentMainWindowController();
    if (main && person)
        main->showConversationWithProfiles({Session::currentProfile(), person});
    showAlertOnMainWindow(alert);
}

void InviteWindowController::suggestionDidLoad(const std::shared_ptr<ContactSuggestion>& suggestion)
{
    m_ui->peopleYouMayKnowButton->setEnabled(true);
    // Handed to the main window when the user clicks the button just enabled. A later answer
    // replaces it.
    m_contactSuggestion = suggestion;
}

void InviteWindowController::inviteDidFail(const std::shared_ptr<Invite>&, const DravoModelError& error)
{
    // The two specific errors are tested first, since the last branch takes everything that
    // remains. An unprocessable entity is HTTP status 422, read here as the service rejecting the
    // address.
    if (error.isFeaturedDisabledError())
        MainWindowController::showFeatureDisabledAlert(
            applicationString("Your administrator has disabled the ability to add a contact."));
    else if (error.isHTTPUnprocessableEntity())
        showFailureAlert();
    else
        showModelErrorAlert(error);
}

void InviteWindowController::showFailureAlert()
{
    auto* alert = new KivoAlert;
    alert->setAlertStyle(KivoAlert::Style::Warning);
    alert->setMessageText(applicationString("Invalid Email Address"));
    alert->setInformativeText(applicationString("Enter a valid email address."));
    showAlertOnMainWindow(alert);
}

void InviteWindowController::showAlertOnMainWindow(KivoAlert* alert)
{
    MainWindowController* main = MainWindowController::currentMainWindowController();
    QWidget* window = main ? main->window() : WindowSheets::applicationMainWindow();
    // The callers create the alert without a parent and give it up here. It is deleted when its
    // sheet ends, through deleteLater() because the handler is called on behalf of the alert
    // itself.
    alert->beginSheetModalForWindow(window, [alert](int) { alert->deleteLater(); });
}

} // namespace kivo
