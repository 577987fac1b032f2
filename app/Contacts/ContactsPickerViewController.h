#pragma once

// Picking several people for one action (a group call, an invitation into a meeting, new room
// members). The user types into a token field: the people picked stand in it as tokens, each
// followed by a space, and the text after the last token is the search text. Without search text
// the table lists the contacts under "My Contacts"; with it, the service's completion answer (no
// heading, row 0 selected, a spinner while it is awaited). Return, Tab or a click turns the
// selected person into a token; the action button (titled by the caller) hands the tokens' people,
// in field order, to the selection handler after emptying the field, or ends the sheet as Cancel
// does when there is none. Escape ends the sheet only when the field is empty. People in
// profilesToExclude (read when a list loads or an answer arrives) and people already picked are
// not listed.
//
// load() does what the window needs once shown (first selection, focus); loadContactsFromServer()
// fills the list. A picker of registered people takes only refreshes of the registered contacts,
// one of all contacts only refreshes of all contacts. Only the answer of the picker's own
// completion request, while there is search text, is shown; a failed completion leaves the list
// empty without a message; a failed contacts refresh shows its error's alert.
//
// Main thread only; owned by its parent (the sheet). Logs nothing.

#include "app/UIKit/TokenText.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class ContactsPickerView;
}

class QProgressBar;
class QPushButton;

namespace kivo {

class ContactAutoComplete;
class ContactListTable;
class ContactsTableView;
class Profile;
class ProfileManagerListener;
class TokenTextField;

class ContactsPickerViewController : public QWidget {
    Q_OBJECT

public:
    using SelectionHandler =
        std::function<void(ContactsPickerViewController& picker, const QList<std::shared_ptr<Profile>>& contacts)>;

    explicit ContactsPickerViewController(const QString& buttonTitle, bool shouldExcludeUnregistedProfile = false,
                                          QWidget* parent = nullptr);
    ~ContactsPickerViewController() override;

    void setSelectionHandler(SelectionHandler handler) { m_selectionHandler = std::move(handler); }
    void setProfilesToExclude(const QList<std::shared_ptr<Profile>>& profiles) { m_profilesToExclude = profiles; }
    virtual bool canSelectUnregisteredProfiles() const { return false; }

    void load();
    void loadContactsFromServer();
    void loadProfiles(const QList<std::shared_ptr<Profile>>& profiles);
    void refreshContacts(const QList<std::shared_ptr<Profile>>& profiles);
    void resetContacts();
    void clearSearchField();
    void callButtonTouched();
    void cancelButtonTouched();

    // The rows: the completion answer while there is search text, else the heading and the list.
    bool shouldShowTableViewHeading() const;
    QList<std::shared_ptr<Profile>> profilesFromTokens() const;
    void addTokenWithProfile(const std::shared_ptr<Profile>& profile);
    void selectContactForSelectedRow();
    void selectNextRow();
    void selectPreviousRow();

    const std::optional<QString>& searchString() const { return m_searchString; }
    const QList<std::shared_ptr<Profile>>& searchArray() const { return m_searchArray; }
    const std::shared_ptr<ContactAutoComplete>& contactAutoComplete() const { return m_autoComplete; }

    TokenTextField* searchField() const;
    ContactsTableView* inviteeTable() const;
    QProgressBar* loadingContactsProgressIndicator() const;
    QPushButton* callButton() const;
    QPushButton* cancelButton() const;
    ContactListTable* listTable() const { return m_list; }

protected:
    // Keys that reach the picker itself: Escape cancels, Return picks the selected row, space on a
    // person who can be picked turns the action button on.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void textChanged();
    void cleanUpSearchField();
    bool doCommand(int command);
    QList<std::shared_ptr<Profile>> tableViewDatasource() const;
    void reloadTable();
    void applyAfterLoadSelectionRule();
    void setCallButtonStatus();
    void clearTable();
    void startLoading();
    void stopLoading();

    std::unique_ptr<Ui::ContactsPickerView> m_ui;
    ContactListTable* m_list = nullptr;
    std::shared_ptr<ProfileManagerListener> m_listener;
    SelectionHandler m_selectionHandler;
    bool m_shouldExcludeUnregistedProfile = false;
    bool m_loaded = false;
    TextRange m_searchRange;
    std::optional<QString> m_searchString;
    QList<std::shared_ptr<Profile>> m_profilesToExclude;
    QList<std::shared_ptr<Profile>> m_searchArray;
    QList<std::shared_ptr<Profile>> m_remoteSearchResults;
    // The people of the tokens, by id.
    QHash<qint64, std::shared_ptr<Profile>> m_tokenProfiles;
    std::shared_ptr<ContactAutoComplete> m_autoComplete;
};

} // namespace kivo
