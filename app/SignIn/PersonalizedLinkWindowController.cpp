/*
 * Edits the signed-in user's personal link name in a dialog run as a sheet, and carries the result
 * into the session's profile. The constructor picks the add or edit wording from the profile it
 * was given, and each change of the field decides whether Save is enabled. Save ends the sheet
 * first and then sends the name, so the answer comes back to a dialog that is no longer on screen.
 * One handler takes an accepted name, updating the current profile before the toolbar item
 * re-reads it; the other turns a refusal into an alert.
 */
#include "app/SignIn/PersonalizedLinkWindowController.h"

#include "ui_PersonalizedLinkWindow.h"

#include "app/MainWindow/MainWindowController.h"
#include "app/SignIn/ProfileToolbarItemView.h"
#include "app/UIKit/AttachWindowManager.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/People/Profile.h"
#include "common/Models/People/VanityName.h"
#include "common/Services/ModelErrorAlert.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace kivo {
namespace {

// Queues the alert instead of opening it on the dialog, because the sheet has already ended by the
// time the service answers.
void pushAlert(const QString& message, const QString& informativeText)
{
    ErrorMessageCoodinator::pushAlertView(std::make_shared<Alert>(message, informativeText), kErrorMessageTypeDefault);
}

} // namespace

PersonalizedLinkWindowController::PersonalizedLinkWindowController(std::shared_ptr<Profile> profile, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::PersonalizedLinkWindow>()), m_profile(std::move(profile))
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("sheet_personalizedLink"));
    m_ui->operationTitleLabel->setFont(KivoFonts::boldSystemFont(13));
    m_ui->textLabel->setText(applicationString("Add Personalized Link"));
    m_ui->saveButton->setText(applicationString("Save"));
    m_ui->cancelButton->setText(applicationString("Cancel"));
    // Without a profile the prefix label keeps the text from the form.
    if (m_profile)
        m_ui->vanityUrlPrefixLabel->setText(m_profile->displayVanityUrlPrefix());
    connect(m_ui->personalizedLinkField, &QLineEdit::textChanged, this,
            &PersonalizedLinkWindowController::validateSaveButton);
    connect(m_ui->saveButton, &QPushButton::clicked, this, &PersonalizedLinkWindowController::userDidClickSaveButton);
    connect(m_ui->cancelButton, &QPushButton::clicked, this,
            &PersonalizedLinkWindowController::userDidClickCancelButton);
    // Fills the field after textChanged is connected, so an existing name is validated at once.
    // Setting an empty text on an empty field emits no signal, which is why validateSaveButton is
    // also called directly afterwards.
    windowAdjustAccordingToVanity();
    validateSaveButton();
    // As tall as its texts need.
    resize(width(), sizeHint().height());
}

PersonalizedLinkWindowController::~PersonalizedLinkWindowController() = default;

QLabel* PersonalizedLinkWindowController::operationTitleLabel() const
{
    return m_ui->operationTitleLabel;
}

QLabel* PersonalizedLinkWindowController::textLabel() const
{
    return m_ui->textLabel;
}

QLineEdit* PersonalizedLinkWindowController::personalizedLinkField() const
{
    return m_ui->personalizedLinkField;
}

QPushButton* PersonalizedLinkWindowController::saveButton() const
{
    return m_ui->saveButton;
}

QPushButton* PersonalizedLinkWindowController::cancelButton() const
{
    return m_ui->cancelButton;
}

bool PersonalizedLinkWindowController::hasVanityName()
{
    // Reads the session's profile at the time of the call, not the one handed to the constructor,
    // so the result can change while a dialog exists.
    const std::shared_ptr<Profile> current = Session::currentProfile();
    return current && !current->vanityName().isEmpty();
}

void PersonalizedLinkWindowController::windowAdjustAccordingToVanity()
{
    // The profile given to the constructor chooses between the edit and the add wording, while the
    // name put into the field comes from the session's current profile. With no current profile
    // the edit form opens with an empty field, and Save stays disabled until something is typed.
    if (m_profile && !m_profile->vanityName().isEmpty()) {
        m_ui->operationTitleLabel->setText(applicationString("Edit Personalized Link"));
        m_ui->textLabel->setText(applicationString("Edit your personalized link:"));
        const std::shared_ptr<Profile> current = Session::currentProfile();
        m_ui->personalizedLinkField->setText(current ? current->vanityName() : QString());
        return;
    }
    m_ui->operationTitleLabel->setText(applicationString("Add Personalized Link"));
    m_ui->textLabel->setText(applicationString("A personalized link makes it easy for others to join your meetings.")
                             + QStringLiteral("\n\n") + applicationString("Create a personalized link:"));
}

void PersonalizedLinkWindowController::validateSaveButton()
{
    // Trimming serves only this test: three spaces leave Save disabled, while " ann" enables it
    // and keeps its leading space when sent.
    m_ui->saveButton->setEnabled(!m_ui->personalizedLinkField->text().trimmed().isEmpty());
}

void PersonalizedLinkWindowController::userDidClickCancelButton()
{
    AttachWindowManager::endSheet(this, 0);
}

void PersonalizedLinkWindowController::userDidClickSaveButton()
{
    // Ends the sheet with 1, where Cancel uses 0. The object has to outlive this call, since its
    // field is read next and the answer is delivered to it later.
    AttachWindowManager::endSheet(this, 1);
    // As typed: the service judges the name.
    const QString name = m_ui->personalizedLinkField->text();
    const std::shared_ptr<Profile> current = Session::currentProfile();
    // The comparison is exact, so "ann" against a stored "ann" sends nothing, while "Ann" or "ann
    // " counts as a change and goes to the service. Without a current profile there is nothing to
    // compare and the name is sent.
    if (current && name == current->vanityName())
        return;
    // Taken before the request and carried along with it, because the profile may already hold a
    // different name when the answer arrives.
    const bool hadLink = hasVanityName();
    const std::shared_ptr<VanityName> record = VanityName::initWithVanityName(name);
    // The answer can come after the dialog is destroyed; the guarded pointer is then null and both
    // callbacks do nothing.
    QPointer<PersonalizedLinkWindowController> self(this);
    record->saveWithSuccess(
        [self, hadLink](const ModelPtr& object, const ModelList&) {
            if (self)
                self->vanityNameDidSave(std::dynamic_pointer_cast<VanityName>(object), hadLink);
        },
        [self, name](const DravoModelError& error) {
            if (self)
                self->vanityNameDidFail(name, error);
        });
}

void PersonalizedLinkWindowController::vanityNameDidSave(const std::shared_ptr<VanityName>& answer, bool hadLink)
{
    // The cast in the success callback yields null for an answer that is not a vanity name; then
    // no alert is shown and the profile keeps its values.
    if (!answer)
        return;
    if (hadLink)
        pushAlert(applicationString("Personalized Link Changed"),
                  applicationString("If you scheduled meetings with the previous personalized link, be sure to update "
                                    "those meeting invitations with the new personalized link."));
    const std::shared_ptr<Profile> current = Session::currentProfile();
    if (!current)
        return;
    current->setVanityName(answer->displayVanityName());
    current->setVanityUrl(answer->meetingJoinUrl());
    // Joins the profile's own prefix and the name from the answer: a prefix "host/" and a name
    // "ann" give "host/ann". The toolbar item reads this field to decide whether a link exists, so
    // it is set before the title is updated.
    current->setDisplayVanityUrl(current->displayVanityUrlPrefix() + answer->displayVanityName());
    MainWindowController* main = MainWindowController::currentMainWindowController();
    // The current toolbar view may be of another class, or there may be no main window; the
    // pointer is null in both cases and the update is skipped.
    if (auto* item = main ? qobject_cast<ProfileToolbarItemView*>(main->currentProfileToolbarView()) : nullptr)
        item->updateVanityButtonTitle();
}

void PersonalizedLinkWindowController::vanityNameDidFail(const QString& name, const DravoModelError& error)
{
    // Too short and wrongly formed names share one alert, as its text states both the length and
    // the character rules. Only the alert for a taken name quotes what the user typed.
    if (error.isVanityNameTooShortError() || error.isVanityNameInvalidSyntaxError())
        pushAlert(applicationString("Invalid Personalized Link"),
                  applicationString("Personalized links must begin with a letter, and contain 3 to 35 letters and "
                                    "numbers, including dash, dot, and underscore characters. Try again."));
    else if (error.isVanityNameTakenError())
        pushAlert(applicationString("Personalized Link Not Available"),
                  applicationString("\"%1\" is not available. Specify a different personalized link.").arg(name));
    else
        showModelErrorAlert(error);
}

} // namespace kivo
