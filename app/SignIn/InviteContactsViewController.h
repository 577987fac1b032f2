#pragma once

// The invite step of the post-sign-up window: up to five work addresses. "Invite" sends one
// invitation (POST "/invites") for each field of at least 5 characters, in field order (shorter
// texts are skipped); the button is off while invitations are out or every field is empty. Each
// refusal is reported through errorOccurred (422: "Invalid Email Address"); once all sent are
// answered and at least one succeeded (1 to 5), "Invitations Sent" comes as a sheet and its end
// emits finished(). With none succeeded the step stays. "Skip" emits finished() at once.
// The counters count over the whole life of the view.
//
// Contents loaded in the constructor. Main thread only. Addresses are not logged.

#include "app/UIKit/KivoViewController.h"
#include "common/Models/Base/DravoModelDelegate.h"

#include <QList>
#include <QPointer>

#include <memory>

class QLineEdit;
class QPushButton;

namespace Ui {
class InviteContactsViewController;
}

namespace kivo {

class Invite;
class KivoAlert;

class InviteContactsViewController : public KivoViewController {
    Q_OBJECT

public:
    explicit InviteContactsViewController(QWidget* parent = nullptr);
    ~InviteContactsViewController() override;

    void validateRequiredTextFields();
    void inviteAdditionalFriends();
    // The invitations that succeeded, in the order answered; dropped by takeSuccessfulInvitations.
    QList<std::shared_ptr<Invite>> takeSuccessfulInvitations();
    QList<QLineEdit*> addressFields() const;
    QPushButton* inviteButton() const;
    QPushButton* skipButton() const;
    bool isSendingInvitation() const { return m_isSendingInvitation; }
    // The "Invitations Sent" sheet while it is up; it goes with this view.
    KivoAlert* invitationsSentAlert() const { return m_sentAlert.data(); }

signals:
    // A refused invitation: message, and title or empty.
    void errorOccurred(const QString& message, const QString& title);
    void finished();

private:
    class InviteDelegate;
    void invitationDidSucceed(const std::shared_ptr<Invite>& invite);
    void invitationDidFail(const std::shared_ptr<Invite>& invite, const DravoModelError& error);
    void allAnswered();
    void showInviteContactsAlert();

    std::unique_ptr<Ui::InviteContactsViewController> m_ui;
    std::shared_ptr<InviteDelegate> m_delegate;
    QList<std::shared_ptr<Invite>> m_pending;
    QList<std::shared_ptr<Invite>> m_successfulInvitations;
    qint64 m_totalToBeInvited = 0;
    qint64 m_totalTheServerIsAwareOf = 0;
    qint64 m_totalSuccessfullyInvited = 0;
    bool m_isSendingInvitation = false;
    QPointer<KivoAlert> m_sentAlert;
};

} // namespace kivo
