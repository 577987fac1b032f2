// The search autocomplete: the fragment and the grouped suggestions for a table of typed texts,
// tokens surviving edits and becoming "from:<id>" / "in:<id>" in the query, and the main window's
// search field against the fake service with a navigator double: Return and Tab on a "from:" row,
// a second Return running the search, a contact row opening the conversation, a room row opening
// the room, and the field disabled while the window has no navigator.

#include "app/Contacts/SearchAutocompleteController.h"
#include "app/Contacts/SearchAutocompleteEngine.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "common/Models/Account/Session.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/People/Profile.h"
#include "platform/UserDefaults.h"
#include "tests/app/MainWindow/ConversationDoubles.h"
#include "tests/app/Shell/RecordingHost.h"
#include "tests/common/Models/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>

namespace kivo::test {
namespace search_autocomplete_test {

using Response = FakeRestService::Response;
using Type = SearchSuggestion::Type;

std::shared_ptr<Profile> person(qint64 id, const QString& name, const QString& email)
{
    auto profile = std::make_shared<Profile>();
    profile->setModelId(id);
    profile->setFullName(name);
    profile->setEmail(email);
    return profile;
}

std::shared_ptr<ChatRoom> room(qint64 id, const QString& name)
{
    auto chatRoom = std::make_shared<ChatRoom>();
    chatRoom->setModelId(id);
    chatRoom->setName(name);
    return chatRoom;
}

QString typeName(Type type)
{
    switch (type) {
    case Type::Header: return QStringLiteral("header");
    case Type::Recent: return QStringLiteral("recent");
    case Type::FromContact: return QStringLiteral("fromContact");
    case Type::Contact: return QStringLiteral("contact");
    case Type::InRoom: return QStringLiteral("inRoom");
    case Type::Room: return QStringLiteral("room");
    case Type::Modifier: return QStringLiteral("modifier");
    }
    return {};
}

QStringList describe(const QList<SearchSuggestion>& suggestions)
{
    QStringList rows;
    for (const SearchSuggestion& suggestion : suggestions)
        rows << typeName(suggestion.type) + ":" + suggestion.display;
    return rows;
}

// Four people whose names begin with "Jo", one of them only through her e-mail's domain; one
// address with two at signs; two rooms.
std::vector<std::shared_ptr<Profile>> contacts()
{
    return {person(11, "John Smith", "john@acme.com"), person(12, "Joan Doe", "joan@beta.org"),
            person(13, "Jo Ko", "jo@acme.com"),        person(14, "Joe Quill", "joe@x.com"),
            person(15, "Ada Byron", "ada@joinery.io"), person(16, "Max Two", "max@bare@ats.com")};
}

std::vector<std::shared_ptr<ChatRoom>> rooms()
{
    return {room(31, "General"), room(32, "Xylophones")};
}

TEST(SearchSuggestionsTest, GroupsAndLimitsForTypedFragments)
{
    const QStringList recents{QStringLiteral("budget 2026"), QStringLiteral("Budget review")};
    struct Case {
        const char* fragment;
        QStringList rows;
    };
    const QList<Case> cases{
        {"from:", {}},
        {"from:jo",
         {"header:FROM", "fromContact:from:John Smith", "fromContact:from:Joan Doe", "fromContact:from:Jo Ko"}},
        {"from:in:x", {}},
        {"in:gen", {"header:IN", "inRoom:in:General"}},
        // Four people match: the first three in list order, under both groups.
        {"jo",
         {"header:FROM", "fromContact:from:John Smith", "fromContact:from:Joan Doe", "fromContact:from:Jo Ko",
          "header:CONTACTS", "contact:John Smith", "contact:Joan Doe", "contact:Jo Ko"}},
        // One room and nothing else: four rows.
        {"gen", {"header:IN", "inRoom:in:General", "header:ROOMS", "room:General"}},
        // The domain of an e-mail address, in either case.
        {"ACME",
         {"header:FROM", "fromContact:from:John Smith", "fromContact:from:Jo Ko", "header:CONTACTS",
          "contact:John Smith", "contact:Jo Ko"}},
        // Two at signs: no domain, only the whole address.
        {"bare", {}},
        {"fr", {"header:MODIFIERS", "modifier:from:"}},
        {"bu", {"header:RECENT SEARCHES", "recent:budget 2026", "recent:Budget review"}},
        // Leading spaces stay in the fragment and match nothing.
        {"  jo", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(search_autocomplete::suggestionsForText(QString::fromUtf8(c.fragment), recents, contacts(),
                                                                   rooms())),
                  c.rows)
            << c.fragment;

    // Nothing to suggest from: nothing at all, whatever is typed.
    EXPECT_TRUE(search_autocomplete::suggestionsForText(QStringLiteral("f"), {}, {}, {}).isEmpty());
}

TEST(SearchSuggestionsTest, FragmentStartsAfterTheLastTokenAndAtTheLastModifier)
{
    SearchText token = SearchText::plain(QStringLiteral("budget "));
    token.append(QStringLiteral("from:John Smith"));
    token.makeToken(7, 15, SearchTokenKind::Contact, 11);

    SearchText afterToken = token;
    afterToken.append(QStringLiteral("  fr"));
    struct Case {
        SearchText text;
        QString fragment;
    };
    const QList<Case> cases{
        {SearchText(), {}},
        {SearchText::plain(QStringLiteral("hello from:jo")), QStringLiteral("from:jo")},
        {SearchText::plain(QStringLiteral("hello FROM:jo")), QStringLiteral("FROM:jo")},
        {SearchText::plain(QStringLiteral("from:in:x")), QStringLiteral("in:x")},
        {SearchText::plain(QStringLiteral("  jo")), QStringLiteral("  jo")},
        {token, {}},
        {afterToken, QStringLiteral("fr")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(search_autocomplete::fragment(c.text), c.fragment) << c.text.plainText().toStdString();
}

TEST(SearchSuggestionsTest, TokensKeepTheirIdThroughEditsAndBecomeIdsInTheQuery)
{
    const SearchSuggestion john{Type::FromContact,
                                "John Smith",
                                "from:John Smith",
                                "john@acme.com",
                                person(11, "John Smith", "john@acme.com"),
                                nullptr};
    const SearchSuggestion general{Type::InRoom, "General", "in:General", "", nullptr, room(31, "General")};

    // Previewing shows the label and makes no token; completing replaces the fragment by a token.
    const SearchText typed = SearchText::plain(QStringLiteral("budget from:jo"));
    const SearchText preview = search_autocomplete::applySuggestion(typed, QStringLiteral("from:jo"), john, false);
    EXPECT_EQ(preview.plainText(), QStringLiteral("budget from:John Smith"));
    EXPECT_EQ(preview.runs().size(), 1);
    SearchText text = search_autocomplete::applySuggestion(typed, QStringLiteral("from:jo"), john, true);
    EXPECT_EQ(text.plainText(), QStringLiteral("budget from:John Smith"));
    EXPECT_TRUE(text.isCompleted());
    text = text.edited(text.plainText() + QStringLiteral(" in:ge"));
    text = search_autocomplete::applySuggestion(text, QStringLiteral("in:ge"), general, true);
    EXPECT_EQ(text.query(), QStringLiteral("budget from:11 in:31"));

    // Typed right after a token: not part of it.
    const SearchText typedAfter = text.edited(text.plainText() + QStringLiteral("x"));
    EXPECT_EQ(typedAfter.query(), QStringLiteral("budget from:11 in:31x"));
    // A token that loses a character is plain text from then on; the others stay.
    const SearchText damaged = text.edited(QStringLiteral("budget from:John Smth in:General"));
    EXPECT_EQ(damaged.query(), QStringLiteral("budget from:John Smth in:31"));
    // Text typed inside a token breaks it too.
    const SearchText split = text.edited(QStringLiteral("budget from:John X Smith in:General"));
    EXPECT_EQ(split.query(), QStringLiteral("budget from:John X Smith in:31"));
    // A person without an id gives no token.
    SearchSuggestion unsaved = john;
    unsaved.contact = person(0, "John Smith", "");
    unsaved.contact->setModelId(std::nullopt);
    EXPECT_EQ(search_autocomplete::applySuggestion(typed, QStringLiteral("from:jo"), unsaved, true).query(),
              QStringLiteral("budget from:John Smith"));
}

// The signed-in main window with a navigator double, its search field's lists from the fake
// service.
class SearchFieldTest : public FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kRecentSearchesDictsKey));
        UserDefaults::standardUserDefaults().setBool(true, QString::fromLatin1(kShowedCoachMarkTutorialKey));
        QJsonArray people;
        for (const auto& contact : contacts())
            people.append(QJsonObject{
                {"id", *contact->modelId()}, {"full_name", contact->fullName()}, {"email", contact->email()}});
        ASSERT_TRUE(service().addRoute("GET", "/v2/contacts", Response::json(people)));
        ASSERT_TRUE(service().addRoute("GET", "/chat_rooms",
                                       Response::json(QJsonArray{QJsonObject{{"id", 31}, {"name", "General"}},
                                                                 QJsonObject{{"id", 32}, {"name", "Xylophones"}}})));
        main = makeSignedInMainWindow(host, delegate, QStringLiteral("Demo User"));
        main->window()->resize(1024, 680);
    }
    void TearDown() override
    {
        main.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Session::setCurrentSession(nullptr);
        UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kShowedCoachMarkTutorialKey));
        UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kRecentSearchesDictsKey));
        FakeServiceTest::TearDown();
    }

    // The window shown with a navigator, the field focused and its lists loaded.
    void focusField()
    {
        auto made = std::make_unique<NavigatorDouble>(log);
        navigator = made.get();
        main->setNavigator(std::move(made));
        main->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main->window()));
        field = main->searchField();
        ASSERT_TRUE(field->isEnabled());
        main->window()->activateWindow();
        field->setFocus();
        ASSERT_TRUE(waitUntil([this] { return field->hasFocus(); }));
        ASSERT_NE(main->searchAutocompleteController(), nullptr);
        autocomplete = main->searchAutocompleteController();
        ASSERT_TRUE(waitUntil([this] {
            return autocomplete->autocompleteContacts().size() == 6 && autocomplete->autocompleteRooms().size() == 2;
        }));
        log.clear();
    }
    void type(const QString& text) { QTest::keyClicks(field, text); }
    void press(Qt::Key key) { QTest::keyClick(field, key); }
    QString selectedRow() const
    {
        const SearchSuggestion* selected = autocomplete->selectedSuggestion();
        return selected ? typeName(selected->type) + ":" + selected->display : QStringLiteral("none");
    }

    QStringList log;
    RecordingHost host;
    KivoAppDelegate delegate{host};
    std::unique_ptr<MainWindowController> main;
    NavigatorDouble* navigator = nullptr;
    QLineEdit* field = nullptr;
    SearchAutocompleteController* autocomplete = nullptr;
};

TEST_F(SearchFieldTest, TheFieldWaitsForANavigator)
{
    EXPECT_FALSE(main->searchField()->isEnabled());
    main->searchField()->setFocus();
    EXPECT_EQ(main->searchAutocompleteController(), nullptr);
}

TEST_F(SearchFieldTest, ReturnOnAFromRowMakesATokenAndTheNextReturnSearchesByItsId)
{
    ASSERT_NO_FATAL_FAILURE(focusField());
    type(QStringLiteral("budget from:jo"));
    ASSERT_TRUE(autocomplete->isVisible());
    EXPECT_EQ(describe(autocomplete->suggestions()).first(), QStringLiteral("header:FROM"));
    EXPECT_EQ(autocomplete->window()->geometry().top(),
              field->mapToGlobal(QPoint(0, field->height())).y() + SuggestionsWindowController::kGapBelowField);

    // The arrows skip the header; previewing shows the name after what was typed, selected.
    press(Qt::Key_Down);
    EXPECT_EQ(selectedRow(), QStringLiteral("fromContact:from:John Smith"));
    EXPECT_EQ(field->text(), QStringLiteral("budget from:John Smith"));
    EXPECT_EQ(field->selectedText(), QStringLiteral("hn Smith"));

    press(Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("budget from:John Smith"));
    EXPECT_EQ(autocomplete->text().query(), QStringLiteral("budget from:11"));
    EXPECT_TRUE(autocomplete->isVisible());
    EXPECT_EQ(selectedRow(), QStringLiteral("none"));
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();

    press(Qt::Key_Return);
    EXPECT_EQ(log, QStringList{"performSearch \"budget from:11\" \"budget from:John Smith\""});
    const std::optional<SearchText> recorded = autocomplete->recentSearches().textForKey("budget from:John Smith");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->query(), QStringLiteral("budget from:11"));
}

TEST_F(SearchFieldTest, TabMakesTheTokenClosesTheWindowAndKeepsTheRowForTheNextReturn)
{
    ASSERT_NO_FATAL_FAILURE(focusField());
    type(QStringLiteral("from:jo"));
    press(Qt::Key_Down);
    press(Qt::Key_Tab);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_FALSE(autocomplete->isVisible());
    EXPECT_EQ(autocomplete->text().query(), QStringLiteral("from:11"));
    // The row stays selected: Return completes it again, the Return after runs the search.
    press(Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("from:John Smith"));
    EXPECT_TRUE(log.isEmpty());
    press(Qt::Key_Return);
    EXPECT_EQ(log, QStringList{"performSearch \"from:11\" \"from:John Smith\""});

    // Characters typed after the token are not part of it; deleting one closes the window and
    // typing opens it again.
    type(QStringLiteral(" jo"));
    EXPECT_EQ(autocomplete->text().query(), QStringLiteral("from:11 jo"));
    EXPECT_EQ(autocomplete->searchText(), QStringLiteral("jo"));
    EXPECT_TRUE(autocomplete->isVisible());
    press(Qt::Key_Backspace);
    EXPECT_FALSE(autocomplete->isVisible());
    type(QStringLiteral("o"));
    EXPECT_TRUE(autocomplete->isVisible());
}

TEST_F(SearchFieldTest, ContactAndRoomRowsOpenTheirConversationWithoutSearching)
{
    ASSERT_NO_FATAL_FAILURE(focusField());
    type(QStringLiteral("joan"));
    // FROM header, its row, CONTACTS header, its row: the second non-header row is the contact.
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    ASSERT_EQ(selectedRow(), QStringLiteral("contact:Joan Doe"));
    press(Qt::Key_Return);
    EXPECT_EQ(log, QStringList{"showConversationForProfiles 2"});

    log.clear();
    field->clear();
    type(QStringLiteral("xy"));
    // The up arrow with nothing selected takes the last row: the room to open.
    press(Qt::Key_Up);
    ASSERT_EQ(selectedRow(), QStringLiteral("room:Xylophones"));
    press(Qt::Key_Tab);
    EXPECT_EQ(log, QStringList{"showConversation 32"});
    // At the top the up arrow stays on the first row that is not a header.
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    EXPECT_EQ(selectedRow(), QStringLiteral("inRoom:in:Xylophones"));
}

TEST_F(SearchFieldTest, ARecentSearchComesBackWithItsTokens)
{
    ASSERT_NO_FATAL_FAILURE(focusField());
    type(QStringLiteral("from:jo"));
    press(Qt::Key_Down);
    press(Qt::Key_Tab);
    press(Qt::Key_Return);
    press(Qt::Key_Return);
    field->clear();
    type(QStringLiteral("fr"));
    ASSERT_EQ(describe(autocomplete->suggestions()).mid(0, 2),
              (QStringList{"header:RECENT SEARCHES", "recent:from:John Smith"}));
    press(Qt::Key_Down);
    press(Qt::Key_Tab);
    EXPECT_EQ(autocomplete->text().query(), QStringLiteral("from:11"));
}

} // namespace search_autocomplete_test
} // namespace kivo::test
