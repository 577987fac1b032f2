#pragma once

// The main window's search field while the user types: it proposes earlier searches, people and
// rooms to search in ("from:", "in:"), people and rooms to open, and the two modifiers, in the
// suggestions window under the field. Choosing a person or a room under "from:" / "in:" turns the
// typed fragment into an underlined token that carries the record's id. Return with no row
// selected runs the search: the text with every token replaced by "from:<id>" or "in:<id>" goes to
// the navigator together with the plain text as display string, and is recorded as a recent
// search. Return or Tab on a person or a room to open opens it instead; Return on another row
// completes it and keeps the window up with no selection; Tab or a click completes it and closes
// the window. The up and down arrows move through the rows; deleting closes the window until the
// next character.
//
// The main window makes it at the field's first begin of editing; it reaches the navigator and
// the main window only through its host. The lists of contacts and rooms to complete from are
// asked of the service when it is made and at every later begin of editing; an answer replaces
// its list and updates the suggestions; a failure is logged and the old list stays.
//
// Main thread only. Logs the fragment's length and the counts it suggests from, never the
// field's text or a person's details.

#include "app/Contacts/RecentSearchesController.h"
#include "app/Contacts/SearchAutocompleteEngine.h"
#include "app/Contacts/SuggestionsWindowController.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QLineEdit;

namespace kivo {

class ChatRoom;
class ConversationNavigator;
class Profile;
class UserDefaults;

class SearchAutocompleteController : public SuggestionsWindowController {
    Q_OBJECT

public:
    struct Host {
        std::function<ConversationNavigator*()> navigator;
        std::function<void(const QList<std::shared_ptr<Profile>>&)> showConversationWithProfiles;
    };

    SearchAutocompleteController(QLineEdit* field, Host host, UserDefaults& defaults, QObject* parent = nullptr);
    ~SearchAutocompleteController() override;

    void refreshRoomsAndContacts();
    // The field's text with its tokens.
    const SearchText& text() const { return m_text; }
    // The fragment being completed at the last update.
    const QString& searchText() const { return m_searchText; }
    RecentSearchesController& recentSearches() { return *m_recentSearches; }
    const std::vector<std::shared_ptr<Profile>>& autocompleteContacts() const { return m_contacts; }
    const std::vector<std::shared_ptr<ChatRoom>>& autocompleteRooms() const { return m_rooms; }

    // The field's text from the start to the caret, its fragment and its suggestions, shown or
    // (fewer than two) closed.
    void updateSuggestions();
    // Previews (false) or completes (true) the selected row in the field.
    void updateWithSelectedSuggestion(bool tokenize);
    // Opens the person or room of `suggestion`, or completes a modifier; whether it did.
    bool openRoomOrContact(const SearchSuggestion* suggestion);

    void handleReturnPressed() override;
    void handleTabPressed() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void textEdited(const QString& text);
    void setFieldText(const SearchText& text);
    void applyTokenFormats();
    void runSearch();

    QPointer<QLineEdit> m_field;
    Host m_host;
    std::unique_ptr<RecentSearchesController> m_recentSearches;
    std::vector<std::shared_ptr<Profile>> m_contacts;
    std::vector<std::shared_ptr<ChatRoom>> m_rooms;
    SearchText m_text;
    SearchText m_enteredText;
    QString m_searchText;
    bool m_skipNextSuggestion = false;
};

} // namespace kivo
