/*
 * Drives window sheets, the registry of attached windows built on them, and the alerts that show
 * themselves as sheets, all on real widgets. A sheet is begun on a window with a handler, and
 * whatever ends the sheet passes a return code to that handler; the tests record the codes and
 * check them along with visibility and attachment. Each window shows one sheet at a time while
 * later ones queue, so a test that reuses a window has to end its sheet first. The registry and
 * the user defaults are shared by the whole process, so tests leave them as the next one needs
 * them.
 */
#include "app/UIKit/AttachWindowManager.h"
#include "app/UIKit/AttachedWindowsManager.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoAlertPresenter.h"
#include "app/UIKit/ShowAlert.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Utilities/Alert.h"
#include "platform/UserDefaults.h"

#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace sheets_test {

using namespace kivo;

// A shown window of known geometry with one button, for sheets to go on. The button is a child of
// the window, which deletes it, so the raw pointer is good for as long as the Parent lives.
struct Parent {
    explicit Parent(QPoint at = QPoint(100, 100))
    {
        window.setGeometry(QRect(at, QSize(500, 400)));
        button = new QPushButton("Behind", &window);
        // Covers x 10 to 109 and y 350 to 379 of the window, so the clicks at (60, 365) in the
        // tests land in its middle.
        button->setGeometry(10, 350, 100, 30);
        window.show();
        // EXPECT and not ASSERT: GoogleTest's fatal assertions return from the function and can't
        // be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
    QPushButton* button = nullptr;
};

// The widget has no parent and isn't shown; the test owns it. Tests declare it after their window,
// so it is destroyed first.
std::unique_ptr<QWidget> makeSheet(QSize size = QSize(200, 100))
{
    auto sheet = std::make_unique<QWidget>();
    sheet->resize(size);
    return sheet;
}

// Waits for the slide to end. A sheet's position changes while it slides, so final positions are
// compared only after this returns true.
bool settled(QWidget* sheet)
{
    return test::waitUntil([&] { return !WindowSheets::isSliding(sheet); });
}

// Follows one sheet through its whole life: begun, slid into place, blocking input, moving with
// its window, ended, and ended a second time without effect.
TEST(WindowSheetsTest, SheetSlidesUnderTheTitleAreaAndBlocksOnlyItsWindow)
{
    Parent parent;
    Parent other(QPoint(700, 100));
    auto sheet = makeSheet();
    std::vector<int> codes;
    // Given a button rather than a window, the sheet goes on the top-level window that holds it,
    // as the next checks show.
    WindowSheets::beginSheet(sheet.get(), parent.button, [&](int code) { codes.push_back(code); });

    EXPECT_EQ(WindowSheets::attachedSheet(&parent.window), sheet.get());
    EXPECT_EQ(WindowSheets::sheetParent(sheet.get()), &parent.window);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_LT(sheet->y(), 100) << "it starts inside the title area";
    ASSERT_TRUE(settled(sheet.get()));
    // Centred across the window and level with the top of its content: x is 100 + (500 - 200) / 2
    // = 250, y is 100.
    EXPECT_EQ(sheet->pos(), QPoint(100 + (500 - 200) / 2, 100));
    // Once in place, no mask cuts off any part of the sheet.
    EXPECT_TRUE(sheet->mask().isEmpty());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);

    // Its window takes no input; another window does.
    QSignalSpy blocked(parent.button, &QPushButton::clicked);
    QSignalSpy free(other.button, &QPushButton::clicked);
    // The clicks go to the native window handles so that they pass through Qt's check for modal
    // windows. Events sent straight to the buttons would skip it and the test would prove nothing.
    QTest::mouseClick(parent.window.windowHandle(), Qt::LeftButton, {}, QPoint(60, 365));
    QTest::mouseClick(other.window.windowHandle(), Qt::LeftButton, {}, QPoint(60, 365));
    EXPECT_EQ(blocked.count(), 0);
    EXPECT_EQ(free.count(), 1);

    // It follows its window (whose content, not frame, it sits under).
    parent.window.move(150, 120);
    // The window system may not put the window exactly where asked, so the sheet is compared with
    // the geometry the window really got. The first condition keeps the wait from passing before
    // the move has happened; 150 is again (500 - 200) / 2.
    EXPECT_TRUE(test::waitUntil([&] {
        const QRect content = parent.window.geometry();
        return content.topLeft() != QPoint(100, 100) && sheet->pos() == content.topLeft() + QPoint(150, 0);
    }));

    // The handler runs inside this call, so the code can be checked straight away.
    WindowSheets::endSheet(sheet.get(), 1);
    EXPECT_EQ(codes, std::vector<int>{1});
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(WindowSheets::attachedSheet(&parent.window), nullptr);
    // Modality and the frameless flag are undone, which leaves the widget an ordinary window that
    // can be shown or begun as a sheet again.
    EXPECT_EQ(sheet->windowModality(), Qt::NonModal);
    EXPECT_FALSE(sheet->windowFlags().testFlag(Qt::FramelessWindowHint));
    QTest::mouseClick(parent.window.windowHandle(), Qt::LeftButton, {}, QPoint(60, 365));
    EXPECT_EQ(blocked.count(), 1);

    WindowSheets::endSheet(sheet.get(), 1); // no longer a sheet: nothing
    EXPECT_EQ(codes.size(), 1u);
}

// A main window's menu bar and toolbars belong to its title area: its sheet sits under them.
TEST(WindowSheetsTest, OnAMainWindowTheSheetSitsUnderTheMenuBarAndToolbars)
{
    // Both bars are filled and the window is shown before measuring, because the central widget
    // gets its final place only when the main window's layout has run.
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("Room"));
    window.addToolBar(QStringLiteral("Tools"))->addAction(QStringLiteral("Home"));
    auto* content = new QWidget;
    window.setCentralWidget(content);
    window.setGeometry(100, 100, 500, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto sheet = makeSheet();
    // The position can be asked for without beginning the sheet. It needs only the sheet's width:
    // here (500 - 200) / 2 = 150 from the window's left edge.
    const QPoint position = WindowSheets::sheetPosition(sheet.get(), &window);
    const int contentTop = content->mapToGlobal(QPoint(0, 0)).y();
    EXPECT_GT(contentTop, window.geometry().y() + window.menuBar()->height()) << "under the menu bar and toolbar";
    EXPECT_EQ(position, QPoint(window.geometry().x() + (500 - sheet->width()) / 2, contentTop));
}

// Three sheets on one window: the first shows, the others queue. Each handler records its own
// number with the code, so the list shows both who ended and in what order.
TEST(WindowSheetsTest, OneSheetPerWindowTheOthersWaitInOrder)
{
    Parent parent;
    auto first = makeSheet(), second = makeSheet(), third = makeSheet();
    std::vector<std::pair<int, int>> ended;
    WindowSheets::beginSheet(first.get(), &parent.window, [&](int code) { ended.emplace_back(1, code); });
    WindowSheets::beginSheet(second.get(), &parent.window, [&](int code) { ended.emplace_back(2, code); });
    WindowSheets::beginSheet(third.get(), &parent.window, [&](int code) { ended.emplace_back(3, code); });
    // Beginning a sheet that is already up changes nothing: it isn't queued again and its handler
    // stays the first one, so no entry with 9 appears at the end.
    WindowSheets::beginSheet(first.get(), &parent.window, [&](int code) { ended.emplace_back(9, code); });

    EXPECT_EQ(WindowSheets::attachedSheet(&parent.window), first.get());
    EXPECT_FALSE(second->isVisible());
    // A waiting sheet already counts as a sheet although it isn't visible yet.
    EXPECT_TRUE(WindowSheets::isSheet(second.get()));

    // Ending the sheet on show brings up the next one within the same call, without a turn of the
    // event loop.
    WindowSheets::endSheet(first.get(), 0);
    EXPECT_EQ(WindowSheets::attachedSheet(&parent.window), second.get());
    EXPECT_TRUE(second->isVisible());
    // A waiting sheet can be ended without ever showing.
    WindowSheets::endSheet(third.get(), 2);
    EXPECT_FALSE(third->isVisible());
    // Without a code the sheet ends with ModalResponseStop.
    WindowSheets::endSheet(second.get());
    EXPECT_EQ(WindowSheets::attachedSheet(&parent.window), nullptr);
    // The order is that of ending, not of beginning: the third was ended while it still waited
    // behind the second.
    EXPECT_EQ(ended, (std::vector<std::pair<int, int>>{{1, 0}, {3, 2}, {2, ModalResponseStop}}));
}

// A sheet can go away without endSheet. Hiding it counts as cancelling and runs its handler;
// destroying it runs nothing. Either way the next in the queue takes its place.
TEST(WindowSheetsTest, HiddenOrDestroyedSheets)
{
    Parent parent;
    auto hidden = makeSheet();
    auto destroyed = makeSheet();
    auto waiting = makeSheet();
    std::vector<int> codes;
    bool destroyedRan = false;
    WindowSheets::beginSheet(hidden.get(), &parent.window, [&](int code) { codes.push_back(code); });
    WindowSheets::beginSheet(destroyed.get(), &parent.window, [&](int) { destroyedRan = true; });
    WindowSheets::beginSheet(waiting.get(), &parent.window, [&](int code) { codes.push_back(code); });

    hidden->hide(); // closed by other means: cancelled
    // The handler of a hidden sheet need not have run when hide() returns, so this waits for the
    // code before reading codes[0].
    ASSERT_TRUE(test::waitUntil([&] { return codes.size() == 1; }));
    EXPECT_EQ(codes[0], ModalResponseCancel);
    EXPECT_EQ(WindowSheets::attachedSheet(&parent.window), destroyed.get());

    destroyed.reset(); // dropped without its handler; the next comes up
    EXPECT_FALSE(destroyedRan);
    EXPECT_EQ(WindowSheets::attachedSheet(&parent.window), waiting.get());
    WindowSheets::endSheet(waiting.get(), 1);
    EXPECT_EQ(codes, (std::vector<int>{ModalResponseCancel, 1}));
}

// With no window to block, the sheet is shown on its own and blocks the whole application instead.
// It still ends through endSheet and its handler.
TEST(WindowSheetsTest, WithoutWindowTheSheetStandsAlone)
{
    auto sheet = makeSheet();
    // A value that no call here passes, so the check for 1 proves that the handler ran.
    int code = -5;
    WindowSheets::beginSheet(sheet.get(), nullptr, [&](int returnCode) { code = returnCode; });
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(WindowSheets::sheetParent(sheet.get()), nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::ApplicationModal);
    WindowSheets::endSheet(sheet.get(), 1);
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(sheet->isVisible());
}

// Counts how often each of the three blocks runs. The blocks hold a pointer to this object, so it
// has to outlive any attachment that could still call them.
struct Blocks {
    int cancel = 0, ok = 0, other = 0;
    AttachWindowManager::ButtonClickedBlock cancelBlock()
    {
        return [this](void* context) {
            EXPECT_EQ(context, nullptr);
            ++cancel;
        };
    }
    AttachWindowManager::ButtonClickedBlock okBlock()
    {
        return [this](void*) { ++ok; };
    }
    AttachWindowManager::ButtonClickedBlock otherBlock()
    {
        return [this](void*) { ++other; };
    }
};

// What attaching and ending through the registry do, and how the registry differs from the sheets
// under it: an entry lasts until the registry itself ends the sheet, even if the sheet has already
// gone.
TEST(AttachedWindowsManagerTest, RegistrySemantics)
{
    // One instance serves the process. The exact comparisons with a single sheet below hold only
    // if earlier tests left it empty.
    AttachedWindowsManager& registry = AttachedWindowsManager::sharedInstance();
    Parent parent;
    auto sheet = makeSheet();
    Blocks blocks, replacement;
    AttachWindowManager::attachWindow(sheet.get(), &parent.window, blocks.cancelBlock(), blocks.okBlock());
    // A second attach neither begins another sheet nor replaces the blocks.
    AttachWindowManager::attachWindow(sheet.get(), &parent.window, replacement.cancelBlock(), replacement.okBlock());
    EXPECT_EQ(registry.attachedWindows(), std::vector<QWidget*>{sheet.get()});
    EXPECT_EQ(registry.attachedWindowDelegates().size(), 1u);
    EXPECT_EQ(registry.attachedWindowDelegates()[0]->beAttachedWindow(), sheet.get());

    auto stranger = makeSheet();
    AttachWindowManager::endSheet(stranger.get(), 1); // never attached: nothing

    // Ends the sheet, runs the block for code 1 and drops the entry, so the same widget can be
    // attached again below.
    AttachWindowManager::endSheet(sheet.get(), 1);
    EXPECT_EQ(blocks.ok, 1);
    EXPECT_EQ(blocks.cancel, 0);
    EXPECT_EQ(replacement.ok + replacement.cancel, 0);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(registry.attachedWindows().empty());

    // Code 2 without a third block runs nothing and still ends the sheet.
    Blocks two;
    AttachWindowManager::attachWindow(sheet.get(), &parent.window, two.cancelBlock(), two.okBlock());
    AttachWindowManager::endSheet(sheet.get(), 2);
    EXPECT_EQ(two.cancel + two.ok + two.other, 0);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(WindowSheets::attachedSheet(&parent.window), nullptr);

    // Ended by other means, a sheet stays registered and a new attach is ignored until the
    // registry ends it.
    Blocks third;
    AttachWindowManager::attachWindow(sheet.get(), &parent.window, third.cancelBlock(), third.okBlock(),
                                      third.otherBlock());
    // This goes past the registry: the block for code 2 runs, but the entry stays.
    WindowSheets::endSheet(sheet.get(), 2);
    EXPECT_EQ(third.other, 1);
    EXPECT_EQ(registry.attachedWindows(), std::vector<QWidget*>{sheet.get()});
    // The leftover entry makes this attach a no-op, so the sheet stays hidden.
    AttachWindowManager::attachWindow(sheet.get(), &parent.window, third.cancelBlock());
    EXPECT_FALSE(sheet->isVisible());
    // Only the entry is left to remove here; after this the widget is free to be attached again.
    AttachWindowManager::endSheet(sheet.get(), 0);
    EXPECT_EQ(third.cancel, 0); // its sheet had already ended
    EXPECT_TRUE(registry.attachedWindows().empty());
}

// Closing all ends the sheets on different windows in one call, running each cancel block once and
// no ok block, and leaves the registry empty.
TEST(AttachedWindowsManagerTest, CloseAllSheetsCancelsEverySheet)
{
    AttachedWindowsManager& registry = AttachedWindowsManager::sharedInstance();
    // The windows stand side by side, x 100 to 599 and from 700 on, and each has a sheet of its
    // own, so neither sheet has to queue.
    Parent left, right(QPoint(700, 100));
    auto a = makeSheet(), b = makeSheet();
    Blocks first, second;
    AttachWindowManager::attachWindow(a.get(), &left.window, first.cancelBlock(), first.okBlock());
    AttachWindowManager::attachWindow(b.get(), &right.window, second.cancelBlock(), second.okBlock());
    EXPECT_EQ(registry.attachedWindows().size(), 2u);

    registry.closeAllSheets();
    EXPECT_EQ(first.cancel, 1);
    EXPECT_EQ(second.cancel, 1);
    EXPECT_EQ(first.ok + second.ok, 0);
    EXPECT_TRUE(registry.attachedWindows().empty());
    EXPECT_FALSE(a->isVisible());
    EXPECT_FALSE(b->isVisible());
}

// Runs one alert per case on the same window. A button's code follows from the order in which it
// was added, and a key answers with the code of the button it belongs to.
TEST(KivoAlertTest, ButtonsAndKeysEndTheAlertWithTheirCodes)
{
    Parent parent;
    struct Case {
        const char* name;
        int press; // button index, or -1 for Return, -2 for Escape
        int expected;
    };
    // Return belongs to the first button whatever its title, while Escape finds its button by the
    // title Cancel, which here is the second.
    const Case cases[] = {
        {"first button", 0, AlertFirstButtonReturn},
        {"second button", 1, AlertSecondButtonReturn},
        {"third button", 2, AlertThirdButtonReturn},
        {"Return: the first button", -1, AlertFirstButtonReturn},
        {"Escape: the button titled Cancel", -2, AlertSecondButtonReturn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KivoAlert alert;
        alert.setMessageText("Delete Chat Room - Design");
        alert.setInformativeText("Are you sure?");
        alert.addButtonWithTitle("Delete");
        alert.addButtonWithTitle("Cancel");
        alert.addButtonWithTitle("Archive");
        int code = 0;
        alert.beginSheetModalForWindow(&parent.window, [&](int returnCode) { code = returnCode; });
        ASSERT_TRUE(alert.isVisible());
        // Indexes from 0 up click a button; the negative values stand for keys sent to the alert
        // itself.
        if (c.press >= 0)
            alert.buttons().at(c.press)->click();
        else
            QTest::keyClick(&alert, c.press == -1 ? Qt::Key_Return : Qt::Key_Escape);
        // A click or key ends the sheet and runs the handler before returning, so no waiting is
        // needed.
        EXPECT_EQ(code, c.expected);
        EXPECT_FALSE(alert.isVisible());
    }
}

// Buttons run from right to left in the order they were added. Without a button titled Cancel
// there is nothing for Escape to answer, so the alert stays up.
TEST(KivoAlertTest, FirstButtonStandsRightAndEscapeWithoutCancelDoesNothing)
{
    Parent parent;
    KivoAlert alert;
    alert.setMessageText("Are you sure you want to sign out of Kivo?");
    QPushButton* signOut = alert.addButtonWithTitle("Sign Out");
    QPushButton* later = alert.addButtonWithTitle("Later");
    int code = 0;
    alert.beginSheetModalForWindow(&parent.window, [&](int returnCode) { code = returnCode; });
    ASSERT_TRUE(settled(&alert));
    EXPECT_GT(signOut->x(), later->x());
    QTest::keyClick(&alert, Qt::Key_Escape);
    // The dialog's own way of cancelling is held back as well, so the alert can't vanish without
    // one of its buttons being chosen.
    alert.reject();
    EXPECT_TRUE(alert.isVisible());
    EXPECT_EQ(code, 0);

    // Keys can be moved: Return now answers the second button.
    KivoAlert::setKeyEquivalent(signOut, QString());
    KivoAlert::setKeyEquivalent(later, "\r");
    QTest::keyClick(&alert, Qt::Key_Return);
    EXPECT_EQ(code, AlertSecondButtonReturn);
}

// An Alert from the queue is only data; the presenter builds a KivoAlert from it and carries over
// style, titles and keys.
TEST(KivoAlertTest, TheQueuesAlertBringsItsStyleAndTheKeysItGivesItsButtons)
{
    Parent parent;
    KivoAlertPresenter presenter;
    struct Case {
        const char* name;
        // No value means the key is never set and the presenter chooses; an empty string sets the
        // button to have no key. The cases depend on that difference.
        std::optional<QString> firstKey, secondKey;
        int returnCode; // what Return answers; 0: nothing
    };
    // In the third case only the second button is given a key, and that is enough to take Return
    // from the first. In the last, the first has lost it and no other button takes it over.
    const Case cases[] = {
        {"the presenter's rule", std::nullopt, std::nullopt, AlertFirstButtonReturn},
        {"Return moved to the second", QString(), QStringLiteral("\r"), AlertSecondButtonReturn},
        {"Return given to the second only", std::nullopt, QStringLiteral("\r"), AlertSecondButtonReturn},
        {"no Return at all", QString(), std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto alert = std::make_shared<Alert>("Error in Audio Subsystem", "Restart it.",
                                             QStringList{"Cancel", "Restart Audio System"});
        alert->setAlertStyle(AlertStyle::Informational);
        if (c.firstKey)
            alert->setKeyEquivalent(0, *c.firstKey);
        if (c.secondKey)
            alert->setKeyEquivalent(1, *c.secondKey);
        int code = 0;
        presenter.beginSheetModalForWindow(alert, &parent.window, [&code](int returnCode) { code = returnCode; });
        // The widget is reached through the Alert, whose window is the one the presenter made for
        // it.
        auto* shown = qobject_cast<KivoAlert*>(alert->window());
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(settled(shown));
        EXPECT_EQ(shown->alertStyle(), KivoAlert::Style::Informational);
        QTest::keyClick(shown, Qt::Key_Return);
        EXPECT_EQ(code, c.returnCode);
        // Return answered nothing, so the alert is still up. It has to be ended by hand, or the
        // next case's alert would wait behind it on the same window.
        if (c.returnCode == 0) {
            EXPECT_TRUE(shown->isVisible());
            presenter.endSheet(shown, ModalResponseStop);
        }
    }
}

// Identifiers set on the Alert arrive as object names on the shown dialog and its buttons, and an
// image set on the dialog replaces the style's icon.
TEST(KivoAlertTest, TheQueuesAlertBringsItsButtonIdentifiersAndIcon)
{
    Parent parent;
    KivoAlertPresenter presenter;
    // The setting belongs to the whole process, so it is switched off again as soon as the names
    // have been checked.
    UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("KivoSettingEnableAutomation"));
    auto alert = std::make_shared<Alert>("End Meeting", "Sure?", QStringList{"End", "Cancel"});
    alert->setButtonIdentifier(1, QStringLiteral("button_cancel"));
    alert->setButtonIdentifier(5, QStringLiteral("button_none")); // past the last button: ignored
    alert->setIdentifier(QStringLiteral("endAlert_meetingWindow"));
    presenter.beginSheetModalForWindow(alert, &parent.window, nullptr);
    auto* shown = qobject_cast<KivoAlert*>(alert->window());
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(settled(shown));
    // A button that was given no identifier keeps an empty object name.
    EXPECT_EQ(shown->buttons().at(0)->objectName(), QString());
    EXPECT_EQ(shown->buttons().at(1)->objectName(), "button_cancel");
    EXPECT_EQ(shown->objectName(), "endAlert_meetingWindow");
    EXPECT_EQ(alert->buttonIdentifier(5), QString());
    UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("KivoSettingEnableAutomation"));

    // An image of its own stands in place of the style's icon, at the icon's size.
    QPixmap red(64, 64);
    red.fill(Qt::red);
    // Takes the first label that holds a pixmap as the icon, and gives a null image if there is
    // none. It searches afresh each time, so it can be called before and after the change.
    const auto iconPixels = [shown] {
        for (QLabel* label : shown->findChildren<QLabel*>())
            if (!label->pixmap().isNull())
                return label->pixmap().toImage();
        return QImage();
    };
    const QImage styled = iconPixels();
    shown->setIconImage(red);
    const QImage own = iconPixels();
    EXPECT_NE(own, styled);
    // The 64 by 64 image is scaled down to 48 by 48. The colour is read at the centre, away from
    // edges that scaling could blend.
    EXPECT_EQ(own.size(), QSize(48, 48));
    EXPECT_EQ(own.pixelColor(24, 24), QColor(Qt::red));
    presenter.endSheet(shown, ModalResponseStop);
}

// The classic form gives the buttons the codes 1, 0 and -1 instead of the first, second and third
// button returns. The caller owns the alert it gets back.
TEST(KivoAlertTest, ClassicAlertAnswersOneZeroAndMinusOne)
{
    for (auto [index, expected] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{2, -1}}) {
        std::unique_ptr<KivoAlert> alert(
            KivoAlert::alertWithMessageText("Unable to Send Message", "Retry Send", "Later", "Cancel", "%@ text"));
        ASSERT_EQ(alert->buttons().size(), 3);
        // The text is shown as it stands; the %@ isn't treated as a format.
        EXPECT_EQ(alert->informativeText(), "%@ text");
        // runModal blocks in its own event loop, so the click is queued beforehand and fires once
        // that loop runs. The index is copied under its own name because C++17 lambdas can't
        // capture a structured binding directly.
        QTimer::singleShot(0, alert.get(), [&, index = index] { alert->buttons().at(index)->click(); });
        EXPECT_EQ(alert->runModal(), expected);
    }
    // Null titles add no buttons, but an alert needs one to be closed with, so it gets a single
    // OK.
    std::unique_ptr<KivoAlert> plain(KivoAlert::alertWithMessageText("Saved", QString(), QString(), QString(), ""));
    ASSERT_EQ(plain->buttons().size(), 1);
    EXPECT_EQ(plain->buttons()[0]->text(), "OK");
}

// The helper finds the window by itself: the application's main window if there is one, otherwise
// the alert stands alone.
TEST(ShowAlertTest, AlertsGoOnTheActiveWindowOrStandAlone)
{
    {
        // Kept in an inner scope so that this window is gone before the second half, which needs
        // there to be no main window.
        Parent parent;
        parent.window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&parent.window));
        EXPECT_EQ(WindowSheets::applicationMainWindow(), &parent.window);
        // The alert deletes itself once dismissed, so it is held by a QPointer, which turns null
        // at that moment.
        QPointer<KivoAlert> alert = ShowAlert::showAlertWithMessage("Please enter a valid email address.");
        ASSERT_TRUE(alert);
        EXPECT_EQ(WindowSheets::attachedSheet(&parent.window), alert.data());
        EXPECT_EQ(alert->alertStyle(), KivoAlert::Style::Warning);
        ASSERT_EQ(alert->buttons().size(), 1);
        EXPECT_EQ(alert->buttons()[0]->text(), "OK");
        // The active window is now the sheet; the main window is still the one under it.
        EXPECT_EQ(WindowSheets::applicationMainWindow(), &parent.window);
        alert->buttons()[0]->click();
        // The deletion is only posted by the click. Sending the deferred deletes by hand carries
        // it out without running an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alert.isNull()) << "a dismissed alert deletes itself";
    }
    // With no active window no main window is found, which is what makes the next alert stand
    // alone.
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(WindowSheets::applicationMainWindow(), nullptr);
    QPointer<KivoAlert> alone = ShowAlert::showAlertWithMessage("Invalid Email Address", "", "%d not a format");
    ASSERT_TRUE(alone);
    EXPECT_TRUE(alone->isVisible());
    EXPECT_EQ(WindowSheets::sheetParent(alone), nullptr);
    EXPECT_EQ(alone->informativeText(), "%d not a format");
    alone->buttons()[0]->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alone.isNull());
}

} // namespace sheets_test
