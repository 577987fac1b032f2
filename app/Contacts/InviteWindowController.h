#pragma once

// The add-contact sheet of the main window: the user types an e-mail address and the service turns
// it into a contact request (a person with an account becomes a contact at once, anybody else gets
// an invitation). Add Contact is enabled while the field holds text; the address is sent as typed
// (POST "/invites") and the sheet ends at once, so the answer arrives after it: the added or
// request-sent message (and the conversation with the person opens), the add-yourself error, the
// "Feature Disabled" alert, the invalid-address warning or the error's own alert, each on the main
// window. "People You May Know" is enabled once the suggestions (GET "/contact_suggestions") have
// loaded; it ends the sheet with code 1 and opens the main window's suggestions sheet. Layout:
// InviteWindow.ui.
//
// The main window makes a new controller for every opening and keeps it until the next, so the
// answers of a request that outlives the sheet still arrive; an answer after the controller is
// gone is dropped. The controller asks for the suggestions when it is made. Main thread only.
// Never logs the typed address.

#include <QDialog>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class InviteWindow;
}

namespace kivo {

class ContactSuggestion;
class DravoModelError;
class Invite;
class KivoAlert;

class InviteWindowController : public QDialog {
    Q_OBJECT

public:
    // Told of every answered invitation, the user's own address included.
    using DidInviteHandler = std::function<void(InviteWindowController& controller, const std::shared_ptr<Invite>&)>;

    explicit InviteWindowController(QWidget* parent = nullptr);
    ~InviteWindowController() override;

    void setDidInviteHandler(DidInviteHandler handler) { m_didInvite = std::move(handler); }

    // Begins the sheet on `window`; `ended` hears its return code.
    void beginSheetOnWindow(QWidget* window, std::function<void(int returnCode)> ended);

    QLabel* boldLabel() const;
    QLabel* regularLabel() const;
    QLineEdit* emailTextField() const;
    QPushButton* addContactButton() const;
    QPushButton* peopleYouMayKnowButton() const;
    QPushButton* cancelButton() const;
    const std::shared_ptr<ContactSuggestion>& contactSuggestion() const { return m_contactSuggestion; }

    void clickedInvite();
    void clickedCancel();
    void clickedPeopleYouMayKnow();
    // Ends the sheet with `returnCode` (0 or 1), empties the field and disables Add Contact; 1 then
    // opens the main window's suggestions sheet.
    void closeWithReturnCode(int returnCode);

    void inviteDidLoad(const std::shared_ptr<Invite>& answer);
    void suggestionDidLoad(const std::shared_ptr<ContactSuggestion>& suggestion);
    void inviteDidFail(const std::shared_ptr<Invite>& invite, const DravoModelError& error);

private:
    class RecordDelegate;

    void showSuccessAlert(const std::shared_ptr<Invite>& answer);
    void showFailureAlert();
    void showAlertOnMainWindow(KivoAlert* alert);

    std::unique_ptr<Ui::InviteWindow> m_ui;
    std::shared_ptr<RecordDelegate> m_recordDelegate;
    std::shared_ptr<ContactSuggestion> m_suggestionFinder;
    std::shared_ptr<ContactSuggestion> m_contactSuggestion;
    std::shared_ptr<Invite> m_invite;
    DidInviteHandler m_didInvite;
};

} // namespace kivo
