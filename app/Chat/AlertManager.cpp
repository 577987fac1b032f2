/*
 * Queues messages that could not be sent and takes the user through them one alert at a time.
 * Adding a message opens an alert for the head of the queue unless one is showing. The answer
 * comes back through alertDidEnd and is acted on, then the head is removed and the next alert
 * begins. The queue and the alert pointer are shared by these steps, which rely on the alert on
 * screen being about the first message.
 */
#include "app/Chat/AlertManager.h"

#include "app/MainWindow/ChatView.h"
#include "app/MainWindow/ConversationNavigator.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Categories/CommonStrings.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Conversations/AbstractTextConversation.h"
#include "common/Utilities/Alert.h"
#include "platform/DispatchQueue.h"

#include <QTextBoundaryFinder>

namespace kivo {

namespace {

constexpr qsizetype kLongestFailedMessageName = 50;
constexpr qsizetype kShortenedFailedMessageName = 49;

// The text's first `count` characters as the user sees them (a pair of UTF-16 units or a letter
// with its accents stays whole); null when the text has no more than `count` of them.
QString firstUserCharacters(const QString& text, qsizetype count)
{
    // The cut is noted at boundary number count but used only once a further boundary proves that
    // more text follows. With count 3, "abcd" gives "abc" at its fourth boundary, while "abc" runs
    // out first and gives null.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype cut = 0;
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            cut = finder.position();
        if (seen > count)
            return text.left(cut);
    }
    return {};
}

// The main window's chat view and navigator; no meeting window is reached yet.
AlertManager::Routes mainWindowRetryRoutes()
{
    AlertManager::Routes routes;
    // Each route looks the main window up when called instead of keeping a pointer, and copes with
    // there being none.
    routes.mainChatView = []() -> MessageResender* {
        MainWindowController* main = MainWindowController::currentMainWindowController();
        return main ? dynamic_cast<MessageResender*>(main->chatView()) : nullptr;
    };
    routes.showConversation = [](const std::shared_ptr<AbstractTextConversation>& conversation) {
        MainWindowController* main = MainWindowController::currentMainWindowController();
        if (main && main->navigator())
            main->navigator()->showConversation(conversation);
    };
    return routes;
}

} // namespace

AlertManager& AlertManager::sharedInstance()
{
    // Setting the routes inside the initialiser has them ready for the first caller and keeps
    // later calls from overwriting routes set since.
    static AlertManager& instance = []() -> AlertManager& {
        static AlertManager shared;
        shared.setRoutes(mainWindowRetryRoutes());
        return shared;
    }();
    return instance;
}

bool AlertManager::isSameConversation(const std::shared_ptr<AbstractTextConversation>& a,
                                      const std::shared_ptr<AbstractTextConversation>& b)
{
    // Two nulls do not match, so a message without a conversation is not sent to a view without
    // one.
    return a && b && (a == b || a->isSameModel(b.get()));
}

AlertManager::AlertManager() = default;

AlertManager::~AlertManager()
{
    if (m_alert)
        m_alert->deleteLater();
}

std::optional<QString> AlertManager::alertNameForMessage(const AbstractTextMessage& message)
{
    QString text = message.content();
    if (text.isEmpty() && message.attachment())
        text = applicationString("Attachment");
    if (text.isNull())
        return std::nullopt;
    // Both limits are tested: a text of 50 characters passes the first but not the second and is
    // shown whole, one of 51 passes both and is cut.
    const QString shortened = firstUserCharacters(text, kShortenedFailedMessageName);
    if (!shortened.isNull() && !firstUserCharacters(text, kLongestFailedMessageName).isNull())
        return applicationString("%@...").replace(QStringLiteral("%@"), shortened);
    return text;
}

void AlertManager::addSendFailedMessageToQueue(const MessagePtr& message)
{
    if (!Session::currentSession() || !message)
        return;
    m_sendFailedArray.append(message);
    showMessageSendFailedAlert();
}

void AlertManager::showMessageSendFailedAlert()
{
    if (m_alert)
        return;
    const MessagePtr message = m_sendFailedArray.value(0);
    const std::optional<QString> name = message ? alertNameForMessage(*message) : std::nullopt;
    // A message that cannot be named is dropped as if declined, which moves on to the next one; an
    // empty queue also ends here.
    if (!name) {
        retrySendMessageAlertDidEndReturnCode(AlertOtherReturn);
        return;
    }
    KivoAlert* alert = KivoAlert::alertWithMessageText(
        applicationString("Unable to Send Message"), applicationString("Retry Send"), QString(),
        applicationString("Cancel"),
        applicationString("Message could not be sent \"%@\"").replace(QStringLiteral("%@"), *name));
    alert->setAlertStyle(KivoAlert::Style::Critical);
    m_alert = alert;
    alert->beginSheetModalForWindow(nullptr, [this, alert](int returnCode) { alertDidEnd(alert, returnCode); });
}

void AlertManager::alertDidEnd(KivoAlert* alert, int returnCode)
{
    alert->deleteLater();
    // reset() clears m_alert before closing the sheet, so an answer from that alert stops here and
    // cannot drop a message queued since.
    if (alert != m_alert)
        return;
    m_alert = nullptr;
    retrySendMessageAlertDidEndReturnCode(returnCode);
}

void AlertManager::retrySendMessageAlertDidEndReturnCode(int returnCode)
{
    if (!Session::currentSession()) {
        reset();
        return;
    }
    const MessagePtr message = m_sendFailedArray.value(0);
    if (returnCode == AlertDefaultReturn && message) {
        const std::shared_ptr<AbstractTextConversation> conversation = message->conversation();
        MessageResender* meeting = m_routes.meetingChatView ? m_routes.meetingChatView() : nullptr;
        MessageResender* main = m_routes.mainChatView ? m_routes.mainChatView() : nullptr;
        if (message->sendFailedFromClass() == QLatin1String(kMeetingWindowControllerClassName) && meeting
            && AlertManager::isSameConversation(meeting->conversation(), conversation)) {
            meeting->retrySendMessage(message);
        } else if (main && AlertManager::isSameConversation(main->conversation(), conversation)) {
            main->retrySendMessage(message);
        } else if (m_routes.showConversation) {
            m_routes.showConversation(conversation);
            // The navigator builds the conversation's chat view; it resends on the next turn.
            const auto mainChatView = m_routes.mainChatView;
            // The task holds its own copies of the route and the message, because the message
            // leaves the queue below before the task runs.
            DispatchQueue::main()->async([mainChatView, message] {
                if (MessageResender* view = mainChatView ? mainChatView() : nullptr)
                    view->retrySendMessage(message);
            });
        }
    }
    // The pointer must be null and the head gone before the next offer, or that call would return
    // early or ask about the same message again.
    m_alert = nullptr;
    if (!m_sendFailedArray.isEmpty())
        m_sendFailedArray.removeFirst();
    if (!m_sendFailedArray.isEmpty())
        showMessageSendFailedAlert();
}

void AlertManager::reset()
{
    // Forgotten first, so that closing it acts on nothing.
    KivoAlert* shown = m_alert.data();
    m_alert = nullptr;
    m_sendFailedArray.clear();
    if (shown)
        WindowSheets::endSheet(shown);
}

} // namespace kivo
