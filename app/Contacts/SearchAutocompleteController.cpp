#include "app/Contacts/SearchAutocompleteController.h"

#include "app/MainWindow/ConversationNavigator.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/OpenChatRoom.h"
#include "common/Models/People/Contact.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextCharFormat>

namespace kivo {

SearchAutocompleteController::SearchAutocompleteController(QLineEdit* field, Host host, UserDefaults& defaults,
                                                           QObject* parent)
    : SuggestionsWindowController(parent), m_field(field), m_host(std::move(host)),
      m_recentSearches(std::make_unique<RecentSearchesController>(defaults))
{
    m_text = SearchText::plain(field->text());
    field->installEventFilter(this);
    // Changes made by others keep the tokens in step; the user's edits also update the suggestions.
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text != m_text.plainText()) {
            m_text = m_text.edited(text);
            applyTokenFormats();
        }
    });
    connect(field, &QLineEdit::textEdited, this, &SearchAutocompleteController::textEdited);
    connect(this, &SuggestionsWindowController::selectionChangedByUser, this,
            [this] { updateWithSelectedSuggestion(false); });
    refreshRoomsAndContacts();
}

SearchAutocompleteController::~SearchAutocompleteController()
{
    if (m_field)
        m_field->removeEventFilter(this);
}

void SearchAutocompleteController::refreshRoomsAndContacts()
{
    const QPointer<SearchAutocompleteController> self = this;
    Contact::findLightweightWithSuccess(
        [self](const ModelPtr&, const ModelList& objects) {
            if (!self)
                return;
            self->m_contacts.clear();
            for (const ModelPtr& object : objects)
                if (auto profile = std::dynamic_pointer_cast<Profile>(object))
                    self->m_contacts.push_back(profile);
            self->updateSuggestions();
        },
        [](const DravoModelError& error) {
            KLOG_ERROR("Contacts for the search autocomplete failed: %s", qUtf8Printable(error.errorMessage()));
        });
    const auto finder = std::make_shared<ChatRoom>();
    finder->findWithParams(
        {{QStringLiteral("autocomplete"), 1}},
        [self](const ModelPtr&, const ModelList& objects) {
            if (!self)
                return;
            self->m_rooms.clear();
            for (const ModelPtr& object : objects)
                if (auto room = std::dynamic_pointer_cast<ChatRoom>(object))
                    self->m_rooms.push_back(room);
            self->updateSuggestions();
        },
        [](const DravoModelError& error) {
            KLOG_ERROR("Rooms for the search autocomplete failed: %s", qUtf8Printable(error.errorMessage()));
        });
}

void SearchAutocompleteController::updateSuggestions()
{
    QLineEdit* field = m_field.data();
    if (!field || !field->hasFocus())
        return;
    const int caret = field->hasSelectedText() ? field->selectionStart() : field->cursorPosition();
    m_enteredText = m_text.left(caret);
    m_searchText = search_autocomplete::fragment(m_enteredText);
    const QList<SearchSuggestion> suggestions = search_autocomplete::suggestionsForText(
        m_searchText, m_recentSearches->displayStringsNewestFirst(), m_contacts, m_rooms);
    KLOG_INFO("Search suggestions for a fragment of %d characters from %d recent searches, %d contacts and %d "
              "rooms: %d",
              int(m_searchText.size()), int(m_recentSearches->searches().size()), int(m_contacts.size()),
              int(m_rooms.size()), int(suggestions.size()));
    if (suggestions.size() < 2) {
        cancelSuggestions();
        return;
    }
    setSuggestions(suggestions);
    if (!isVisible())
        beginForTextField(field);
}

void SearchAutocompleteController::updateWithSelectedSuggestion(bool tokenize)
{
    const SearchSuggestion* suggestion = selectedSuggestion();
    if (!suggestion || suggestion->type == SearchSuggestion::Type::Header || !m_field)
        return;
    const SearchSuggestion chosen = *suggestion;
    const int caret = m_enteredText.length();
    SearchText next = search_autocomplete::applySuggestion(m_enteredText, m_searchText, chosen, tokenize);
    if (chosen.type == SearchSuggestion::Type::Recent && next.plainText() == chosen.label) {
        // The recorded search comes back with its tokens.
        if (const std::optional<SearchText> recorded = m_recentSearches->textForKey(chosen.label))
            next = *recorded;
    }
    setFieldText(next);
    const int end = next.length();
    if (tokenize)
        m_field->setCursorPosition(end);
    else
        m_field->setSelection(std::min(caret, end), end - std::min(caret, end));
}

bool SearchAutocompleteController::openRoomOrContact(const SearchSuggestion* suggestion)
{
    if (!suggestion)
        return false;
    switch (suggestion->type) {
    case SearchSuggestion::Type::Contact:
        if (m_host.showConversationWithProfiles && suggestion->contact)
            m_host.showConversationWithProfiles({Session::currentProfile(), suggestion->contact});
        return true;
    case SearchSuggestion::Type::Room:
        if (ConversationNavigator* navigator = m_host.navigator ? m_host.navigator() : nullptr;
            navigator && suggestion->room && suggestion->room->modelId())
            navigator->showConversation(OpenChatRoom::initWithId(quint32(*suggestion->room->modelId())));
        return true;
    case SearchSuggestion::Type::Modifier:
        updateWithSelectedSuggestion(true);
        cancelSuggestions();
        return true;
    default: return false;
    }
}

void SearchAutocompleteController::handleTabPressed()
{
    if (openRoomOrContact(selectedSuggestion()))
        return;
    updateWithSelectedSuggestion(true);
    cancelSuggestions();
}

void SearchAutocompleteController::handleReturnPressed()
{
    if (openRoomOrContact(selectedSuggestion()))
        return;
    if (selectedSuggestion()) {
        updateWithSelectedSuggestion(true);
        clearSelectedSuggestion();
        return;
    }
    runSearch();
}

void SearchAutocompleteController::runSearch()
{
    const SearchText searched = m_text;
    const QString display = searched.plainText();
    m_recentSearches->addSearch(searched, display);
    if (ConversationNavigator* navigator = m_host.navigator ? m_host.navigator() : nullptr)
        navigator->performSearch(searched.query(), display);
}

void SearchAutocompleteController::textEdited(const QString& text)
{
    m_text = m_text.edited(text);
    applyTokenFormats();
    if (m_skipNextSuggestion) {
        cancelSuggestions();
        m_skipNextSuggestion = false;
        return;
    }
    updateSuggestions();
}

void SearchAutocompleteController::setFieldText(const SearchText& text)
{
    m_text = text;
    if (m_field->text() != text.plainText())
        m_field->setText(text.plainText());
    applyTokenFormats();
}

void SearchAutocompleteController::applyTokenFormats()
{
    // The line edit draws extra formats handed to it as an input-method event without text.
    QList<QInputMethodEvent::Attribute> attributes;
    const int caret = m_field->cursorPosition();
    int start = 0;
    for (const SearchText::Run& run : m_text.runs()) {
        if (run.kind != SearchTokenKind::None) {
            QTextCharFormat underlined;
            underlined.setFontUnderline(true);
            attributes.append(QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, start - caret,
                                                           int(run.text.size()), underlined));
        }
        start += int(run.text.size());
    }
    QInputMethodEvent event(QString(), attributes);
    QCoreApplication::sendEvent(m_field.data(), &event);
}

bool SearchAutocompleteController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_field)
        return SuggestionsWindowController::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn: refreshRoomsAndContacts(); break;
    case QEvent::FocusOut: cancelSuggestions(); break;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            break;
        switch (key->key()) {
        case Qt::Key_Up: moveUp(); return true;
        case Qt::Key_Down: moveDown(); return true;
        case Qt::Key_Tab: handleTabPressed(); return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: handleReturnPressed(); return true;
        case Qt::Key_Backspace:
        case Qt::Key_Delete: m_skipNextSuggestion = true; break;
        default: break;
        }
        break;
    }
    case QEvent::ShortcutOverride: {
        // The field keeps Tab and the arrows while suggesting.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Up || key == Qt::Key_Down)
            event->accept();
        break;
    }
    default: break;
    }
    return SuggestionsWindowController::eventFilter(watched, event);
}

} // namespace kivo
