/*
 * Sends the typed addresses as separate invitations and gathers the answers into one result.
 * inviteAdditionalFriends saves a record per usable field, and the shared InviteDelegate routes
 * each answer to invitationDidSucceed or invitationDidFail. Both raise the answered counter, and
 * when it equals the sent counter allAnswered shows the summary and releases the button. The sent,
 * answered and succeeded counters are not reset between rounds, so they must be advanced together
 * for that comparison to hold.
 */
#include "app/SignIn/InviteContactsViewController.h"

#include "ui_InviteContactsViewController.h"

#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/People/Invite.h"
#include "platform/Log.h"

#include <QPointer>

namespace kivo {

// The record delegate of the invitations; records hold their delegates weakly.
class InviteContactsViewController::InviteDelegate : public DravoModelDelegate {
public:
    explicit InviteDelegate(InviteContactsViewController* owner) : m_owner(owner) { }
    // The callback hands over a general model, so it is cast back to Invite first; another kind of
    // record, or an owner already gone, makes the answer a no-op.
    void didLoadObject(const ModelPtr& model, const ModelPtr&) override
    {
        if (const auto invite = std::dynamic_pointer_cast<Invite>(model); invite && m_owner)
            m_owner->invitationDidSucceed(invite);
    }
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override
    {
        if (const auto invite = std::dynamic_pointer_cast<Invite>(model); invite && m_owner)
            m_owner->invitationDidFail(invite, error);
    }

private:
    // Turns null when the view is destroyed, which lets both callbacks drop late answers instead
    // of calling into a dead view.
    QPointer<InviteContactsViewController> m_owner;
};

InviteContactsViewController::InviteContactsViewController(QWidget* parent)
    : KivoViewController(parent), m_ui(std::make_unique<Ui::InviteContactsViewController>()),
      m_delegate(std::make_shared<InviteDelegate>(this))
{
    m_ui->setupUi(this);
    m_ui->titleLabel->setText(applicationString("Invite Others"));
    m_ui->titleLabel->setFont(KivoFonts::helveticaNeueMedium(20));
    m_ui->informationalLabel->setText(applicationString("Invite others to Kivo so you can collaborate with them."));
    m_ui->emaillabel->setText(applicationString("Work Email Address:"));
    m_ui->skipButton->setText(applicationString("Skip"));
    m_ui->inviteButton->setText(applicationString("Invite"));
    for (QLineEdit* field : addressFields())
        connect(field, &QLineEdit::textChanged, this, &InviteContactsViewController::validateRequiredTextFields);
    connect(m_ui->inviteButton, &QPushButton::clicked, this, &InviteContactsViewController::inviteAdditionalFriends);
    connect(m_ui->skipButton, &QPushButton::clicked, this, &InviteContactsViewController::finished);
    // The connections above fire only on later changes, so the button's first state has to be
    // computed here.
    validateRequiredTextFields();
}

InviteContactsViewController::~InviteContactsViewController()
{
    // A sheet whose window goes is dropped without its end; the alert goes with this view.
    delete m_sentAlert.data();
}

QList<QLineEdit*> InviteContactsViewController::addressFields() const
{
    // The order here is the order in which the invitations are sent.
    return {m_ui->inviteFriendAddressOne, m_ui->inviteFriendAddressTwo, m_ui->inviteFriendAddressThree,
            m_ui->inviteFriendAddressFour, m_ui->inviteFriendAddressFive};
}

void InviteContactsViewController::validateRequiredTextFields()
{
    bool any = false;
    for (const QLineEdit* field : addressFields())
        any = any || !field->text().isEmpty();
    // Editing a field while answers are outstanding also runs this, and the flag then keeps the
    // button off.
    m_ui->inviteButton->setEnabled(any && !m_isSendingInvitation);
}

void InviteContactsViewController::inviteAdditionalFriends()
{
    for (const QLineEdit* field : addressFields()) {
        const QString address = field->text();
        if (address.size() < 5)
            continue;
        m_isSendingInvitation = true;
        const std::shared_ptr<Invite> invite = Invite::initWithEmailAddress(address);
        invite->setDelegate(m_delegate);
        // Keeps a reference to the record until its answer arrives; both answer handlers remove it
        // again.
        m_pending << invite;
        invite->save();
        ++m_totalToBeInvited;
        m_ui->inviteButton->setEnabled(false);
    }
}

void InviteContactsViewController::invitationDidSucceed(const std::shared_ptr<Invite>& invite)
{
    m_pending.removeAll(invite);
    m_successfulInvitations << invite;
    ++m_totalTheServerIsAwareOf;
    ++m_totalSuccessfullyInvited;
    // With three sent, two accepted and one refused, the third answer brings this counter to 3
    // whatever the order, and the summary then reports 2.
    if (m_totalToBeInvited == m_totalTheServerIsAwareOf)
        allAnswered();
}

void InviteContactsViewController::invitationDidFail(const std::shared_ptr<Invite>& invite,
                                                     const DravoModelError& error)
{
    m_pending.removeAll(invite);
    KLOG_ERROR("error while inviting new contact - %s", qPrintable(error.errorMessage()));
    // An invitation without a profile gives an empty address, so the general message below then
    // names none.
    const QString address = invite->profile() ? invite->profile()->email() : QString();
    if (error.isHTTPUnprocessableEntity())
        emit errorOccurred(applicationString("Enter a valid email address."),
                           applicationString("Invalid Email Address"));
    else
        emit errorOccurred(applicationString("Couldn't invite email %1").arg(address), QString());
    // A refusal counts as an answer too; otherwise one bad address would keep the totals apart and
    // the button disabled.
    ++m_totalTheServerIsAwareOf;
    if (m_totalToBeInvited == m_totalTheServerIsAwareOf)
        allAnswered();
}

void InviteContactsViewController::allAnswered()
{
    showInviteContactsAlert();
    // The flag must be cleared before validating, since validateRequiredTextFields keeps the
    // button off while it is set. The fields are not emptied, so the button comes back if they
    // still hold text.
    m_isSendingInvitation = false;
    validateRequiredTextFields();
}

void InviteContactsViewController::showInviteContactsAlert()
{
    const qint64 count = m_totalSuccessfullyInvited;
    if (count < 1 || count > 5)
        return;
    auto* alert = new KivoAlert;
    m_sentAlert = alert;
    alert->setMessageText(applicationString("Invitations Sent"));
    // The first arg fills %1 with the number and the second fills %2 with the noun: 1 gives "1
    // invitation", 3 gives "3 invitations".
    alert->setInformativeText(applicationString("We sent %1 %2 to connect on Kivo.\nWe'll let you know when they join.")
                                  .arg(count)
                                  .arg(applicationString(count < 2 ? "invitation" : "invitations")));
    QPointer<InviteContactsViewController> self(this);
    alert->beginSheetModalForWindow(window(), [self, alert](int) {
        alert->deleteLater();
        if (self)
            emit self->finished();
    });
}

QList<std::shared_ptr<Invite>> InviteContactsViewController::takeSuccessfulInvitations()
{
    // Moves the list out and leaves an empty one, so a second call returns nothing until another
    // invitation succeeds.
    return std::exchange(m_successfulInvitations, {});
}

QPushButton* InviteContactsViewController::inviteButton() const
{
    return m_ui->inviteButton;
}
QPushButton* InviteContactsViewController::skipButton() const
{
    return m_ui->skipButton;
}

} // namespace kivo
