/*
 * Lets the user mark people in a searchable list and hands the marked ones to a handler.
 * m_potentialInviteeArray holds every candidate and m_searchArray those shown; both share the same
 * entry objects, so a mark set in a filtered list survives a change of the search. Loading builds
 * the entries, filterContacts() picks the shown ones and reloadTable() turns them into rows, so a
 * table row is an index into m_searchArray. Code that changes a mark afterwards must update the
 * entry, the table's model and the call button.
 */
#include "app/Contacts/ProfilesPickerViewController.h"

#include "app/Contacts/ContactListModel.h"
#include "app/Contacts/ContactListTable.h"
#include "app/Contacts/ProfileManagerListener.h"
#include "app/UIKit/AttachWindowManager.h"
#include "app/UIKit/ContactsTableView.h"
#include "app/UIKit/TextCommandFilter.h"
#include "common/Categories/CommonStrings.h"
#include "common/Models/People/ProfileArrayAdditions.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Services/ModelErrorAlert.h"

#include "ui_ProfilesPickerView.h"

#include <QKeyEvent>
#include <QPointer>

namespace kivo {

ProfilesPickerViewController::ProfilesPickerViewController(const QString& buttonTitle,
                                                           bool shouldExcludeUnregistedProfile, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::ProfilesPickerView>()),
      m_shouldExcludeUnregistedProfile(shouldExcludeUnregistedProfile)
{
    m_ui->setupUi(this);
    m_list = new ContactListTable(m_ui->inviteeTable);
    m_ui->loadingContactsProgressIndicator->hide();
    m_ui->callButton->setText(buttonTitle);
    m_ui->cancelButton->setText(applicationString("Cancel"));
    m_ui->selectAllButton->setText(applicationString("Select All"));
    m_ui->selectNoneButton->setText(applicationString("Select None"));
    m_ui->callButton->setEnabled(false);
    connect(m_ui->callButton, &QPushButton::clicked, this, &ProfilesPickerViewController::callButtonTouched);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &ProfilesPickerViewController::cancelButtonTouched);
    connect(m_ui->selectAllButton, &QPushButton::clicked, this, &ProfilesPickerViewController::selectAllButtonClicked);
    connect(m_ui->selectNoneButton, &QPushButton::clicked, this,
            &ProfilesPickerViewController::selectNoneButtonClicked);
    // Every edit of the search text filters the list anew.
    connect(m_ui->searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_searchString = text;
        filterContacts();
    });
    // Lets the arrow keys and Return work on the list while the typing focus stays in the search
    // field.
    TextCommandFilter::install(m_ui->searchField, [this](TextCommand command) { return doCommand(int(command)); });
    connect(m_list, &ContactListTable::rowClicked, this, &ProfilesPickerViewController::setSelectionForRowAtIndex);

    m_listener = ProfileManagerListener::registered();
    QPointer<ProfilesPickerViewController> self(this);
    m_listener->contactsRefreshed = [self](const QList<std::shared_ptr<Profile>>& contacts) {
        // A refresh of the user's contacts must not replace a list that was given through
        // loadProfiles().
        if (!self || !self->m_listFromServer)
            return;
        self->stopLoading();
        // A refresh can come at any time, even during a search, so marks on people the search
        // hides are kept too.
        self->loadList(profilesSortedByFullName(profilesNotCurrentUser(contacts)), true);
    };
    m_listener->refreshFailed = [self](const DravoModelError& error) {
        if (!self)
            return;
        self->stopLoading();
        showModelErrorAlert(error);
    };
}

ProfilesPickerViewController::~ProfilesPickerViewController()
{
    ProfileManagerListener::unregister(m_listener);
}

bool ProfilesPickerViewController::isMarkable(const Profile& profile) const
{
    return profile.isRegistered() || canSelectUnregisteredProfiles();
}

// Filters the present entries again but does not remove them; only the next loadList() leaves the
// excluded people out altogether.
void ProfilesPickerViewController::setProfilesToExclude(const QList<std::shared_ptr<Profile>>& profiles)
{
    m_profilesToExclude = profiles;
    filterContacts();
}

// Contacts the manager already holds are shown at once. With none held, the progress indicator
// runs until the contactsRefreshed or refreshFailed handler stops it.
void ProfilesPickerViewController::loadContactsFromServer()
{
    m_listFromServer = true;
    const QList<std::shared_ptr<Profile>> held = asProfiles(ProfileManager::sharedInstance()->contacts());
    if (held.isEmpty()) {
        startLoading();
        return;
    }
    loadList(profilesSortedByFullName(profilesNotCurrentUser(held)), false);
}

// The list is taken as given: unlike the user's contacts, it is neither sorted nor cleared of the
// current user.
void ProfilesPickerViewController::loadProfiles(const QList<std::shared_ptr<Profile>>& profiles)
{
    m_listFromServer = false;
    loadList(profiles, false);
}

// Replaces all entries, carrying marks over. Say A and B are marked and the search shows only A:
// with keepHiddenMarks false only A stays marked, with true both do, provided they are in the new
// list.
void ProfilesPickerViewController::loadList(const QList<std::shared_ptr<Profile>>& profiles, bool keepHiddenMarks)
{
    QList<std::shared_ptr<Profile>> candidates =
        m_shouldExcludeUnregistedProfile ? profilesRegistered(profiles) : profiles;
    candidates = profilesExcluding(candidates, m_profilesToExclude);
    // The marks carry over to the same people: those of the rows shown, or of every entry when a
    // refresh replaces the list.
    const QList<Entry>& before = keepHiddenMarks ? m_potentialInviteeArray : m_searchArray;
    // Collected before the clear below, because `before` may refer to the very array being
    // emptied.
    QList<std::shared_ptr<Profile>> marked;
    for (const Entry& entry : before) {
        if (entry->invited)
            marked.append(entry->profile);
    }
    m_potentialInviteeArray.clear();
    m_potentialInviteeArray.reserve(candidates.size());
    for (const std::shared_ptr<Profile>& profile : candidates) {
        // A membership test: taking the marked people away from a list of one leaves it empty
        // exactly when this person is among them.
        const bool wasMarked = profilesExcluding({profile}, marked).isEmpty();
        m_potentialInviteeArray.append(std::make_shared<ProfileInviteState>(ProfileInviteState{profile, wasMarked}));
    }
    filterContacts();
    // Needed as well as the filtering, which does not touch the button, since marks may have gone
    // with the old entries.
    setCallButtonStatus();
}

// Rebuilds the shown entries from the full list, keeping its order. An empty search lets everyone
// through.
void ProfilesPickerViewController::filterContacts()
{
    m_searchArray.clear();
    const QList<std::shared_ptr<Profile>> excluded = m_profilesToExclude;
    const auto matches = profilesMatchingFilterBlock(m_searchString);
    for (const Entry& entry : m_potentialInviteeArray) {
        if (!m_searchString.isEmpty() && !matches(entry->profile))
            continue;
        // loadList() has applied the exclusions it knew, but setProfilesToExclude() may have
        // changed them since. An empty result again means the person is on the list.
        if (!excluded.isEmpty() && profilesExcluding({entry->profile}, excluded).isEmpty())
            continue;
        m_searchArray.append(entry);
    }
    reloadTable();
}

void ProfilesPickerViewController::reloadTable()
{
    QList<ContactRow> rows;
    rows.reserve(m_searchArray.size());
    for (const Entry& entry : m_searchArray) {
        ContactRow row = ContactRow::person(entry->profile);
        row.markable = isMarkable(*entry->profile);
        row.marked = row.markable && entry->invited;
        rows.append(row);
    }
    // Read before the rows are replaced. The selection is kept by position and not by person, and
    // with nothing selected the first row is taken.
    const int selected = m_list->selectedRow();
    m_list->setRows(std::move(rows));
    m_list->selectRow(selected >= 0 ? selected : 0);
}

// Turns the row's mark on or off. A row outside the list, such as -1 for no selection, is ignored,
// and a person who cannot be marked stays as they are.
void ProfilesPickerViewController::setSelectionForRowAtIndex(int row)
{
    if (row < 0 || row >= m_searchArray.size())
        return;
    const Entry& entry = m_searchArray[row];
    if (isMarkable(*entry->profile)) {
        entry->invited = !entry->invited;
        // Only this row is updated in the model; rebuilding the table for one mark is not needed.
        m_list->model()->setMarked(row, entry->invited);
    }
    setCallButtonStatus();
}

// Acts on the rows shown only. If a search shows 3 of 10 people and 2 of those can be marked,
// these 2 become marked, the third unmarked, and the other 7 keep what they had.
void ProfilesPickerViewController::selectAllButtonClicked()
{
    for (int row = 0; row < m_searchArray.size(); ++row) {
        const Entry& entry = m_searchArray[row];
        entry->invited = isMarkable(*entry->profile);
        m_list->model()->setMarked(row, entry->invited);
    }
    setCallButtonStatus();
}

// Clears the shown rows only, so the call button stays enabled while someone hidden by the search
// is still marked.
void ProfilesPickerViewController::selectNoneButtonClicked()
{
    for (int row = 0; row < m_searchArray.size(); ++row) {
        m_searchArray[row]->invited = false;
        m_list->model()->setMarked(row, false);
    }
    setCallButtonStatus();
}

// Looks at the full list and not just the shown rows, matching what callButtonTouched() will hand
// over.
void ProfilesPickerViewController::setCallButtonStatus()
{
    const bool any = std::any_of(m_potentialInviteeArray.cbegin(), m_potentialInviteeArray.cend(),
                                 [](const Entry& entry) { return entry->invited; });
    m_ui->callButton->setEnabled(any);
}

// Ends the search but leaves the marks alone. Clearing a field that holds text already filters
// through textChanged; an empty field sends no signal, so the explicit call covers that case.
void ProfilesPickerViewController::resetContacts()
{
    m_ui->searchField->clear();
    m_searchString.clear();
    filterContacts();
}

void ProfilesPickerViewController::callButtonTouched()
{
    // Gathered from the full list in its order, so people marked under an earlier search are
    // included.
    QList<Entry> marked;
    for (const Entry& entry : m_potentialInviteeArray) {
        if (entry->invited)
            marked.append(entry);
    }
    if (marked.isEmpty()) {
        cancelButtonTouched();
        return;
    }
    // The search is reset before the handler runs, so the handler comes last and nothing here uses
    // the picker after it. Closing the sheet is not done on this path.
    resetContacts();
    didSelectProfiles(marked);
}

void ProfilesPickerViewController::didSelectProfiles(const QList<Entry>& marked)
{
    if (m_selectionHandler)
        m_selectionHandler(*this, marked);
}

void ProfilesPickerViewController::cancelButtonTouched()
{
    resetContacts();
    AttachWindowManager::endSheet(window(), 0);
    window()->close();
}

void ProfilesPickerViewController::selectNextRow()
{
    m_list->selectNextRow();
}

void ProfilesPickerViewController::selectPreviousRow()
{
    m_list->selectPreviousRow();
}

void ProfilesPickerViewController::selectContactForSelectedRow()
{
    setSelectionForRowAtIndex(m_list->selectedRow());
}

// Handles the search field's commands and returns true for the three it knows. Return toggles the
// selected row's mark; it does not press the call button.
bool ProfilesPickerViewController::doCommand(int command)
{
    switch (TextCommand(command)) {
    case TextCommand::InsertNewline: selectContactForSelectedRow(); return true;
    case TextCommand::MoveUp: selectPreviousRow(); return true;
    case TextCommand::MoveDown: selectNextRow(); return true;
    default: return false;
    }
}

void ProfilesPickerViewController::keyPressEvent(QKeyEvent* event)
{
    const int row = m_list->selectedRow();
    switch (event->key()) {
    case Qt::Key_Space:
        if (row >= 0 && row < m_searchArray.size() && isMarkable(*m_searchArray[row]->profile)) {
            // Space only sets the mark, so pressing it twice leaves the person marked, while
            // Return and Enter toggle it.
            m_searchArray[row]->invited = true;
            m_list->model()->setMarked(row, true);
            setCallButtonStatus();
        }
        break;
    case Qt::Key_Escape: cancelButtonTouched(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: setSelectionForRowAtIndex(row); break;
    // Returns before accept(), so a key not handled here keeps whatever the base class decided and
    // can travel on to the parent widget.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void ProfilesPickerViewController::startLoading()
{
    m_ui->loadingContactsProgressIndicator->show();
}

void ProfilesPickerViewController::stopLoading()
{
    m_ui->loadingContactsProgressIndicator->hide();
}

QLineEdit* ProfilesPickerViewController::searchField() const
{
    return m_ui->searchField;
}

ContactsTableView* ProfilesPickerViewController::inviteeTable() const
{
    return m_ui->inviteeTable;
}

QProgressBar* ProfilesPickerViewController::loadingContactsProgressIndicator() const
{
    return m_ui->loadingContactsProgressIndicator;
}

QPushButton* ProfilesPickerViewController::callButton() const
{
    return m_ui->callButton;
}

QPushButton* ProfilesPickerViewController::cancelButton() const
{
    return m_ui->cancelButton;
}

QPushButton* ProfilesPickerViewController::selectAllButton() const
{
    return m_ui->selectAllButton;
}

QPushButton* ProfilesPickerViewController::selectNoneButton() const
{
    return m_ui->selectNoneButton;
}

} // namespace kivo
