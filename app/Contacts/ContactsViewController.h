#pragma once

// A searchable list of contacts from which the user picks one person: the main window's call and
// message sheets (with a search field) and, without one, the chat view's "To:" completion and
// mention lists, whose caller supplies the people and drives the filter. With a search field and
// no search text the list shows the contacts under the heading "My Contacts"; typed text asks the
// service's completion and shows its answer instead (no heading, row 0 selected). Return, Tab or a
// click hands the row's person to the selection handler; Escape in an empty field ends the sheet.
// In mention mode "All Members" (id -1) and "Present Members" (id -2) head the list. The list
// follows presence changes.
//
// The options are read by load(), which the owner calls once after setting them (it loads the
// contacts unless the caller supplies them). A list of registered contacts takes only refreshes of
// the registered contacts, a list of all contacts only refreshes of all contacts, so a refresh
// started elsewhere never swaps the kind of list shown. Only the answer of the list's own
// completion request, while there is search text, is shown; a failed completion leaves the list
// empty without a message, a failed contacts refresh shows its error's alert and keeps the list.
//
// Main thread only; owned by its parent. Logs nothing.

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class ContactsView;
}

class QLineEdit;
class QProgressBar;

namespace kivo {

class ContactAutoComplete;
class ContactListTable;
class ContactsTableView;
class Profile;
class ProfileManagerListener;

class ContactsViewController : public QWidget {
    Q_OBJECT

public:
    // The sheets have a search field; the lists inside the chat view have none.
    enum class Layout { WithSearchField, Basic };
    using SelectionHandler = std::function<void(ContactsViewController& list, const std::shared_ptr<Profile>& contact)>;

    explicit ContactsViewController(Layout layout = Layout::WithSearchField, QWidget* parent = nullptr);
    ~ContactsViewController() override;

    void setSelectionHandler(SelectionHandler handler) { m_selectionHandler = std::move(handler); }
    void setShouldNotLoadContactsFromServer(bool value) { m_shouldNotLoadContactsFromServer = value; }
    void setIsMention(bool value) { m_isMention = value; }
    void setIsCall(bool value);
    void setShouldIncludeUnregisteredProfiles(bool value) { m_shouldIncludeUnregisteredProfiles = value; }
    bool isMention() const { return m_isMention; }

    // Once, after the options are set.
    void load();

    const QList<std::shared_ptr<Profile>>& contacts() const { return m_contacts; }
    void setContacts(const QList<std::shared_ptr<Profile>>& contacts);
    const QList<std::shared_ptr<Profile>>& currentContacts() const { return m_currentContacts; }
    const QList<std::shared_ptr<Profile>>& searchResults() const { return m_searchResults; }
    const QString& searchString() const { return m_searchString; }
    const std::shared_ptr<ContactAutoComplete>& contactAutoCompleteRequest() const { return m_autoComplete; }

    void filterContactsWithSearchString(const QString& searchString);
    void filterContactsWithoutContacts(const QList<std::shared_ptr<Profile>>& contacts);
    bool shouldShowTableViewHeading() const;
    // Null outside the list and for the heading.
    std::shared_ptr<Profile> contactForRow(int row) const;
    void selectContactForSelectedRow();
    void selectNextRow();
    void selectPreviousRow();
    void clearSearchField();
    void refreshContacts(const QList<std::shared_ptr<Profile>>& contacts);

    QLineEdit* searchField() const;
    ContactsTableView* tableView() const;
    QProgressBar* loadingContactsProgressIndicator() const;
    ContactListTable* listTable() const { return m_list; }

private:
    void sortContacts();
    void filterContacts();
    void reloadTable();
    void applySelectionRule();
    void applyRefreshSelectionRule();
    void searchTextChanged(const QString& text);
    bool doCommand(int command);
    void clearTable();
    void startLoading();
    void stopLoading();

    std::unique_ptr<Ui::ContactsView> m_ui;
    ContactListTable* m_list = nullptr;
    std::shared_ptr<ProfileManagerListener> m_listener;
    SelectionHandler m_selectionHandler;
    bool m_loaded = false;
    bool m_shouldNotLoadContactsFromServer = false;
    bool m_isMention = false;
    bool m_isCall = false;
    bool m_shouldIncludeUnregisteredProfiles = false;
    QList<std::shared_ptr<Profile>> m_contacts;
    QList<std::shared_ptr<Profile>> m_sortedContacts;
    QList<std::shared_ptr<Profile>> m_currentContacts;
    QList<std::shared_ptr<Profile>> m_removedContacts;
    QList<std::shared_ptr<Profile>> m_searchResults;
    QString m_searchString;
    std::shared_ptr<ContactAutoComplete> m_autoComplete;
};

} // namespace kivo
