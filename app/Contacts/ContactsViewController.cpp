/*
 * Shows a contact list that passes through three stages: the contacts as received, the same sorted
 * by name with the mention entries in front, and the current ones after filtering. A search either
 * filters the held contacts or, when server loading is allowed, asks for completions, which are
 * kept apart in m_searchResults. reloadTable() chooses between the two and builds the rows.
 * Changing a stage does not redraw the table, so reloadTable() has to follow, and then a selection
 * rule, which needs the new rows. A picked row ends in the selection handler.
 */
#include "app/Contacts/ContactsViewController.h"

#include "app/Contacts/ContactCellDelegate.h"
#include "app/Contacts/ContactListModel.h"
#include "app/Contacts/ContactListTable.h"
#include "app/Contacts/ProfileManagerListener.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/ContactsTableView.h"
#include "app/UIKit/TextCommandFilter.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Categories/CommonStrings.h"
#include "common/Models/People/Contact.h"
#include "common/Models/People/ContactAutoComplete.h"
#include "common/Models/People/ProfileArrayAdditions.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Models/People/RegisteredContactAutoComplete.h"
#include "common/Services/ModelErrorAlert.h"

#include "ui_ContactsView.h"

#include <QLineEdit>
#include <QPointer>

namespace kivo {

namespace {

// Makes a mention choice look like a person, so it travels through the same lists, rows and
// selection handler; its negative id tells it apart.
std::shared_ptr<Profile> mentionEntry(qint64 id, const char* name)
{
    auto entry = std::make_shared<Contact>();
    entry->setModelId(id);
    entry->setFullName(applicationString(name));
    return entry;
}

} // namespace

ContactsViewController::ContactsViewController(Layout layout, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::ContactsView>())
{
    m_ui->setupUi(this);
    m_list = new ContactListTable(m_ui->tableView);
    m_ui->loadingContactsProgressIndicator->hide();
    if (layout == Layout::Basic) {
        // The list alone, edge to edge: its holder sizes it to whole rows.
        delete m_ui->searchField;
        // The null pointer marks the layout without search: the heading, the focus and the
        // clearing of the field all depend on this test.
        m_ui->searchField = nullptr;
        m_ui->contactsViewLayout->setContentsMargins(0, 0, 0, 0);
    } else {
        connect(m_ui->searchField, &QLineEdit::textEdited, this, &ContactsViewController::searchTextChanged);
        // The field's clear button empties the text without an edit.
        connect(m_ui->searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
            // Acts only while a search is still recorded; when the edit handler has already
            // emptied m_searchString there is nothing left to undo.
            if (text.isEmpty() && !m_searchString.isEmpty())
                clearSearchField();
        });
        TextCommandFilter::install(m_ui->searchField, [this](TextCommand command) { return doCommand(int(command)); });
    }
    connect(m_list, &ContactListTable::rowClicked, this, [this](int row) {
        m_list->selectRow(row);
        selectContactForSelectedRow();
    });
    setAutomationIdentifier(m_ui->tableView, QStringLiteral("scrollArea_messageContactSheet"));
    if (m_ui->searchField)
        setAutomationIdentifier(m_ui->searchField, QStringLiteral("textField_messageContactSheet"));

    m_listener = ProfileManagerListener::registered();
    // The callbacks read the flags when they run, not now, since the flags are not known at
    // construction. The QPointer makes a call after the view's destruction do nothing.
    QPointer<ContactsViewController> self(this);
    m_listener->contactsRefreshed = [self](const QList<std::shared_ptr<Profile>>& contacts) {
        if (self && self->m_shouldIncludeUnregisteredProfiles)
            self->refreshContacts(contacts);
    };
    m_listener->registeredContactsRefreshed = [self](const QList<std::shared_ptr<Profile>>& contacts) {
        if (self && !self->m_shouldIncludeUnregisteredProfiles)
            self->refreshContacts(contacts);
    };
    m_listener->refreshFailed = [self](const DravoModelError& error) {
        if (!self)
            return;
        self->stopLoading();
        showModelErrorAlert(error);
    };
    // Rebuilding gives each person a fresh row without kept details, so the presence image is read
    // again.
    m_listener->presenceChanged = [self] {
        if (self)
            self->reloadTable();
    };
}

ContactsViewController::~ContactsViewController()
{
    ProfileManagerListener::unregister(m_listener);
}

void ContactsViewController::setIsCall(bool value)
{
    m_isCall = value;
    m_list->cellDelegate()->setShowsAccessory(value);
}

// Takes effect once, so the flags it reads have to be set before. When server loading is off, it
// shows whatever setContacts() was given.
void ContactsViewController::load()
{
    if (m_loaded)
        return;
    m_loaded = true;
    if (!m_shouldNotLoadContactsFromServer) {
        const auto manager = ProfileManager::sharedInstance();
        const QList<std::shared_ptr<Profile>> held = m_shouldIncludeUnregisteredProfiles
            ? asProfiles(manager->contacts())
            : asProfiles(manager->registeredContacts());
        if (!held.isEmpty()) {
            setContacts(profilesNotCurrentUser(held));
        } else {
            // The table stays hidden behind the spinner until refreshContacts() shows it.
            m_ui->tableView->hide();
            startLoading();
        }
    }
    reloadTable();
    // setContacts() applied the rule while the table still had its old rows, so it is applied
    // again to the new ones.
    if (m_list->rowCount() > 0)
        applySelectionRule();
    if (m_ui->searchField)
        m_ui->searchField->setFocus();
}

// Refreshes all three stages but not the table; the caller has to call reloadTable().
void ContactsViewController::setContacts(const QList<std::shared_ptr<Profile>>& contacts)
{
    m_contacts = contacts;
    sortContacts();
    filterContacts();
}

void ContactsViewController::sortContacts()
{
    m_sortedContacts = profilesSortedByFullName(m_contacts);
    if (m_isMention) {
        // Added after sorting, so names cannot push them down. The second prepend lands on top:
        // -1, then -2, then the people by name.
        m_sortedContacts.prepend(mentionEntry(-2, "Present Members"));
        m_sortedContacts.prepend(mentionEntry(-1, "All Members"));
    }
}

// Starts from the sorted list each time and not from the last result, so shortening the search
// text brings people back.
void ContactsViewController::filterContacts()
{
    if (!m_searchString.isEmpty()) {
        m_currentContacts =
            profilesExcluding(profilesMatchingString(m_sortedContacts, m_searchString), m_removedContacts);
    } else {
        m_currentContacts = m_sortedContacts;
        applySelectionRule();
    }
}

bool ContactsViewController::shouldShowTableViewHeading() const
{
    return m_ui->searchField && m_searchString.isEmpty();
}

void ContactsViewController::reloadTable()
{
    QList<ContactRow> rows;
    // Completion results are used only with search text and server loading allowed. With text and
    // loading off, m_currentContacts is shown, already filtered; without text it holds the sorted
    // list.
    const bool server = !m_searchString.isEmpty() && !m_shouldNotLoadContactsFromServer;
    const QList<std::shared_ptr<Profile>>& people = server ? m_searchResults : m_currentContacts;
    rows.reserve(people.size() + 1);
    if (!server && shouldShowTableViewHeading())
        rows.append(ContactRow::heading(applicationString("My Contacts")));
    for (const std::shared_ptr<Profile>& profile : people)
        rows.append(ContactRow::person(profile, m_isMention));
    // setRows() clears the selection, so it is put back by row number; a number past the new end
    // selects nothing.
    const int selected = m_list->selectedRow();
    m_list->setRows(std::move(rows));
    m_list->selectRow(selected);
}

// Decides by m_currentContacts. With a heading and no people it asks for row 0, which selectRow()
// refuses because it is the heading.
void ContactsViewController::applySelectionRule()
{
    m_list->selectRow(shouldShowTableViewHeading() && !m_currentContacts.isEmpty() ? 1 : 0);
}

// Decides by the rows in the table instead of m_currentContacts, which matters during a search,
// when the table may hold completion results.
void ContactsViewController::applyRefreshSelectionRule()
{
    const bool heading = shouldShowTableViewHeading();
    if (heading && m_list->rowCount() > 1)
        m_list->selectRow(1);
    else if (!heading && m_list->rowCount() > 0)
        m_list->selectRow(0);
}

void ContactsViewController::filterContactsWithSearchString(const QString& searchString)
{
    m_searchString = searchString;
    filterContacts();
    reloadTable();
    applySelectionRule();
}

void ContactsViewController::filterContactsWithoutContacts(const QList<std::shared_ptr<Profile>>& contacts)
{
    // Remembered, so that filterContacts() leaves these people out of later local matches too.
    m_removedContacts = contacts;
    m_currentContacts = profilesExcluding(m_currentContacts, contacts);
    reloadTable();
    applySelectionRule();
}

std::shared_ptr<Profile> ContactsViewController::contactForRow(int row) const
{
    return m_list->model()->profileAt(row);
}

void ContactsViewController::selectContactForSelectedRow()
{
    const std::shared_ptr<Profile> contact = contactForRow(m_list->selectedRow());
    // The heading and an empty selection give a null contact, and the handler may be unset; in
    // both cases nothing happens.
    if (contact && m_selectionHandler)
        m_selectionHandler(*this, contact);
}

void ContactsViewController::selectNextRow()
{
    m_list->selectNextRow();
}

void ContactsViewController::selectPreviousRow()
{
    m_list->selectPreviousRow();
}

// Needs m_searchString set first: the reload then reads the emptied results and the table has no
// rows while the answer is awaited.
void ContactsViewController::clearTable()
{
    m_searchResults.clear();
    reloadTable();
    startLoading();
}

void ContactsViewController::clearSearchField()
{
    // Clearing a filled field emits textChanged, which runs this method a second time while
    // m_searchString is still set. That inner run finds the field empty, so clear() emits nothing
    // and it goes no deeper.
    if (m_ui->searchField)
        m_ui->searchField->clear();
    m_searchString.clear();
    filterContacts();
    reloadTable();
    applySelectionRule();
    stopLoading();
}

void ContactsViewController::startLoading()
{
    m_ui->loadingContactsProgressIndicator->show();
}

void ContactsViewController::stopLoading()
{
    m_ui->loadingContactsProgressIndicator->hide();
}

void ContactsViewController::refreshContacts(const QList<std::shared_ptr<Profile>>& contacts)
{
    m_ui->tableView->show();
    stopLoading();
    // When server loading is off, the refreshed contacts are ignored and the list keeps those its
    // owner set.
    if (!m_shouldNotLoadContactsFromServer)
        setContacts(profilesNotCurrentUser(contacts));
    reloadTable();
    applyRefreshSelectionRule();
}

void ContactsViewController::searchTextChanged(const QString& text)
{
    // Stored first, because the filter, the heading and the choice of rows below all read it.
    m_searchString = text;
    if (text.isEmpty() || m_shouldNotLoadContactsFromServer) {
        stopLoading();
        m_searchResults.clear();
        filterContacts();
        reloadTable();
        applySelectionRule();
        return;
    }
    // Created at the first search and reused; a later change of the flag does not change its kind.
    if (!m_autoComplete) {
        m_autoComplete = m_shouldIncludeUnregisteredProfiles ? std::make_shared<ContactAutoComplete>()
                                                             : std::make_shared<RegisteredContactAutoComplete>();
    }
    clearTable();
    QPointer<ContactsViewController> self(this);
    m_autoComplete->autocompleteForString(
        text,
        [self](const std::shared_ptr<ContactAutoComplete>& request, const ModelList& results) {
            // Drops an answer that is not from this view's request or that arrives after the
            // search text was emptied.
            if (!self || !request || request != self->m_autoComplete || self->m_searchString.isEmpty())
                return;
            self->m_searchResults.clear();
            for (const ModelPtr& result : results) {
                if (auto profile = std::dynamic_pointer_cast<Profile>(result))
                    self->m_searchResults.append(profile);
            }
            self->reloadTable();
            // There is no heading during a search, so row 0 is the first person.
            self->m_list->selectRow(0);
            self->stopLoading();
        },
        [self](const std::shared_ptr<ContactAutoComplete>& request, const DravoModelError&) {
            // A failed completion stops the spinner without a message and leaves the table empty.
            if (self && request && request == self->m_autoComplete)
                self->stopLoading();
        });
}

// Returns true for the commands it takes, including Escape with text in the field, which changes
// nothing.
bool ContactsViewController::doCommand(int command)
{
    switch (TextCommand(command)) {
    case TextCommand::InsertNewline:
    case TextCommand::InsertTab: selectContactForSelectedRow(); return true;
    case TextCommand::MoveUp: selectPreviousRow(); return true;
    case TextCommand::MoveDown: selectNextRow(); return true;
    case TextCommand::Cancel:
        if (m_ui->searchField && m_ui->searchField->text().isEmpty()) {
            // Looked up once, so the window ended as a sheet is also the one closed; a window that
            // is no sheet is just closed.
            QWidget* sheet = window();
            if (WindowSheets::isSheet(sheet))
                WindowSheets::endSheet(sheet);
            sheet->close();
        }
        return true;
    }
    return false;
}

// Null in the Basic layout, so callers have to check it.
QLineEdit* ContactsViewController::searchField() const
{
    return m_ui->searchField;
}

ContactsTableView* ContactsViewController::tableView() const
{
    return m_ui->tableView;
}

QProgressBar* ContactsViewController::loadingContactsProgressIndicator() const
{
    return m_ui->loadingContactsProgressIndicator;
}

} // namespace kivo
