#include "app/Meeting/Panes/MeetingChatViewController.h"

#include "app/Chat/ChatEntryController.h"
#include "app/Chat/ChatTable.h"
#include "app/Chat/DownloadManager.h"
#include "app/Chat/MainWindowChatViewHost.h"
#include "app/Chat/TextConversationViewController.h"
#include "app/MainWindow/ConversationNavigator.h"
#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/Shell/NotificationManager.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/Localization.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QPointer>
#include <QSplitter>
#include <QVBoxLayout>

namespace kivo {

// What the room holds of the pane: its pushes, while the pane exists.
class MeetingChatViewController::Receiver : public DravoModelDelegate {
public:
    explicit Receiver(MeetingChatViewController* pane) : m_pane(pane) { }
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type) override
    {
        if (MeetingChatViewController* pane = m_pane.data())
            pane->didLoadPushObject(model, object, type);
    }

private:
    QPointer<MeetingChatViewController> m_pane;
};

namespace {

bool sameRoom(const std::shared_ptr<DravoModel>& one, const std::shared_ptr<DravoModel>& other)
{
    return one && other && (one == other || one->isSameModel(other.get()));
}

} // namespace

MeetingChatViewController::MeetingChatViewController(const std::shared_ptr<ChatRoom>& chatRoom,
                                                     std::shared_ptr<ChatViewHost> host)
    : m_chatRoom(chatRoom), m_host(host ? std::move(host) : std::make_shared<MainWindowChatViewHost>()),
      m_receiver(std::make_shared<Receiver>(this))
{
    if (!m_chatRoom)
        return;
    m_textConversationViewController = TextConversationViewController::withMeetingChatRoom(m_chatRoom, m_host);
    m_chatRoom->addDelegate(m_receiver);
    KLOG_INFO("subscribing to %s in %s", qPrintable(m_chatRoom->channel()), metaObject()->className());
    m_chatRoom->subscribe();
}

MeetingChatViewController::~MeetingChatViewController()
{
    if (m_chatRoom) {
        m_chatRoom->removeDelegate(m_receiver);
        KLOG_INFO("unsubscribing from %s in %s", qPrintable(m_chatRoom->channel()), metaObject()->className());
        m_chatRoom->unsubscribe();
    }
    if (m_textConversationViewController) {
        m_textConversationViewController->cleanUpDelegatesAndUnregisterNotification();
        m_textConversationViewController.reset();
    }
    if (const MeetingWindowController* window = meetingWindowController())
        DownloadManager::sharedManager().closeDownloadWindowWithWindowControllerKey(
            QString::fromLatin1(window->metaObject()->className()));
}

void MeetingChatViewController::initializeUIElements()
{
    setViewTitle(applicationString("Chat"));
    showCloseButton(false);
    TextConversationViewController* chat = m_textConversationViewController.get();
    if (!chat)
        return;
    chat->awakeFromNib();
    // The message list over the entry, without the chat view's header.
    auto* split = chat->findChild<QSplitter*>(QStringLiteral("messageTextViewHorizontalSplitView"));
    auto* entry = chat->findChild<QWidget*>(QStringLiteral("messagesScrollView"));
    if (!split)
        return;
    QWidget* content = contentView();
    auto* layout = qobject_cast<QVBoxLayout*>(content->layout());
    if (!layout) {
        delete content->layout();
        layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    split->setParent(content);
    split->setGeometry(content->rect());
    layout->addWidget(split);
    split->show();
    setAutomationIdentifier(split, QStringLiteral("splitGroup_meetingChatWindow"));
    if (ChatTable* table = chat->table()) {
        if (table->parentWidget())
            setAutomationIdentifier(table->parentWidget(), QStringLiteral("scrollArea_messageWall_meetingChatWindow"));
        setAutomationIdentifier(table, QStringLiteral("table_messageWall_meetingChatWindow"));
    }
    if (entry)
        setAutomationIdentifier(entry, QStringLiteral("scrollArea_messageTextField_meetingChatWindow"));
}

qint64 MeetingChatViewController::unreadMessageCount() const
{
    return m_chatRoom ? qint64(m_chatRoom->localUnreadMessagesCount()) : 0;
}

void MeetingChatViewController::reloadDataAndScrollToBottom()
{
    if (m_textConversationViewController)
        m_textConversationViewController->reloadDataAndScrollToBottom();
}

void MeetingChatViewController::updateMessageTextViewHorizontalSplitViewDividerPosition()
{
    if (m_textConversationViewController && m_textConversationViewController->entryController())
        m_textConversationViewController->entryController()->updateMessageTextViewHorizontalSplitViewDividerPosition();
}

bool MeetingChatViewController::isRoomSeen() const
{
    const QWidget* active = QApplication::activeWindow();
    if (!active)
        return false;
    const MeetingWindowController* meetingWindow = meetingWindowController();
    if (active == window() && meetingWindow && !meetingWindow->isRightPanelCollapsed())
        return true;
    if (!m_host->isMainWindow(active))
        return false;
    ConversationNavigator* navigator = m_host->navigator();
    return navigator && sameRoom(navigator->activeConversation(), m_chatRoom);
}

void MeetingChatViewController::didLoadPushObject(const std::shared_ptr<DravoModel>& model,
                                                  const std::shared_ptr<DravoModel>& object, const QString& type)
{
    const auto message = std::dynamic_pointer_cast<ChatRoomMessage>(object);
    if (!message || !sameRoom(model, m_chatRoom))
        return;
    if (isRoomSeen() || type != QLatin1String("create") || message->isOutgoing())
        return;
    m_chatRoom->setLocalUnreadMessagesCount(m_chatRoom->localUnreadMessagesCount() + 1);
    if (MeetingWindowController* meetingWindow = meetingWindowController())
        meetingWindow->updateMeetingChatUnreadCount();
    if (UserDefaults::standardUserDefaults().boolForKey(QLatin1String(kDoNotNotifyForAllCallEvents)))
        return;
    if (NotificationManager* notifications = NotificationManager::sharedInstance())
        notifications->presentMeetingChatRoomMessageNotification(message, m_chatRoom);
}

bool MeetingChatViewController::validateMenuItem(const QString& action) const
{
    return m_textConversationViewController && m_textConversationViewController->validateMenuItem(action);
}

void MeetingChatViewController::zoomIn()
{
    if (m_textConversationViewController)
        m_textConversationViewController->zoomIn();
}

void MeetingChatViewController::zoomOut()
{
    if (m_textConversationViewController)
        m_textConversationViewController->zoomOut();
}

void MeetingChatViewController::actualSize()
{
    if (m_textConversationViewController)
        m_textConversationViewController->actualSize();
}

} // namespace kivo
