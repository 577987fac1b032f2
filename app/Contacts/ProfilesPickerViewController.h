#pragma once

// A fixed list of people, each row with a check box, from which the user marks several and
// presses the action button: the chat view's group call from a room, and subclasses (the meeting's
// participants). The search field only filters the loaded list (prefix of a name or e-mail, or
// start of the e-mail's domain); marks live in the list's entries, so filtering never unmarks and
// the action hands every marked entry, hidden ones included, in load order. Only people with an
// account can be marked unless a subclass allows the others (canSelectUnregisteredProfiles).
// Return or a click flips the selected row's mark, space only marks, Select None unmarks the rows
// shown, Select All marks the markable rows shown.
//
// The list comes from loadProfiles() (the caller's people) or loadContactsFromServer() (all
// contacts). Only a list that came from the server is replaced by a contacts refresh, and then the
// marks stay on the people still listed; a caller's list (a room's members) is never replaced. A
// failed refresh shows its error's alert and keeps the list.
//
// Main thread only; owned by its parent (the sheet). Logs nothing.

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class ProfilesPickerView;
}

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kivo {

class ContactListTable;
class ContactsTableView;
class Profile;
class ProfileManagerListener;

// One person of the list and whether they are marked for the action.
struct ProfileInviteState {
    std::shared_ptr<Profile> profile;
    bool invited = false;
};

class ProfilesPickerViewController : public QWidget {
    Q_OBJECT

public:
    using Entry = std::shared_ptr<ProfileInviteState>;
    using SelectionHandler = std::function<void(ProfilesPickerViewController& picker, const QList<Entry>& marked)>;

    explicit ProfilesPickerViewController(const QString& buttonTitle, bool shouldExcludeUnregistedProfile = false,
                                          QWidget* parent = nullptr);
    ~ProfilesPickerViewController() override;

    void setSelectionHandler(SelectionHandler handler) { m_selectionHandler = std::move(handler); }
    void setProfilesToExclude(const QList<std::shared_ptr<Profile>>& profiles);
    virtual bool canSelectUnregisteredProfiles() const { return false; }
    bool isMarkable(const Profile& profile) const;

    virtual void loadContactsFromServer();
    // The caller's people, in the order wanted on screen.
    void loadProfiles(const QList<std::shared_ptr<Profile>>& profiles);
    void filterContacts();
    void resetContacts();
    void callButtonTouched();
    void cancelButtonTouched();
    void setSelectionForRowAtIndex(int row);
    void selectAllButtonClicked();
    void selectNoneButtonClicked();
    void selectNextRow();
    void selectPreviousRow();
    void selectContactForSelectedRow();

    const QList<Entry>& potentialInviteeArray() const { return m_potentialInviteeArray; }
    const QList<Entry>& searchArray() const { return m_searchArray; }

    QLineEdit* searchField() const;
    ContactsTableView* inviteeTable() const;
    QProgressBar* loadingContactsProgressIndicator() const;
    QPushButton* callButton() const;
    QPushButton* cancelButton() const;
    QPushButton* selectAllButton() const;
    QPushButton* selectNoneButton() const;
    ContactListTable* listTable() const { return m_list; }

protected:
    virtual void didSelectProfiles(const QList<Entry>& marked);
    void startLoading();
    void stopLoading();
    void keyPressEvent(QKeyEvent* event) override;

private:
    void loadList(const QList<std::shared_ptr<Profile>>& profiles, bool keepHiddenMarks);
    void reloadTable();
    void setCallButtonStatus();
    bool doCommand(int command);

    std::unique_ptr<Ui::ProfilesPickerView> m_ui;
    ContactListTable* m_list = nullptr;
    std::shared_ptr<ProfileManagerListener> m_listener;
    SelectionHandler m_selectionHandler;
    bool m_shouldExcludeUnregistedProfile = false;
    bool m_listFromServer = false;
    QString m_searchString;
    QList<std::shared_ptr<Profile>> m_profilesToExclude;
    QList<Entry> m_potentialInviteeArray;
    QList<Entry> m_searchArray;
};

} // namespace kivo
