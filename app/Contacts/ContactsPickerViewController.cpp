/*
 * Keeps a token field and a contact table in step: an edit yields the search text and its range,
 * the search text decides whether held contacts or completion results are listed, and picking a
 * row puts a token into the field. The field's tokens are the record of who is picked;
 * m_tokenProfiles turns their ids back into people. m_searchString drives both the heading and the
 * source of the rows, so it has to be updated before reloadTable(). Contact refreshes and
 * completion answers come in through callbacks that end in the same reload.
 */
#include "app/Contacts/ContactsPickerViewController.h"

#include "app/Contacts/ContactListModel.h"
#include "app/Contacts/ContactListTable.h"
#include "app/Contacts/ProfileManagerListener.h"
#include "app/UIKit/AttachWindowManager.h"
#include "app/UIKit/ContactsTableView.h"
#include "app/UIKit/TextCommandFilter.h"
#include "app/UIKit/TokenTextField.h"
#include "common/Categories/CommonStrings.h"
#include "common/Models/People/ContactAutoComplete.h"
#include "common/Models/People/ProfileArrayAdditions.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Models/People/RegisteredContactAutoComplete.h"
#include "common/Services/ModelErrorAlert.h"

#include "ui_ContactsPickerView.h"

#include <QKeyEvent>
#include <QPointer>

namespace kivo {

ContactsPickerViewController::ContactsPickerViewController(const QString& buttonTitle,
                                                           bool shouldExcludeUnregistedProfile, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::ContactsPickerView>()),
      m_shouldExcludeUnregistedProfile(shouldExcludeUnregistedProfile)
{
    m_ui->setupUi(this);
    m_list = new ContactListTable(m_ui->inviteeTable);
    m_ui->loadingContactsProgressIndicator->hide();
    m_ui->callButton->setText(buttonTitle);
    m_ui->cancelButton->setText(applicationString("Cancel"));
    m_ui->callButton->setEnabled(false);
    connect(m_ui->callButton, &QPushButton::clicked, this, &ContactsPickerViewController::callButtonTouched);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &ContactsPickerViewController::cancelButtonTouched);
    connect(m_ui->searchField, &TokenTextField::textEdited, this, &ContactsPickerViewController::textChanged);
    // Commands typed in the field go to doCommand(); keys that reach the picker itself go to
    // keyPressEvent(), where Escape acts differently.
    TextCommandFilter::install(m_ui->searchField, [this](TextCommand command) { return doCommand(int(command)); });
    connect(m_list, &ContactListTable::rowClicked, this, [this](int row) {
        m_list->selectRow(row);
        selectContactForSelectedRow();
    });

    m_listener = ProfileManagerListener::registered();
    // The callbacks hold a QPointer, which turns null when the picker is destroyed, so a late call
    // returns instead of touching a deleted widget.
    QPointer<ContactsPickerViewController> self(this);
    m_listener->contactsRefreshed = [self](const QList<std::shared_ptr<Profile>>& contacts) {
        if (self && !self->m_shouldExcludeUnregistedProfile)
            self->refreshContacts(contacts);
    };
    m_listener->registeredContactsRefreshed = [self](const QList<std::shared_ptr<Profile>>& contacts) {
        if (self && self->m_shouldExcludeUnregistedProfile)
            self->refreshContacts(contacts);
    };
    m_listener->refreshFailed = [self](const DravoModelError& error) {
        if (!self)
            return;
        self->stopLoading();
        showModelErrorAlert(error);
    };
}

ContactsPickerViewController::~ContactsPickerViewController()
{
    ProfileManagerListener::unregister(m_listener);
}

// Takes effect once. It selects among the rows already there and does not fill the list; if the
// contacts come later, refreshContacts() makes the first selection instead.
void ContactsPickerViewController::load()
{
    if (m_loaded)
        return;
    m_loaded = true;
    if (m_list->rowCount() > 0)
        m_list->selectRow(shouldShowTableViewHeading() ? 1 : 0);
    setCallButtonStatus();
    m_ui->searchField->setFocus();
}

void ContactsPickerViewController::loadContactsFromServer()
{
    const auto manager = ProfileManager::sharedInstance();
    const QList<std::shared_ptr<Profile>> held =
        m_shouldExcludeUnregistedProfile ? asProfiles(manager->registeredContacts()) : asProfiles(manager->contacts());
    // With nothing held, the rows stay as they are and the spinner runs until a refresh reaches
    // refreshContacts() or refreshFailed stops it.
    if (held.isEmpty()) {
        startLoading();
        return;
    }
    loadProfiles(profilesSortedByFullName(profilesNotCurrentUser(held)));
    reloadTable();
}

// Replaces the held list without redrawing, so a caller has to follow with reloadTable(). A later
// change of m_profilesToExclude shows up at the next load, since the exclusion is applied here and
// not when rows are built.
void ContactsPickerViewController::loadProfiles(const QList<std::shared_ptr<Profile>>& profiles)
{
    m_searchArray = profilesExcluding(profiles, m_profilesToExclude);
}

// During a search the new contacts are stored, but the table goes on showing the completion
// results, as tableViewDatasource() chooses by search text.
void ContactsPickerViewController::refreshContacts(const QList<std::shared_ptr<Profile>>& profiles)
{
    stopLoading();
    loadProfiles(profilesSortedByFullName(profilesNotCurrentUser(profiles)));
    reloadTable();
    applyAfterLoadSelectionRule();
}

bool ContactsPickerViewController::shouldShowTableViewHeading() const
{
    // An absent string and an empty one both mean that there is no search.
    return !m_searchString || m_searchString->isEmpty();
}

// Picked people are taken out at each reload and not from the stored lists, so a person whose
// token is deleted can be listed again. With contacts 1, 2, 3 and a token for 2, the result is 1,
// 3.
QList<std::shared_ptr<Profile>> ContactsPickerViewController::tableViewDatasource() const
{
    const QList<std::shared_ptr<Profile>> tokens = profilesFromTokens();
    return profilesExcluding(shouldShowTableViewHeading() ? m_searchArray : m_remoteSearchResults, tokens);
}

void ContactsPickerViewController::reloadTable()
{
    const QList<std::shared_ptr<Profile>> people = tableViewDatasource();
    QList<ContactRow> rows;
    rows.reserve(people.size() + 1);
    if (shouldShowTableViewHeading())
        rows.append(ContactRow::heading(applicationString("My Contacts")));
    for (const std::shared_ptr<Profile>& profile : people)
        rows.append(ContactRow::person(profile));
    // The selection is kept by row number, not by person, because setRows() clears it. If row 4
    // was selected and 3 rows remain, selectRow(4) does nothing and no row is selected; -1 passes
    // through the same way.
    const int selected = m_list->selectedRow();
    m_list->setRows(std::move(rows));
    m_list->selectRow(selected);
}

// Moves to the first person whatever was selected before, unlike reloadTable(): row 1 below the
// heading, row 0 without one. It reads the row count, so the rows must be in place first.
void ContactsPickerViewController::applyAfterLoadSelectionRule()
{
    const bool heading = shouldShowTableViewHeading();
    if (heading && m_list->rowCount() > 1)
        m_list->selectRow(1);
    else if (!heading && m_list->rowCount() > 0)
        m_list->selectRow(0);
}

// Walks the ids in the field, which gives the people in field order. The map may also hold people
// whose tokens are gone; they are left out because their ids are no longer in the field.
QList<std::shared_ptr<Profile>> ContactsPickerViewController::profilesFromTokens() const
{
    QList<std::shared_ptr<Profile>> profiles;
    for (qint64 id : m_ui->searchField->tokenText().profileIds()) {
        if (const std::shared_ptr<Profile> profile = m_tokenProfiles.value(id))
            profiles.append(profile);
    }
    return profiles;
}

void ContactsPickerViewController::addTokenWithProfile(const std::shared_ptr<Profile>& profile)
{
    // The heading and an empty selection give a null profile, so selectContactForSelectedRow() can
    // pass its result on unchecked.
    if (!profile || !profile->modelId())
        return;
    // The new text, caret and search range come from one computation and belong together; storing
    // the text without its range would leave m_searchRange describing the old text.
    const TokenText::Added added =
        m_ui->searchField->tokenText().withToken(*profile->modelId(), profile->fullName(), m_searchRange);
    // Entered before the field changes, so that profilesFromTokens() can resolve the id as soon as
    // the field holds it.
    m_tokenProfiles.insert(*profile->modelId(), profile);
    m_ui->searchField->setTokenText(added.text, added.caret);
    m_searchString = QString();
    m_searchRange = added.searchRange;
    // A completion answer still awaited is dropped once the search text is empty, before it gets
    // to hide the spinner, so the spinner is stopped here.
    stopLoading();
    reloadTable();
    applyAfterLoadSelectionRule();
    m_list->scrollToTop();
    setCallButtonStatus();
}

// Derives the search text and range from what the field now holds, starting from the caret and the
// previous range. Whatever depends on the search text has to run after it.
void ContactsPickerViewController::cleanUpSearchField()
{
    TokenTextField* field = m_ui->searchField;
    const TokenText text = field->tokenText();
    const qsizetype caret = field->caret();
    const TokenText::CleanUp cleaned = text.cleanedUp(caret, m_searchRange);
    m_searchString = cleaned.searchText;
    m_searchRange = cleaned.searchRange;
    // Written back only when the clean-up changed something, so an edit that needs none leaves the
    // field untouched.
    if (cleaned.text != text || cleaned.caret != caret)
        field->setTokenText(cleaned.text, cleaned.caret);
}

void ContactsPickerViewController::textChanged()
{
    cleanUpSearchField();
    setCallButtonStatus();
    if (shouldShowTableViewHeading()) {
        stopLoading();
        loadContactsFromServer();
        // loadContactsFromServer() returns before its own reload when no contacts are held, so
        // this call is what replaces the old search rows by the heading.
        reloadTable();
        m_list->selectRow(1);
        return;
    }
    clearTable();
    // One request object serves all later searches of this picker; its kind is settled at the
    // first search.
    if (!m_autoComplete) {
        m_autoComplete = m_shouldExcludeUnregistedProfile ? std::make_shared<RegisteredContactAutoComplete>()
                                                          : std::make_shared<ContactAutoComplete>();
    }
    QPointer<ContactsPickerViewController> self(this);
    m_autoComplete->autocompleteForString(
        *m_searchString,
        [self](const std::shared_ptr<ContactAutoComplete>& request, const ModelList& results) {
            // The answer is shown only if it belongs to the picker's own request and there is
            // still search text, which may have been emptied or turned into a token meanwhile.
            if (!self || !request || request != self->m_autoComplete || self->shouldShowTableViewHeading())
                return;
            QList<std::shared_ptr<Profile>> profiles;
            for (const ModelPtr& result : results) {
                // Results that are not profiles are skipped.
                if (auto profile = std::dynamic_pointer_cast<Profile>(result))
                    profiles.append(profile);
            }
            self->m_remoteSearchResults = profilesExcluding(profiles, self->m_profilesToExclude);
            self->reloadTable();
            self->m_list->selectRow(0);
            self->stopLoading();
        },
        [self](const std::shared_ptr<ContactAutoComplete>& request, const DravoModelError&) {
            if (self && request && request == self->m_autoComplete)
                self->stopLoading();
        });
}

void ContactsPickerViewController::selectContactForSelectedRow()
{
    addTokenWithProfile(m_list->model()->profileAt(m_list->selectedRow()));
}

void ContactsPickerViewController::selectNextRow()
{
    m_list->selectNextRow();
}

void ContactsPickerViewController::selectPreviousRow()
{
    m_list->selectPreviousRow();
}

bool ContactsPickerViewController::doCommand(int command)
{
    switch (TextCommand(command)) {
    case TextCommand::InsertNewline:
    case TextCommand::InsertTab: selectContactForSelectedRow(); return true;
    case TextCommand::MoveUp: selectPreviousRow(); return true;
    case TextCommand::MoveDown: selectNextRow(); return true;
    case TextCommand::Cancel:
        // Escape counts as handled even when the field holds text or tokens; it then does nothing.
        if (m_ui->searchField->tokenText().isEmpty())
            cancelButtonTouched();
        return true;
    }
    return false;
}

void ContactsPickerViewController::keyPressEvent(QKeyEvent* event)
{
    const std::shared_ptr<Profile> selected = m_list->model()->profileAt(m_list->selectedRow());
    switch (event->key()) {
    case Qt::Key_Escape: cancelButtonTouched(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: selectContactForSelectedRow(); break;
    case Qt::Key_Space:
        if (selected && (selected->isRegistered() || canSelectUnregisteredProfiles()))
            m_ui->callButton->setEnabled(true);
        break;
    // Returns before accept(), leaving the other keys to the base class.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

// Follows the tokens alone: search text without a token leaves the button off. It has to be called
// after each change of the field's contents.
void ContactsPickerViewController::setCallButtonStatus()
{
    m_ui->callButton->setEnabled(!m_ui->searchField->tokenText().profileIds().isEmpty());
}

// Meant for the time when search text is set: the emptied results then give a table without rows.
// Without search text the reload would list the contacts.
void ContactsPickerViewController::clearTable()
{
    m_remoteSearchResults.clear();
    reloadTable();
    startLoading();
}

// The text and its search range are reset together, since the range refers to that text. The
// button and the spinner are left to the caller.
void ContactsPickerViewController::resetContacts()
{
    m_ui->searchField->setTokenText(TokenText(), 0);
    m_searchString = QString();
    m_searchRange = {};
    reloadTable();
}

void ContactsPickerViewController::clearSearchField()
{
    m_ui->searchField->setTokenText(TokenText(), 0);
    m_searchString = QString();
    m_searchRange = {};
    reloadTable();
    stopLoading();
    setCallButtonStatus();
}

void ContactsPickerViewController::callButtonTouched()
{
    // Read before resetContacts(), which empties the field the people are collected from.
    const QList<std::shared_ptr<Profile>> profiles = profilesFromTokens();
    if (profiles.isEmpty()) {
        cancelButtonTouched();
        return;
    }
    resetContacts();
    setCallButtonStatus();
    // Runs last, when the picker is already emptied and its button is off.
    if (m_selectionHandler)
        m_selectionHandler(*this, profiles);
}

void ContactsPickerViewController::cancelButtonTouched()
{
    resetContacts();
    setCallButtonStatus();
    AttachWindowManager::endSheet(window(), 0);
    window()->close();
}

// Contact loading and completion share this one spinner and nothing counts the starts, so a single
// stopLoading() hides it.
void ContactsPickerViewController::startLoading()
{
    m_ui->loadingContactsProgressIndicator->show();
}

void ContactsPickerViewController::stopLoading()
{
    m_ui->loadingContactsProgressIndicator->hide();
}

// The widgets handed out from here on belong to the picker's form; callers must not delete them.
TokenTextField* ContactsPickerViewController::searchField() const
{
    return m_ui->searchField;
}

ContactsTableView* ContactsPickerViewController::inviteeTable() const
{
    return m_ui->inviteeTable;
}

QProgressBar* ContactsPickerViewController::loadingContactsProgressIndicator() const
{
    return m_ui->loadingContactsProgressIndicator;
}

QPushButton* ContactsPickerViewController::callButton() const
{
    return m_ui->callButton;
}

QPushButton* ContactsPickerViewController::cancelButton() const
{
    return m_ui->cancelButton;
}

} // namespace kivo
