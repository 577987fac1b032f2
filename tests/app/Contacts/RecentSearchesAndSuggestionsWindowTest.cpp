// Recent searches: the newest 50 kept and stored, a 51st evicting the oldest, a repeated search
// refreshed in place, a stored list of 60 loading its newest 50, damaged or foreign entries
// skipped, and both keys gone at sign-out. The suggestions window: its size under the field, the
// arrow keys skipping headers without wrapping, hovering and clicking rows, and closing on an
// outside press (swallowed in the field's window) or when the field's window is deactivated.

#include "app/Contacts/RecentSearchesController.h"
#include "app/Contacts/SuggestionsWindowController.h"
#include "app/UIKit/HighlightingView.h"
#include "common/Services/KivoLoginManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/core/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace kivo::test {
namespace recent_searches_and_suggestions_window_test {
namespace recent_searches_test {

// Covers two parts of the search field. The first group runs the recent searches controller over a
// defaults file in a temporary folder, with a clock that moves on at each reading, so which search
// is oldest does not depend on when the test runs; it also writes stored dictionaries by hand and
// checks the encoding alone. The second group shows a window with a text field, hangs the
// suggestions window under it, moves through its rows by calls and mouse events, and notes the
// selected row at each selection signal.
const QString kDicts = QString::fromLatin1(kRecentSearchesDictsKey);
const QString kLegacy = QString::fromLatin1(kRecentSearchesLegacyKey);

class RecentSearchesTest : public ::testing::Test {
protected:
    QString defaultsPath() const { return QString::fromStdString(folder.path()) + "/defaults.conf"; }
    // Dates a minute apart, in the order asked for.
    std::function<QDateTime()> clock()
    {
        // Counts in the fixture, so a second clock goes on where the first stopped: readings give
        // 9:00, 9:01, 9:02 and so on. The closure holds this and must not outlive the fixture.
        return [this] { return base.addSecs(60 * ticks++); };
    }
    SearchText token(quint32 id)
    {
        SearchText text = SearchText::plain(QStringLiteral("from:Person %1").arg(id));
        // The token spans the whole text, so the query has the id in place of the name:
        // "from:Person 1" becomes "from:1".
        text.makeToken(0, text.length(), SearchTokenKind::Contact, id);
        return text;
    }

    fakes::TemporaryFolder folder;
    QDateTime base = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    int ticks = 0;
};

TEST_F(RecentSearchesTest, KeepsTheNewestFiftyStoredWithTheirTokens)
{
    UserDefaults defaults(defaultsPath());
    {
        // Lives in an inner block, so it is gone before the second controller loads, and that one
        // can show nothing but what was stored.
        RecentSearchesController searches(defaults, clock());
        for (int i = 1; i <= 50; ++i)
            searches.addSearch(token(i), QStringLiteral("search %1").arg(i));
        // Again: same count, newer date, so "search 2" is the oldest now.
        searches.addSearch(token(1), QStringLiteral("search 1"));
        EXPECT_EQ(searches.searches().size(), 50);
        EXPECT_EQ(searches.oldestKey(), QStringLiteral("search 2"));
        // A search without text is accepted like the others. It is the 51st, so it pushes out
        // "search 2"; without the repeat above, "search 1" would have gone.
        searches.addSearch(SearchText::plain(QString()), QString());
        EXPECT_EQ(searches.searches().size(), 50);
        EXPECT_FALSE(searches.textForKey(QStringLiteral("search 2")));
        EXPECT_TRUE(searches.textForKey(QString()));
        EXPECT_EQ(searches.displayStringsNewestFirst().mid(0, 2), (QStringList{QString(), "search 1"}));
    }
    RecentSearchesController reloaded(defaults, clock());
    EXPECT_EQ(reloaded.searches().size(), 50);
    const std::optional<SearchText> first = reloaded.textForKey(QStringLiteral("search 1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->query(), QStringLiteral("from:1"));
    EXPECT_EQ(reloaded.displayStringsNewestFirst().first(), QString());
}

TEST_F(RecentSearchesTest, LoadsTheNewestFiftyOfSixtySkippingWhatItCannotRead)
{
    UserDefaults defaults(defaultsPath());
    QVariantMap stored;
    // Dates are a second apart, so "search 60" is the newest of these and "search 11" the fiftieth
    // newest.
    for (int i = 1; i <= 60; ++i)
        stored.insert(QStringLiteral("search %1").arg(i),
                      QVariantMap{{"data", RecentSearchesController::encode(token(i))}, {"date", base.addSecs(i)}});
    // Newer than all of them, but unreadable.
    const QDateTime newest = base.addDays(1);
    // The length is given because the zero byte would otherwise end the string after one byte.
    stored.insert(QStringLiteral("damaged"), QVariantMap{{"data", QByteArray("\x01\x00garbage", 9)}, {"date", newest}});
    QByteArray otherVersion = RecentSearchesController::encode(token(1));
    // Only the first byte differs from readable data, so a refusal must come from that byte.
    otherVersion[0] = char(9);
    stored.insert(QStringLiteral("other version"), QVariantMap{{"data", otherVersion}, {"date", newest}});
    stored.insert(QStringLiteral("no date"), QVariantMap{{"data", RecentSearchesController::encode(token(1))}});
    stored.insert(QString(RecentSearchesController::kMaximumDisplayLength + 1, u'x'),
                  QVariantMap{{"data", RecentSearchesController::encode(token(1))}, {"date", newest}});
    stored.insert(QStringLiteral("not a dictionary"), QStringLiteral("text"));
    defaults.setDictionary(stored, kDicts);

    // Must exist before the controller, which loads and logs in its constructor.
    LogCapture logs;
    RecentSearchesController searches(defaults, clock());
    EXPECT_EQ(searches.searches().size(), 50);
    EXPECT_TRUE(searches.textForKey(QStringLiteral("search 60")));
    // Falls out as soon as one of the odd entries dated a day later takes a place. That covers the
    // over-long key too, which the loop below does not name.
    EXPECT_TRUE(searches.textForKey(QStringLiteral("search 11")));
    EXPECT_FALSE(searches.textForKey(QStringLiteral("search 10")));
    for (const char* skipped : {"damaged", "other version", "no date", "not a dictionary"})
        EXPECT_FALSE(searches.textForKey(QString::fromLatin1(skipped))) << skipped;
    EXPECT_EQ(logs.count(log::Level::Error, "4 stored recent searches could not be read"), 1);
}

TEST_F(RecentSearchesTest, SignOutRemovesBothKeysAndEmptiesTheList)
{
    UserDefaults defaults(defaultsPath());
    defaults.setString(QStringLiteral("old form"), kLegacy);
    RecentSearchesController searches(defaults, clock());
    searches.addSearch(token(5), QStringLiteral("from:Person 5"));
    // Adding a search stores it at once. Without this check the removal below could pass with
    // nothing ever stored.
    ASSERT_TRUE(defaults.hasObjectForKey(kDicts));
    NotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(KivoLoginManagerLogoutSuccessfulNotification));
    EXPECT_TRUE(searches.searches().isEmpty());
    EXPECT_FALSE(defaults.hasObjectForKey(kDicts));
    EXPECT_FALSE(defaults.hasObjectForKey(kLegacy));
    EXPECT_TRUE(RecentSearchesController(defaults).searches().isEmpty());
}

TEST(RecentSearchesEncodingTest, RefusesTruncatedOrOversizedData)
{
    SearchText text = SearchText::plain(QStringLiteral("budget from:Ann"));
    // Start and length: "budget " is seven characters and "from:Ann" the next eight.
    text.makeToken(7, 8, SearchTokenKind::Contact, 7);
    text.setCompleted(true);
    const QByteArray data = RecentSearchesController::encode(text);
    const std::optional<SearchText> decoded = RecentSearchesController::decode(data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->runs(), text.runs());
    EXPECT_TRUE(decoded->isCompleted());
    for (int cut = 0; cut < data.size(); ++cut)
        EXPECT_FALSE(RecentSearchesController::decode(data.left(cut))) << cut;
    // Data must be used up exactly, so a single byte left over is refused as well.
    EXPECT_FALSE(RecentSearchesController::decode(data + QByteArray(1, '\0')));
    const SearchText tooLong = SearchText::plain(QString(RecentSearchesController::kMaximumDisplayLength + 1, u'a'));
    EXPECT_FALSE(RecentSearchesController::decode(RecentSearchesController::encode(tooLong)));
}

} // namespace recent_searches_test

namespace suggestions_window_test {

using Type = SearchSuggestion::Type;

// Takes the place of the Tab handling, which a click on a row also goes through, so clicks can be
// counted without anything else happening.
class RecordingSuggestions : public SuggestionsWindowController {
public:
    void handleTabPressed() override { ++tabs; }
    int tabs = 0;
};

// A window with the field and a button, and a second window.
class SuggestionsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        field = new QLineEdit(content);
        button = new QPushButton(QStringLiteral("Elsewhere"), content);
        layout->addWidget(field);
        layout->addWidget(button);
        // The window takes ownership of content, and the field and button go with it; the plain
        // pointers stay valid as long as the window.
        window.setCentralWidget(content);
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        field->setFocus();
        ASSERT_TRUE(waitUntil([this] { return field->hasFocus(); }));
        // The tests address rows by their position here: headers are 0 and 2, Ann is 1, Design 3
        // and Docs 4.
        suggestions.setSuggestions({
            {Type::Header, "FROM", "FROM", "", nullptr, nullptr},
            {Type::FromContact, "Ann", "from:Ann", "ann@a.org", nullptr, nullptr},
            {Type::Header, "ROOMS", "ROOMS", "", nullptr, nullptr},
            {Type::Room, "Design", "Design", "", nullptr, nullptr},
            {Type::Room, "Docs", "Docs", "", nullptr, nullptr},
        });
        connect();
        suggestions.beginForTextField(field);
    }
    void connect()
    {
        // Reads the row when the signal comes, so the list holds the selection after each change,
        // -1 meaning none.
        QObject::connect(&suggestions, &SuggestionsWindowController::selectionChangedByUser,
                         [this] { reported << suggestions.selectedRow(); });
    }

    QMainWindow window;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;
    // Declared after window and so destroyed before it, while the field it hangs under still
    // exists.
    RecordingSuggestions suggestions;
    QList<int> reported;
};

TEST_F(SuggestionsWindowTest, HangsUnderTheFieldAsHighAsItsRowsAndRelaysOutInPlace)
{
    ASSERT_TRUE(suggestions.isVisible());
    QWidget* popup = suggestions.window();
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(popup->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(popup->pos(), field->mapToGlobal(QPoint(0, field->height() + 2)));
    EXPECT_EQ(popup->width(), field->width());
    const int rows = 2 * SuggestionsWindowController::rowHeight(Type::Header)
        + SuggestionsWindowController::rowHeight(Type::FromContact)
        + 2 * SuggestionsWindowController::rowHeight(Type::Room);
    EXPECT_EQ(popup->height(), rows + 2 * 6);
    EXPECT_TRUE(field->hasFocus());

    const QPoint top = popup->pos();
    // The popup is open, so the new rows take effect without another beginForTextField: five rows
    // shrink to two and the top stays put.
    suggestions.setSuggestions({{Type::Header, "ROOMS", "ROOMS", "", nullptr, nullptr},
                                {Type::Room, "Design", "Design", "", nullptr, nullptr}});
    EXPECT_EQ(popup->pos(), top);
    EXPECT_EQ(popup->height(),
              SuggestionsWindowController::rowHeight(Type::Header) + SuggestionsWindowController::rowHeight(Type::Room)
                  + 12);
}

TEST_F(SuggestionsWindowTest, ArrowsSkipHeadersAndStopAtTheEnds)
{
    struct Step {
        bool down;
        int selected;
    };
    // Down from nothing: the first row that is not a header; up from nothing: the last row.
    const QList<Step> steps{{true, 1}, {true, 3}, {true, 4}, {true, 4}, {false, 3}, {false, 1}, {false, 1}};
    for (const Step& step : steps) {
        step.down ? suggestions.moveDown() : suggestions.moveUp();
        EXPECT_EQ(suggestions.selectedRow(), step.selected);
        EXPECT_TRUE(suggestions.rowViews()[step.selected]->isHighlighted());
    }
    // Clears without a signal: no -1 appears in the list checked below.
    suggestions.clearSelectedSuggestion();
    suggestions.moveUp();
    EXPECT_EQ(suggestions.selectedRow(), 4);
    // Seven steps give five reports, as the second down at row 4 and the second up at row 1 change
    // nothing; the 4 at the end comes from the up after clearing.
    EXPECT_EQ(reported, (QList<int>{1, 3, 4, 3, 1, 4}));
}

TEST_F(SuggestionsWindowTest, HoverReportsEveryRowAndAClickOnAHeaderDoesNothing)
{
    HighlightingView* header = suggestions.rowViews()[0];
    HighlightingView* room = suggestions.rowViews()[3];
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(header, &enter);
    // Hovering selects a header, which the arrows pass over.
    EXPECT_EQ(suggestions.selectedRow(), 0);
    EXPECT_TRUE(header->isHighlighted());
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_EQ(suggestions.tabs, 0);
    QCoreApplication::sendEvent(room, &enter);
    EXPECT_FALSE(header->isHighlighted());
    QTest::mouseClick(room, Qt::LeftButton);
    EXPECT_EQ(suggestions.tabs, 1);
    EXPECT_TRUE(suggestions.isVisible());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(room, &leave);
    // Unlike clearSelectedSuggestion, leaving a row is reported, which gives the -1 below.
    EXPECT_EQ(suggestions.selectedRow(), -1);
    EXPECT_EQ(reported, (QList<int>{0, 3, -1}));
}

TEST_F(SuggestionsWindowTest, PressesOutsideTheFieldCloseTheWindow)
{
    // In the field: stays.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, field->mapTo(&window, field->rect().center()));
    EXPECT_TRUE(suggestions.isVisible());
    // Elsewhere in the field's window while the field is edited: closes, and the press is
    // swallowed.
    int clicks = 0;
    QObject::connect(button, &QPushButton::pressed, [&clicks] { ++clicks; });
    const QPoint onButton = button->mapTo(&window, button->rect().center());
    // Sent to the native window instead of the button, so it takes the usual route through the
    // application, where it can be stopped before the button sees it.
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, onButton);
    EXPECT_FALSE(suggestions.isVisible());
    EXPECT_EQ(clicks, 0);
    // Completes the press, so that no button counts as held when the next part begins.
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, onButton);

    // In another window: closes, and the press goes through.
    suggestions.beginForTextField(field);
    ASSERT_TRUE(suggestions.isVisible());
    // Has no parent, so it is a window of its own. The counter is still 0, so the 1 below comes
    // from this press.
    QPushButton other(QStringLiteral("Other window"));
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QObject::connect(&other, &QPushButton::pressed, [&clicks] { ++clicks; });
    QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, other.rect().center());
    EXPECT_FALSE(suggestions.isVisible());
    EXPECT_EQ(clicks, 1);
}

TEST_F(SuggestionsWindowTest, TheFieldsWindowLosingActivationClosesIt)
{
    QEvent deactivate(QEvent::WindowDeactivate);
    // Sent by hand, so the test does not need the window system to move the activation.
    QCoreApplication::sendEvent(&window, &deactivate);
    EXPECT_FALSE(suggestions.isVisible());
    // Hidden, it keeps its rows and selection until the next layout.
    EXPECT_EQ(suggestions.rowViews().size(), 5);
}

} // namespace suggestions_window_test
} // namespace recent_searches_and_suggestions_window_test
} // namespace kivo::test
