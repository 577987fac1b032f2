/*
 * Lets a test drive the main window's conversation side and read back what the window asked for.
 * The window is given a NavigatorDouble and, through ChatViewFactoryDouble, ChatViewDoubles; their
 * commands append lines to the caller's log, while queries return what the test has put in public
 * fields or handed over at construction. The doubles keep the log by reference, so it must outlive
 * them. makeSignedInMainWindow sets up the profile and session first, then builds the window and
 * makes it known to the controller class and the host.
 */
#pragma once

// Doubles of the navigator and of the chat views (with their factory) for the main window's tests:
// each writes what it is asked into one shared log, in order, naming conversations by their
// modelId, and answers from its fields. Each owns its view and deletes it when it goes. And the
// signed-in user's main window as the program makes it, the host double knowing it.

#include "app/MainWindow/ChatView.h"
#include "app/MainWindow/ConversationNavigator.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/KivoMenuBar.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Conversations/AbstractTextConversation.h"
#include "common/Models/People/Profile.h"
#include "common/Models/People/ProfileSettings.h"
#include "platform/ManualClock.h"
#include "tests/app/Shell/RecordingHost.h"

#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace kivo::test {

// Null gives "none" and a conversation without an id gives "new", so two unsaved conversations
// look the same in the log.
inline QString conversationName(const std::shared_ptr<AbstractTextConversation>& conversation)
{
    if (!conversation)
        return QStringLiteral("none");
    return conversation->modelId() ? QString::number(*conversation->modelId()) : QStringLiteral("new");
}

// Commands are recorded and change nothing here: a test that needs another active conversation or
// other tabs after a command must set the fields itself.
class NavigatorDouble : public ConversationNavigator {
public:
    explicit NavigatorDouble(QStringList& log) : m_log(log), m_view(new QWidget) { }
    // The view may already have been destroyed by a parent widget. The QPointer is null then and
    // the delete does nothing; otherwise the view is freed here.
    ~NavigatorDouble() override { delete m_view.data(); }

    QWidget* view() override { return m_view; }
    // The parameter hides the field of the same name, hence the this->. Clearing the delegate is
    // logged as well as setting it.
    void setDelegate(ConversationNavigatorDelegate* delegate) override
    {
        this->delegate = delegate;
        m_log << (delegate ? "navigator delegate set" : "navigator delegate cleared");
    }
    // Answers by action name alone and ignores the tag. The list starts empty, so items are
    // refused until a test adds their names.
    bool validateMenuItem(const QString& action, int) override { return enabledActions.contains(action); }
    bool activeConversationIsOpenRoomOrCurrentUserIsAdmin() override { return openRoomOrAdmin; }
    std::shared_ptr<AbstractTextConversation> activeConversation() override { return active; }
    bool isConversationInFavorites(const std::shared_ptr<AbstractTextConversation>& conversation) override
    {
        // Compares shared pointers, so the very same object must be in the list; another object
        // with an equal modelId is not found. The same holds for tabs.
        return favorites.contains(conversation);
    }
    bool activeConversationTabsContain(const std::shared_ptr<AbstractTextConversation>& conversation) override
    {
        return tabs.contains(conversation);
    }
    // Logs the active conversation but leaves it active.
    void closeActiveConversation() override { m_log << "closeActiveConversation " + conversationName(active); }
    void showConversation(const std::shared_ptr<AbstractTextConversation>& conversation) override
    {
        m_log << "showConversation " + conversationName(conversation);
    }
    void showConversationForProfiles(const QList<std::shared_ptr<Profile>>& profiles) override
    {
        // Just the number of profiles is kept, for example "showConversationForProfiles 2".
        m_log << QStringLiteral("showConversationForProfiles %1").arg(profiles.size());
    }
    void createNewConversation() override { m_log << "createNewConversation"; }
    void activateNextTab() override { m_log << "activateNextTab"; }
    void activatePreviousTab() override { m_log << "activatePreviousTab"; }
    void deselectAnyTab() override { m_log << "deselectAnyTab"; }
    void deselectCallTab() override { m_log << "deselectCallTab"; }
    void reloadTable() override { m_log << "reloadTable"; }
    void performSearch(const QString& query, const QString& displayString) override
    {
        // The quotes make an empty string visible in the log. Both values go into one arg call, so
        // a percent sign followed by a digit inside the query is not taken for a place marker.
        m_log << QStringLiteral("performSearch \"%1\" \"%2\"").arg(query, displayString);
    }

    // Not owned; it is the last pointer the window passed in, null before that and after clearing.
    ConversationNavigatorDelegate* delegate = nullptr;
    QStringList enabledActions;
    bool openRoomOrAdmin = false;
    std::shared_ptr<AbstractTextConversation> active;
    QList<std::shared_ptr<AbstractTextConversation>> favorites;
    QList<std::shared_ptr<AbstractTextConversation>> tabs;

private:
    QStringList& m_log;
    QPointer<QWidget> m_view;
};

// Uses real text widgets, so focus, typing and undo can be tried on them, while the chat
// operations are merely logged with the conversation's name.
class ChatViewDouble : public ChatView {
public:
    ChatViewDouble(QStringList& log, std::shared_ptr<AbstractTextConversation> conversation)
        : m_log(log), m_conversation(std::move(conversation)), m_view(new QWidget)
    {
        auto* layout = new QVBoxLayout(m_view);
        m_toTextView = new QLineEdit(m_view);
        // Its first text is put in with insertPlainText because that is an undoable edit;
        // setPlainText would clear the undo history.
        m_messageTextView = new QTextEdit(m_view);
        layout->addWidget(m_toTextView);
        layout->addWidget(m_messageTextView);
        // Something typed already, which the user could undo.
        m_messageTextView->insertPlainText(QStringLiteral("typed before"));
    }
    // Deleting the view also destroys both text fields, which are its children. The QPointers
    // cover the case where the view went first with its own parent.
    ~ChatViewDouble() override { delete m_view.data(); }

    QWidget* view() override { return m_view; }
    std::shared_ptr<AbstractTextConversation> conversation() override { return m_conversation; }
    QWidget* messageTextView() override { return m_messageTextView; }
    QWidget* toTextView() override { return m_toTextView; }
    // The same widget as messageTextView(), typed so that tests can reach its document and cursor
    // without a cast.
    QTextEdit* messageTextEdit() const { return m_messageTextView; }

    void saveEditingMessage() override { m_log << "saveEditingMessage " + name(); }
    void cleanUpDelegatesAndUnregisterNotification() override { m_log << "cleanUp " + name(); }
    void removeRoomRoster() override { m_log << "removeRoomRoster " + name(); }
    void reloadDataAndScrollToBottom() override { m_log << "reloadDataAndScrollToBottom " + name(); }
    void updateHeader() override { m_log << "updateHeader " + name(); }
    void inviteToChatRoom() override { m_log << "inviteToChatRoom " + name(); }
    void removeContactsController() override { m_log << "removeContactsController " + name(); }

private:
    QString name() const { return conversationName(m_conversation); }

    QStringList& m_log;
    std::shared_ptr<AbstractTextConversation> m_conversation;
    QPointer<QWidget> m_view;
    QPointer<QLineEdit> m_toTextView;
    QPointer<QTextEdit> m_messageTextView;
};

class ChatViewFactoryDouble : public ChatViewFactory {
public:
    explicit ChatViewFactoryDouble(QStringList& log) : m_log(log) { }

    // The caller owns the view that is returned; the factory keeps just a plain pointer to it in
    // last.
    std::unique_ptr<ChatView> makeChatView(Kind kind,
                                           const std::shared_ptr<AbstractTextConversation>& conversation) override
    {
        // Indexed by the value of kind, so the strings must stay in the order of the enumerators,
        // and a new enumerator needs an entry here.
        static const char* const kinds[] = {"text conversation", "chat room", "search results", "new conversation"};
        m_log << QStringLiteral("make %1 %2").arg(kinds[int(kind)], conversationName(conversation));
        auto made = std::make_unique<ChatViewDouble>(m_log, conversation);
        last = made.get();
        return made;
    }

    // Replaced by each new view and not reset when a view is destroyed, so use it only while the
    // window still holds that view.
    ChatViewDouble* last = nullptr;

private:
    QStringList& m_log;
};

// A main window for a signed-in user named `fullName` (or for `user`, when given), on a test clock,
// with the application's menu bar of `delegate`; it becomes the current main window and `host`
// answers with it.
inline std::unique_ptr<MainWindowController> makeSignedInMainWindow(RecordingHost& host, KivoAppDelegate& delegate,
                                                                    const QString& fullName = {},
                                                                    std::shared_ptr<Profile> user = nullptr)
{
    // A given user is changed, not copied: it gets new profile settings, and a new name unless
    // fullName is empty.
    auto profile = user ? std::move(user) : std::make_shared<Profile>();
    if (!fullName.isEmpty())
        profile->setFullName(fullName);
    // Getting-started tips off: the onboarding prompts stay out of these windows.
    auto settings = std::make_shared<ProfileSettings>();
    settings->setDisableGettingStartedTips(true);
    profile->setProfileSettings(settings);
    // The session is in place before the window is constructed, so code that runs during
    // construction already finds the signed-in profile.
    Session::setCurrentSession(profile);
    host.session = true;
    // Time on a ManualClock moves only when a test moves it. The menu bar callback holds delegate
    // by reference, so delegate has to stay alive while the window may use it.
    auto main = std::make_unique<MainWindowController>(
        std::make_shared<ManualClock>(), [&delegate](QMainWindow& window) { installMenuBar(window, delegate); });
    // The caller owns the window; the static current pointer and the host receive plain pointers
    // to it, which must not be used once the caller has let it go.
    MainWindowController::setCurrentMainWindowController(main.get());
    host.controller = main.get();
    host.window = main->window();
    return main;
}

} // namespace kivo::test
