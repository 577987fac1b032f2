/*
 * Runs one chat pane for a text conversation, a chat room, a meeting's chat or a list of search
 * results; the type of m_conversation decides which. Each with... function constructs the
 * controller, attaches the record and starts its load, then calls awakeFromNib for the visible
 * part. Answers come back through Callbacks to the did... methods, which rebuild the rows and put
 * the scroll position right. A placeholder from an open tab gives way to its full record once that
 * is loaded. After cleanUpDelegatesAndUnregisterNotification, m_tornDown turns late work away.
 */
#include "app/Chat/TextConversationViewController.h"

#include "app/Chat/AttachmentButton.h"
#include "app/Chat/ChatContactsPopover.h"
#include "app/Chat/ChatEntryController.h"
#include "app/Chat/ChatMessageSender.h"
#include "app/Chat/ChatRecipientsController.h"
#include "app/Chat/ChatTable.h"
#include "app/Chat/ChatViewRows.h"
#include "app/Chat/KivoMessageEntryTextView.h"
#include "app/Chat/MainWindowChatViewHost.h"
#include "app/Contacts/ProfilesPickerViewController.h"
#include "app/Contacts/TextConversationToView.h"
#include "app/MainWindow/ConversationNavigator.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Navigator/EditMemberWindowController.h"
#include "app/Navigator/RoomRosterViewController.h"
#include "app/SignIn/ProfileDecorator.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/AttachWindowManager.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoLaunchpadWindow.h"
#include "app/UIKit/LaunchpadDecorator.h"
#include "app/UIKit/TooltipAndAccessibility.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelArrayAdditions.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomMembership.h"
#include "common/Models/ChatRooms/OpenChatRoom.h"
#include "common/Models/Conversations/Attachment.h"
#include "common/Models/Conversations/OpenTextConversation.h"
#include "common/Models/Conversations/SearchResultsList.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Conversations/TextConversationsManager.h"
#include "common/Models/Conversations/TextMessage.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/JoinableMeeting.h"
#include "common/Models/People/ProfileArrayAdditions.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Models/People/ProfileManagerDelegate.h"
#include "common/Services/ModelErrorAlert.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/Log.h"
#include "ui_TextConversationViewNew.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace kivo {
namespace {

// Posted by didLoadObject and observed from setUpChatRoom, so that two views of one meeting chat
// show the same messages.
constexpr const char* kMeetingChatRoomMessageSentNotification = "MeetingChatRoomMessageSentNotification";
constexpr const char* kMeetingChatRoomFirstPageLoadedNotification = "MeetingChatRoomFirstPageLoadedNotification";
// Used both as the roster's fixed width and as its splitter section's size in keepRosterWidth; the
// two must agree or a gap shows beside the roster.
constexpr int kRoomRosterWidth = 160;

QString viewText(const char* text)
{
    return QCoreApplication::translate("Kivo", text);
}

std::shared_ptr<Device> signedInDevice()
{
    return TextConversationsManager::sharedInstance()->device();
}

// Two separate objects can stand for one record, so the pointers are compared first and the models
// after that. A null on either side answers false: two missing records don't count as the same
// one.
bool sameRecord(const DravoModel* a, const DravoModel* b)
{
    return a && b && (a == b || a->isSameModel(b));
}

// Whether reading the conversation's messages answers a list instead of starting a load: an open
// tab's placeholder has none until its full record replaces it.
bool hasMessageList(const AbstractTextConversation& conversation)
{
    const bool placeholder =
        dynamic_cast<const OpenTextConversation*>(&conversation) || dynamic_cast<const OpenChatRoom*>(&conversation);
    // A ChatRoom answers true even while its first page is on its way, and an OpenChatRoom answers
    // false until its first page is there. Callers ask this before they touch messages().
    return !placeholder || conversation.isFirstPageLoaded();
}

void setX(QWidget* widget, int x)
{
    widget->move(x, widget->y());
}

} // namespace

// Forwards the records' and the profile manager's calls to the controller until detached.
class TextConversationViewController::Callbacks : public DravoModelDelegate,
                                                  public RetrieveMessageDelegate,
                                                  public ProfileManagerDelegate {
public:
    explicit Callbacks(TextConversationViewController* owner) : m_owner(owner) { }
    using ProfileManagerDelegate::didUpdateProfile;
    // Teardown calls this before it touches the records, so a call that a record makes while it is
    // being let go ends here.
    void detach() { m_owner = nullptr; }

    void didLoadObjects(const ModelPtr& model, const ModelList& objects) override
    {
        if (auto* owner = m_owner.data())
            owner->didLoadObjects(model, objects);
    }
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override
    {
        if (auto* owner = m_owner.data())
            owner->didLoadObject(model, object);
    }
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type) override
    {
        if (auto* owner = m_owner.data())
            owner->didLoadPushObject(model, object, type);
    }
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override
    {
        if (auto* owner = m_owner.data())
            owner->didFailWithError(model, error);
    }
    void modelDidConnect(const ModelPtr& model) override
    {
        if (auto* owner = m_owner.data())
            owner->modelDidConnect(model);
    }
    void retrieveMessageDidFailedWithType(int type) override
    {
        if (auto* owner = m_owner.data())
            owner->retrieveMessageDidFailedWithType(type);
    }
    // Presence needs no more than the profile's id, so the two numbers are dropped. The
    // using-declaration above keeps any other overloads of this name visible, which this override
    // would hide otherwise.
    void didUpdateProfile(ProfileManager&, std::optional<qint64> profileId, qint32, qint32) override
    {
        if (auto* owner = m_owner.data())
            owner->presenceDidChange(profileId);
    }

private:
    // Turns null when the controller is destroyed, so a call that arrives later finds no owner
    // even if detach() never ran.
    QPointer<TextConversationViewController> m_owner;
};

// Making and set-up

TextConversationViewController::TextConversationViewController(ConversationPtr conversation,
                                                               std::shared_ptr<ChatViewHost> host,
                                                               std::shared_ptr<Clock> clock)
    : ChatTableViewController(std::move(clock)), m_ui(std::make_unique<Ui::TextConversationViewNew>()),
      m_host(host ? std::move(host) : std::make_shared<MainWindowChatViewHost>()),
      m_callbacks(std::make_shared<Callbacks>(this)), m_conversation(std::move(conversation))
{
    // The base's loading row and table go into the message pane of this layout.
    auto* content = new QWidget(this);
    // Creates the widgets that the rest of the constructor and setUpComposing reach through m_ui,
    // so it has to come before them.
    m_ui->setupUi(content);
    auto* paneLayout = new QVBoxLayout(m_ui->messagesPane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->setSpacing(0);
    // Empties the base's layout into the pane. Adding a widget to the pane's layout gives it a new
    // parent, and deleting the item frees the layout's wrapper but not the widget in it.
    QLayout* base = layout();
    while (QLayoutItem* item = base->takeAt(0)) {
        if (QWidget* widget = item->widget())
            paneLayout->addWidget(widget);
        delete item;
    }
    // Added after the loop: put in earlier, the content would be taken out of the base layout
    // again and laid inside its own pane.
    base->addWidget(content);

    for (QSplitter* splitter : {static_cast<QSplitter*>(m_ui->splitView),
                                static_cast<QSplitter*>(m_ui->messageTextViewHorizontalSplitView)}) {
        splitter->setHandleWidth(1);
        splitter->setChildrenCollapsible(false);
    }
    // Extra space goes to the first section, while the second keeps the size it has.
    m_ui->messageTextViewHorizontalSplitView->setStretchFactor(0, 1);
    m_ui->messageTextViewHorizontalSplitView->setStretchFactor(1, 0);

    connect(m_ui->callButton, &QAbstractButton::clicked, this, &TextConversationViewController::userClickedCallButton);
    connect(m_ui->joinMeetingButton, &QAbstractButton::clicked, this,
            &TextConversationViewController::userClickedJoinMeetingButton);
    connect(m_ui->favoriteConversationButton, &QAbstractButton::clicked, this,
            &TextConversationViewController::userClickedFavoriteConversationButton);
    connect(m_ui->roomSettingsButton, &QAbstractButton::clicked, this,
            &TextConversationViewController::userClickedRoomSettingsButton);
    connect(table()->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &TextConversationViewController::pagingTrigger);
    // Both widgets change size without this controller being told; eventFilter turns their Resize
    // events into new header and entry geometry.
    m_ui->whoAreWeTalkingToBox->installEventFilter(this);
    m_ui->messageTextViewContainerView->installEventFilter(this);
    // A one-to-one conversation keeps this icon; the other kinds put theirs in its place.
    m_ui->profileAvatar->setPixmap(applicationImage(QStringLiteral("person_header_icon")));
    setSearchJumpHandler([this](const QVariantMap& header) { searchJumpTo(header); });
    // Comes last because it connects the widgets made above and reads the type of m_conversation
    // to decide whether there are recipients to edit.
    setUpComposing();
}

// What the recipients, the entry and the sender ask of the chat view.
class TextConversationViewController::ComposeHosts : public ChatEntryController::Host,
                                                     public ChatRecipientsController::Host,
                                                     public ChatMessageSender::Host {
public:
    // A raw pointer is enough here, as the controller owns this object through m_composeHosts.
    explicit ComposeHosts(TextConversationViewController* owner) : m_owner(owner) { }

    // The host interfaces declare this method with different constness, so both forms are
    // overridden; they answer the same record.
    ConversationPtr conversation() const override { return m_owner->m_conversation; }
    ConversationPtr conversation() override { return m_owner->m_conversation; }
    bool isMeetingWindowKey() const override { return m_owner->m_host->isMeetingWindow(QApplication::activeWindow()); }
    void send() override { m_owner->m_sender->userClickedSendButton(); }
    bool canEditProfiles() const override { return m_owner->m_canEditProfiles; }

    // The preview is taken over before the rows are rebuilt, because currentConversation() answers
    // the preview while recipients are being edited. The loading display is ended since no page of
    // the earlier preview is awaited any more.
    void previewConversationDidReset() override
    {
        m_owner->setPreviewConversation(m_owner->m_recipients->previewConversation());
        m_owner->rebuildRows();
        m_owner->stopLoadingFirstPageMessages();
    }
    // An existing conversation matches the chosen people. While recipients are still being edited
    // it stays a preview: its first page is loaded and shown, but m_conversation remains the new
    // one. Otherwise it replaces m_conversation at once and is subscribed to.
    void previewConversationFound(const std::shared_ptr<TextConversation>& found) override
    {
        TextConversationViewController* owner = m_owner;
        owner->m_isLoadingFirstPage = true;
        owner->setPreviewConversation(found);
        found->setDelegate(owner->m_callbacks);
        owner->startLoadingFirstPageMessages();
        if (owner->m_canEditProfiles) {
            owner->m_scrollBottomAfterLoading = true;
            found->loadMessagesFirstPage();
        } else {
            owner->updateConversationWithConversation(found);
            owner->loadAndSubscribeConversation();
        }
    }
    void configureActiveContactCellView() override
    {
        if (ConversationNavigator* navigator = m_owner->m_host->navigator())
            navigator->reloadTable();
    }
    // Turns the preview into the real conversation of this view. The draft is read first, then the
    // properties are copied to the old record while m_conversation still points at it; after the
    // swap the same line would copy the preview onto itself. A null preview leaves everything as
    // it is.
    void recipientsDidCommit(const std::shared_ptr<TextConversation>& preview) override
    {
        TextConversationViewController* owner = m_owner;
        if (!preview)
            return;
        owner->loadDraftMessageForConversation(preview);
        configureActiveContactCellView();
        owner->m_conversation->updateModelPropertiesWithModel(*preview);
        owner->updateConversationWithConversation(preview);
        owner->stopEditingProfiles();
        owner->updateHeader();
        // Loading the draft above took it off the record, so what the entry now holds is saved
        // again under the conversation just adopted.
        owner->saveEditingMessage();
        if (ConversationNavigator* navigator = owner->m_host->navigator()) {
            // Reads m_conversation after the swap, so the navigator is given the committed record
            // and not the new one it replaces.
            if (const auto text = std::dynamic_pointer_cast<TextConversation>(owner->m_conversation))
                navigator->replaceNewConversation(text);
        }
    }
    void updateToTextViewHeight() override { m_owner->updateToTextViewHeight(); }

    void reloadDataAndScrollToBottom() override { m_owner->reloadAndScrollToEnd(); }
    void updateMessagesScrollView() override { m_owner->updateMessagesScrollView(); }

private:
    TextConversationViewController* m_owner;
};

void TextConversationViewController::setUpComposing()
{
    // The order matters: the host and the popover are handed as plain pointers to the controllers
    // made after them, and the sender is given both the entry controller and the recipients.
    m_composeHosts = std::make_unique<ComposeHosts>(this);
    m_contactsPopover = std::make_unique<ChatContactsPopover>();
    m_entryController =
        std::make_unique<ChatEntryController>(m_ui->messageTextView, m_contactsPopover.get(), m_composeHosts.get());
    m_entryController->setSplitter(m_ui->messageTextViewHorizontalSplitView);
    // Rooms and search results have no recipients to edit, so for them m_recipients stays null and
    // the sender is given null below.
    if (isConversationRoom()) {
        m_recipients = std::make_unique<ChatRecipientsController>(m_ui->toTextView, m_ui->messageTextView,
                                                                  m_contactsPopover.get(), m_composeHosts.get());
    }
    m_sender = std::make_unique<ChatMessageSender>(m_entryController.get(), m_ui->attachmentButton, m_recipients.get(),
                                                   m_composeHosts.get());
    ChatEntryController* entry = m_entryController.get();
    ChatMessageSender* sender = m_sender.get();
    connect(m_ui->mentionButton, &QAbstractButton::clicked, entry, &ChatEntryController::userClickedMentionsButton);
    // A plain click picks a file while the button is empty. Once it holds an attachment, its own
    // replace and remove signals, connected below, do the work instead.
    connect(m_ui->attachmentButton, &QAbstractButton::clicked, sender, [sender, this] {
        if (!m_ui->attachmentButton->hasAttachment())
            sender->userClickedAttachButton();
    });
    connect(m_ui->attachmentButton, &AttachmentButton::replaceAttachmentClicked, sender,
            &ChatMessageSender::userClickedAttachButton);
    connect(m_ui->attachmentButton, &AttachmentButton::removeAttachmentClicked, sender,
            &ChatMessageSender::userClickedRemoveAttachmentButton);
    // didFailWithError hands failed messages to these three handlers and not to the sender
    // directly. The first keeps a plain pointer to the sender, which is one reason teardown
    // empties them.
    m_putBack = [sender](const MessagePtr& message) { sender->putBackFailedMessage(message); };
    m_queueFailed = [](const MessagePtr& message) {
        AlertManager::sharedInstance().addSendFailedMessageToQueue(message);
    };
    m_attachmentTooLarge = [](const MessagePtr&) { ChatMessageSender::showAttachmentExceedMaximumSizeErrorAlert(); };
}

void TextConversationViewController::retrySendMessage(const MessagePtr& message)
{
    if (m_sender && !m_tornDown)
        m_sender->retrySendMessage(message);
}

TextConversationViewController::~TextConversationViewController()
{
    // A second run returns at once because of m_tornDown, so the teardown may have been called by
    // hand before the destructor.
    cleanUpDelegatesAndUnregisterNotification();
}

std::unique_ptr<TextConversationViewController> TextConversationViewController::withTextConversation(
    const std::shared_ptr<TextConversation>& conversation, bool canEditProfiles, std::shared_ptr<ChatViewHost> host,
    std::shared_ptr<Clock> clock)
{
    // The set-up has to run before awakeFromNib, which reads m_canEditProfiles to choose between
    // focusing the entry and leaving the focus to the recipients.
    std::unique_ptr<TextConversationViewController> controller(
        new TextConversationViewController(conversation, std::move(host), std::move(clock)));
    controller->setUpTextConversation(canEditProfiles);
    controller->awakeFromNib();
    return controller;
}

std::unique_ptr<TextConversationViewController> TextConversationViewController::withChatRoom(
    const std::shared_ptr<ChatRoom>& room, std::shared_ptr<ChatViewHost> host, std::shared_ptr<Clock> clock)
{
    std::unique_ptr<TextConversationViewController> controller(
        new TextConversationViewController(room, std::move(host), std::move(clock)));
    controller->setUpChatRoom();
    controller->awakeFromNib();
    return controller;
}

std::unique_ptr<TextConversationViewController> TextConversationViewController::withMeetingChatRoom(
    const std::shared_ptr<ChatRoom>& room, std::shared_ptr<ChatViewHost> host, std::shared_ptr<Clock> clock)
{
    std::unique_ptr<TextConversationViewController> controller(
        new TextConversationViewController(room, std::move(host), std::move(clock)));
    // Set before the set-up and awakeFromNib, as updateHeader and updateMessagesScrollView choose
    // their margins by it.
    controller->m_isInMeetingWindow = true;
    controller->setUpChatRoom();
    // Has to follow setUpChatRoom, which sets the Conversation kind and would overwrite this one.
    controller->setCellKind(ChatCellKind::Meeting);
    controller->awakeFromNib();
    return controller;
}

std::unique_ptr<TextConversationViewController> TextConversationViewController::withSearchResultsList(
    const std::shared_ptr<SearchResultsList>& list, std::shared_ptr<ChatViewHost> host, std::shared_ptr<Clock> clock)
{
    std::unique_ptr<TextConversationViewController> controller(
        new TextConversationViewController(list, std::move(host), std::move(clock)));
    controller->setUpSearchResultsList();
    controller->awakeFromNib();
    return controller;
}

namespace {

class TextConversationViewFactory : public ChatViewFactory {
public:
    // The kind picks the factory function and the cast checks that the record fits it. A mismatch,
    // such as ChatRoom with a TextConversation, leaves the switch and answers null.
    // NewConversation differs from TextConversation in one thing: its recipients can be edited.
    std::unique_ptr<ChatView> makeChatView(Kind kind,
                                           const std::shared_ptr<AbstractTextConversation>& conversation) override
    {
        switch (kind) {
        case Kind::SearchResults:
            if (auto list = std::dynamic_pointer_cast<SearchResultsList>(conversation))
                return TextConversationViewController::withSearchResultsList(list);
            break;
        case Kind::ChatRoom:
            if (auto room = std::dynamic_pointer_cast<ChatRoom>(conversation))
                return TextConversationViewController::withChatRoom(room);
            break;
        case Kind::TextConversation:
        case Kind::NewConversation:
            if (auto text = std::dynamic_pointer_cast<TextConversation>(conversation))
                return TextConversationViewController::withTextConversation(text, kind == Kind::NewConversation);
            break;
        }
        return nullptr;
    }
};

} // namespace

void TextConversationViewController::registerChatViewFactory()
{
    MainWindowController::registerChatViewFactory(std::make_shared<TextConversationViewFactory>());
}

// There are three starts. A new conversation with editable recipients loads nothing yet, as its
// people aren't settled. A new one with fixed people looks for an existing conversation between
// them. A known one loads its first page at once, by way of its full record if it is a
// placeholder.
void TextConversationViewController::setUpTextConversation(bool canEditProfiles)
{
    setCellKind(ChatCellKind::Conversation);
    m_canEditProfiles = canEditProfiles;
    // The static cast holds because withTextConversation, the caller of this method, constructs
    // the controller with a TextConversation.
    const auto conversation = std::static_pointer_cast<TextConversation>(m_conversation);
    conversation->setDelegate(m_callbacks);
    conversation->setRetrieveMessageDelegate(m_callbacks);
    conversation->setDevice(signedInDevice());
    if (conversation->isNew()) {
        if (!canEditProfiles) {
            QPointer<TextConversationViewController> self(this);
            TextConversation::findConversationForProfiles(
                conversation->profiles(),
                [self, conversation](const std::shared_ptr<TextConversation>& existing) {
                    // The answer comes later, so it is dropped when the controller is gone or torn
                    // down, when nothing was found, or when the view has moved on to another
                    // conversation.
                    if (!self || self->m_tornDown || !existing || self->m_conversation != conversation)
                        return;
                    // The found properties are copied into the object already shown instead of
                    // swapping the object, so the delegates and the device set above stay in
                    // force.
                    conversation->updateModelPropertiesWithModel(*existing);
                    const auto manager = TextConversationsManager::sharedInstance();
                    if (!manager->conversations().contains(conversation))
                        manager->addConversation(conversation);
                    // The loading display is needed only when there are no messages to show yet;
                    // the first page is asked for in either case.
                    if (!existing->textMessages() || existing->textMessages()->isEmpty())
                        self->startLoadingFirstPageMessages();
                    self->loadAndSubscribeConversation();
                    if (ConversationNavigator* navigator = self->m_host->navigator())
                        navigator->replaceNewConversation(conversation);
                },
                [](const DravoModelError&) {});
        }
    } else {
        // Has to be set before the load, so that the first page to arrive is shown from its end.
        m_scrollBottomAfterLoading = true;
        if (std::dynamic_pointer_cast<OpenTextConversation>(conversation))
            loadOpenTextConversation();
        else
            loadAndSubscribeConversation();
    }
    ProfileManager::sharedInstance()->addDelegate(m_callbacks);
}

void TextConversationViewController::setUpChatRoom()
{
    setCellKind(ChatCellKind::Conversation);
    m_scrollBottomAfterLoading = true;
    ProfileManager::sharedInstance()->addDelegate(m_callbacks);
    if (isMeetingChatRoom()) {
        // The token is kept so that teardown can take the observer away. The handler is passed the
        // controller as an argument and captures nothing.
        m_observers.append(NotificationCenter::defaultCenter().addObserverForName(
            kMeetingChatRoomMessageSentNotification, nullptr, nullptr, this,
            [](const Notification& notification, TextConversationViewController* self) {
                self->handleMeetingChatRoomMessageSent(notification);
            }));
    }
    const auto room = chatRoom();
    room->addDelegate(m_callbacks);
    room->setRetrieveMessageDelegate(m_callbacks);
    // A placeholder from an open tab first fetches its room, and loadOpenChatRoom then asks for
    // the first page of the full record. A full room is asked for its page here.
    if (std::dynamic_pointer_cast<OpenChatRoom>(room)) {
        loadOpenChatRoom();
    } else {
        room->loadMessagesFirstPage();
        m_isLoadingFirstPage = true;
    }
}

void TextConversationViewController::setUpSearchResultsList()
{
    setCellKind(ChatCellKind::SearchResult);
    m_conversation->addDelegate(m_callbacks);
    m_conversation->setRetrieveMessageDelegate(m_callbacks);
    // A list that was loaded earlier isn't requested again; awakeFromNib builds its rows from what
    // it holds.
    if (!m_conversation->isFirstPageLoaded())
        m_conversation->loadMessagesFirstPage();
}

// Fetches the full record behind an open tab and swaps it in. State that lives on the placeholder,
// such as the jump target and the unread counts, is carried over first, since the placeholder is
// let go afterwards.
void TextConversationViewController::loadOpenTextConversation()
{
    const auto placeholder = std::dynamic_pointer_cast<OpenTextConversation>(m_conversation);
    QPointer<TextConversationViewController> self(this);
    TextConversationsManager::sharedInstance()->loadConversationFromTab(
        placeholder,
        [self, placeholder](const std::shared_ptr<TextConversation>& full) {
            // The last test turns away an answer for a placeholder that this view no longer shows,
            // for example one replaced through updateConversationWithConversation in the meantime.
            if (!self || self->m_tornDown || !full || self->m_conversation != placeholder)
                return;
            full->setJumpToId(placeholder->jumpToId());
            full->setJumpToIdFlashed(placeholder->jumpToIdFlashed());
            if (placeholder->textMessages())
                full->setTextMessages(placeholder->textMessages());
            full->setUnreadCounts(placeholder->unreadCounts());
            // The placeholder is cut off before the full record is adopted: its callbacks would
            // otherwise still reach this controller, and its typing timers would run on for a
            // record nobody shows.
            placeholder->setDevice(nullptr);
            placeholder->setDelegate(nullptr);
            placeholder->setRetrieveMessageDelegate(nullptr);
            placeholder->invalidateTypingIndicatorRecvTimers();
            if (ConversationNavigator* navigator = self->m_host->navigator())
                navigator->replaceOpenTextConversationWithTextConversation(full);
            self->adoptTextConversation(full);
            self->loadAndSubscribeConversation();
            self->updateHeader();
            self->loadDraftMessageForConversation(full);
        },
        [placeholder](const DravoModelError&) {
            // A failure is logged and the view stays on the placeholder.
            KLOG_ERROR("error loading TextConversation for opened tab %s", qPrintable(placeholder->description()));
        });
}

void TextConversationViewController::loadOpenChatRoom()
{
    const auto placeholder = std::dynamic_pointer_cast<OpenChatRoom>(m_conversation);
    QPointer<TextConversationViewController> self(this);
    placeholder->loadChatRoom(
        [self, placeholder](const std::shared_ptr<ChatRoom>& full) {
            if (!self || self->m_tornDown || !full || self->m_conversation != placeholder)
                return;
            full->setJumpToId(placeholder->jumpToId());
            full->setJumpToIdFlashed(placeholder->jumpToIdFlashed());
            // Reading messages() of a room placeholder without its first page starts a load
            // instead of giving a list, so it is read only once a list is there.
            if (hasMessageList(*placeholder))
                full->setMessages(placeholder->messages());
            placeholder->setDevice(nullptr);
            // A room has a list of delegates, so just this controller's entry is removed; a text
            // conversation has a single delegate, which is set to null instead.
            placeholder->removeDelegate(self->m_callbacks);
            placeholder->setRetrieveMessageDelegate(nullptr);
            placeholder->unsubscribe();
            if (ConversationNavigator* navigator = self->m_host->navigator())
                navigator->replaceOpenChatRoomWithChatRoom(full);
            self->m_conversation = full;
            full->addDelegate(self->m_callbacks);
            full->setRetrieveMessageDelegate(self->m_callbacks);
            // awakeFromNib built the roster around the placeholder, so it has to be pointed at the
            // full room, or it would go on working with the record just released.
            if (RoomRosterViewController* roster = self->m_roomRoster.data()) {
                // The roster shows the loaded room from now on.
                roster->refreshData(full);
                roster->replaceRoomWithNewRoom(full);
            }
            full->loadMessagesFirstPage();
            self->m_isLoadingFirstPage = true;
            full->setDevice(signedInDevice());
            self->updateHeader();
            self->loadDraftMessageForConversation(full);
        },
        [placeholder](const DravoModelError&) {
            KLOG_ERROR("error loading ChatRoom for opened tab %s", qPrintable(placeholder->description()));
        });
}

// Text conversations answer through this controller's callbacks once they are set here, so this
// comes before any load whose answer the view needs.
void TextConversationViewController::adoptTextConversation(const std::shared_ptr<TextConversation>& conversation)
{
    m_conversation = conversation;
    conversation->setDelegate(m_callbacks);
    conversation->setRetrieveMessageDelegate(m_callbacks);
    conversation->setDevice(signedInDevice());
}

// Lets go of the shown text conversation and adopts the given one. Letting go comes first, so that
// when both are the same object it still ends up attached. Rooms and lists fail the cast and keep
// their delegates.
void TextConversationViewController::updateConversationWithConversation(
    const std::shared_ptr<TextConversation>& conversation)
{
    if (const auto old = std::dynamic_pointer_cast<TextConversation>(m_conversation)) {
        old->setDevice(nullptr);
        old->setDelegate(nullptr);
        old->setRetrieveMessageDelegate(nullptr);
        old->invalidateTypingIndicatorRecvTimers();
    }
    if (ConversationNavigator* navigator = m_host->navigator())
        navigator->replaceOpenTextConversationWithTextConversation(conversation);
    adoptTextConversation(conversation);
}

void TextConversationViewController::awakeFromNib()
{
    // The fonts are refreshed on each call, whereas everything after the test below is done once.
    fontMetricsChanged();
    if (m_didAwakeFromNib)
        return;
    // A result list isn't a place to write or call from, so the entry and the call button are left
    // out.
    if (isSearchResults()) {
        m_ui->entryArea->hide();
        m_ui->callButton->hide();
    }
    m_ui->messageTextView->document()->setDocumentMargin(4);
    m_ui->toTextView->document()->setDocumentMargin(1);
    m_ui->toTextView->setAcceptDrops(false);
    // The recipients wrap onto a second line; the box grows with them (updateToTextViewHeight).
    m_ui->toTextView->setLineWrapMode(QTextEdit::WidgetWidth);
    m_ui->toTextView->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Kept in a member because loadDraftMessageForConversation applies it again after replacing
    // the entry's whole text.
    m_typingAttributes = QTextCharFormat();
    m_typingAttributes.setFont(KivoFonts::systemFont(fontMetrics().separatorFontSize));
    m_ui->toTextView->setCurrentCharFormat(m_typingAttributes);
    m_ui->messageTextView->setCurrentCharFormat(m_typingAttributes);

    if (isChatRoom() && !isMeetingChatRoom() && !m_roomRoster) {
        buildRoomRoster();
        // A room the user has just made opens with its invitation. The mark is cleared afterwards,
        // so that opening the room again doesn't invite a second time.
        const auto created = m_host->createdNewRoom();
        if (created && sameRecord(created.get(), m_conversation.get())) {
            inviteToChatRoom();
            m_host->clearCreatedNewRoom();
        }
    }
    // The rows come first, since scrolling to the end needs them; the header comes after the
    // draft, so its layout pass sees the attachment button as the draft left it.
    rebuildRows();
    scrollToBottom();
    loadDraftMessageForConversation(m_conversation);
    updateHeader();
    if (!m_canEditProfiles) {
        // Waits for the event loop, by when the caller can have placed this view in its window.
        // Focus is taken only in an active window, and the pointer covers an entry deleted in
        // between. With editable recipients updateHeader focuses the recipients' field instead.
        QPointer<QWidget> entry = m_ui->messageTextView;
        QTimer::singleShot(0, this, [entry] {
            if (entry && entry->window()->isActiveWindow())
                entry->setFocus(Qt::OtherFocusReason);
        });
    }
    // Raised this late on purpose: until now resizeEvent and the header's Resize filter leave out
    // their full update, as the widgets were still being set up.
    m_didAwakeFromNib = true;

    // Shows the loading display where there is nothing to read yet. currentConversation() is null
    // while a new conversation has no preview, and hasMessageList keeps a placeholder's messages
    // from being read too early.
    if (isSearchResults()) {
        if (!m_conversation->isFirstPageLoaded())
            startLoadingFirstPageMessages();
    } else if (const ConversationPtr current = currentConversation();
               current && !current->isNew() && (!hasMessageList(*current) || current->messages().isEmpty())) {
        startLoadingFirstPageMessages();
    }
    configureHoverButtons();

    setToolTipAndAccessibility(m_ui->roomSettingsButton, viewText("Room settings"));
    setToolTipAndAccessibility(m_ui->joinMeetingButton, viewText("Join Meeting"));
    setToolTipAndAccessibility(m_ui->mentionButton, viewText("Mention someone in my message"));
    setToolTipAndAccessibility(m_ui->attachmentButton, viewText("Attach a file"));
    m_ui->toTextViewLabel->setText(viewText("To:"));
    initializeAutomationIdentifiers();
}

void TextConversationViewController::buildRoomRoster()
{
    auto* roster = new RoomRosterViewController(chatRoom(), m_ui->splitView);
    roster->setFixedWidth(kRoomRosterWidth);
    m_ui->splitView->addWidget(roster);
    m_ui->splitView->setStretchFactor(0, 1);
    m_ui->splitView->setStretchFactor(1, 0);
    m_roomRoster = roster;
    // Lets eventFilter call keepRosterWidth again whenever the splitter changes size.
    m_ui->splitView->installEventFilter(this);
    keepRosterWidth();
    // Neither divider can be dragged.
    for (QSplitter* splitter : {static_cast<QSplitter*>(m_ui->splitView),
                                static_cast<QSplitter*>(m_ui->messageTextViewHorizontalSplitView)}) {
        // A splitter's handle 0 lies before its first section and stays hidden, so the count
        // starts at 1.
        for (int index = 1; index < splitter->count(); ++index)
            splitter->handle(index)->setEnabled(false);
    }
}

void TextConversationViewController::keepRosterWidth()
{
    // The splitter would hand the roster's section its share of the width, leaving an empty band
    // beside the fixed-width roster: the divider stays at the roster's width from the right edge.
    QSplitter* split = m_ui->splitView;
    if (!m_roomRoster || split->count() < 2)
        return;
    // For a splitter 801 wide with a handle of 1, the messages get 801 - 1 - 160 = 640. A splitter
    // narrower than the roster would give a negative size, which is held at 0.
    const int messages = std::max(0, split->width() - split->handleWidth() - kRoomRosterWidth);
    // The sizes are set only when they differ, so a resize that changed nothing doesn't start
    // another layout pass.
    if (split->sizes() != QList<int>{messages, kRoomRosterWidth})
        split->setSizes({messages, kRoomRosterWidth});
}

RoomRosterViewController* TextConversationViewController::roomRosterViewController() const
{
    return m_roomRoster.data();
}

// Deletes the roster at once instead of leaving it to the splitter, because teardown must not
// leave it working with a room that has been let go. With no roster, deleting null does nothing.
void TextConversationViewController::removeRoomRoster()
{
    delete m_roomRoster.data();
    m_roomRoster = nullptr;
}

void TextConversationViewController::initializeAutomationIdentifiers()
{
    const Mode kind = mode();
    const bool room = kind == Mode::ChatRoom || kind == Mode::MeetingChat;
    // A new conversation counts as a group whatever the number of its people, while a known one is
    // asked. Search results fit neither case and get just the identifiers common to all kinds.
    const bool group = kind == Mode::NewConversation
        || (kind == Mode::Conversation
            && std::static_pointer_cast<TextConversation>(m_conversation)->isGroupConversation());
    setAutomationIdentifier(m_ui->callButton,
                            room ? QStringLiteral("button_call_roomMessageScreen")
                                 : QStringLiteral("button_call_messageScreen"));
    if (room) {
        setAutomationIdentifier(m_ui->messageTextView, QStringLiteral("textArea_messageField_roomMessageScreen"));
        setAutomationIdentifier(table(), QStringLiteral("table_messageWall_messageScreen"));
        setAutomationIdentifier(m_ui->singleTextField, QStringLiteral("staticText_roomName_roomScreen"));
        if (m_roomRoster)
            setAutomationIdentifier(m_roomRoster->tableView(), QStringLiteral("table_roomRoster_roomScreen"));
    } else if (kind != Mode::SearchResults) {
        setAutomationIdentifier(m_ui->messageTextView,
                                group ? QStringLiteral("textArea_messageField_groupMessageScreen")
                                      : QStringLiteral("textArea_messageField_messageScreen"));
        setAutomationIdentifier(table(),
                                group ? QStringLiteral("table_messageWall_groupMessageScreen")
                                      : QStringLiteral("table_messageWall_messageScreen"));
        if (group)
            setAutomationIdentifier(m_ui->toTextView, QStringLiteral("textArea_toField_groupMessageScreen"));
        if (kind == Mode::NewConversation && m_canEditProfiles)
            setAutomationIdentifier(m_ui->toAddressEntryBox,
                                    QStringLiteral("group_recipientsField_newGroupMessageScreen"));
        setAutomationIdentifier(m_ui->headerTextField, QStringLiteral("staticText_recipients_messageScreen"));
    }
    if (!room)
        setAutomationIdentifier(m_ui->favoriteConversationButton, QStringLiteral("button_favorite_messageScreen"));
    setAutomationIdentifier(m_ui->mentionButton, QStringLiteral("button_at_roomMessageScreen"));
    setAutomationIdentifier(m_ui->roomSettingsButton, QStringLiteral("button_setting_roomScreen"));
    setAutomationIdentifier(m_ui->whoAreWeTalkingToBox, QStringLiteral("group_recipientField_messageScreen"));
    setAutomationIdentifier(table()->parentWidget(), QStringLiteral("scrollArea_messageWall_messageScreen"));
    setAutomationIdentifier(m_ui->attachmentButton, QStringLiteral("button_attachment_messageScreen"));
}

// Undoes the set-up in an order that lets nothing call back. The flag and detach() come first,
// then the table loses its model before the records are released. After that the view still exists
// as a widget, but methods that test m_tornDown do nothing.
void TextConversationViewController::cleanUpDelegatesAndUnregisterNotification()
{
    if (m_tornDown)
        return;
    m_tornDown = true;
    m_callbacks->detach();
    table()->setModel(nullptr);
    if (const auto room = chatRoom()) {
        room->removeDelegate(m_callbacks);
        removeRoomRoster();
    } else if (isSearchResults()) {
        m_conversation->removeDelegate(m_callbacks);
    } else if (const auto text = std::dynamic_pointer_cast<TextConversation>(m_conversation)) {
        // A text conversation has one delegate slot, which another view may have taken since. Only
        // if the slot is still this controller's is the record unsubscribed and the slot emptied;
        // otherwise the other view would lose its updates.
        if (text->delegate() == m_callbacks) {
            text->unsubscribe();
            text->setDelegate(nullptr);
        }
        text->invalidateTypingIndicatorRecvTimers();
    }
    if (m_retryRetrieveAlert) {
        ErrorMessageCoodinator::closeAlert(m_retryRetrieveAlert);
        m_retryRetrieveAlert = nullptr;
    }
    // The retrieval delegate may sit on the conversation, on the preview or on both, so each is
    // checked, and it is cleared only where it is still this controller's.
    for (const ConversationPtr& each : {m_conversation, m_previewConversation}) {
        if (each && each->retrieveMessageDelegate() == m_callbacks)
            each->setRetrieveMessageDelegate(nullptr);
    }
    ProfileManager::sharedInstance()->removeDelegate(m_callbacks);
    // The picker's sheet hangs on the main window and not on this view, so it has to be closed
    // here.
    if (m_groupCallWindow)
        AttachWindowManager::endSheet(m_groupCallWindow, 0);
    for (const ObserverToken& token : std::as_const(m_observers))
        NotificationCenter::defaultCenter().removeObserver(token);
    m_observers.clear();
    // The menu is a child of this controller and lives on after teardown, so its actions are
    // disconnected to make a late choice do nothing.
    if (m_roomSettingsMenu) {
        for (QAction* action : m_roomSettingsMenu->actions())
            action->disconnect(this);
    }
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    // Emptying the handlers releases the sender pointer captured in setUpComposing;
    // didFailWithError tests each one before calling it.
    m_putBack = nullptr;
    m_queueFailed = nullptr;
    m_attachmentTooLarge = nullptr;
    if (m_contactsPopover)
        m_contactsPopover->close();
}

// Mode

TextConversationViewController::Mode TextConversationViewController::mode() const
{
    // The order of the tests matters: a meeting's chat is a ChatRoom too, so it has to be asked
    // for before the general room. With no conversation at all the answer is Conversation.
    if (isSearchResults())
        return Mode::SearchResults;
    if (isMeetingChatRoom())
        return Mode::MeetingChat;
    if (isChatRoom())
        return Mode::ChatRoom;
    return m_conversation && m_conversation->isNew() ? Mode::NewConversation : Mode::Conversation;
}

bool TextConversationViewController::isSearchResults() const
{
    return dynamic_cast<const SearchResultsList*>(m_conversation.get()) != nullptr;
}

bool TextConversationViewController::isChatRoom() const
{
    return dynamic_cast<const ChatRoom*>(m_conversation.get()) != nullptr;
}

bool TextConversationViewController::isConversationRoom() const
{
    return dynamic_cast<const TextConversation*>(m_conversation.get()) != nullptr;
}

bool TextConversationViewController::isMeetingChatRoom() const
{
    const auto* room = dynamic_cast<const ChatRoom*>(m_conversation.get());
    return room && room->isMeetingChatRoom();
}

std::shared_ptr<ChatRoom> TextConversationViewController::chatRoom() const
{
    return std::dynamic_pointer_cast<ChatRoom>(m_conversation);
}

// The active meeting's id has to exist before the two are compared; otherwise a room without a
// meeting and a host without a call would count as a match.
bool TextConversationViewController::isSameMeetingWithCurrentMeeting() const
{
    const auto room = chatRoom();
    const std::optional<qint64> active = m_host->activeCallMeetingId();
    return room && active && room->meetingId() == active;
}

// Without a navigator there is no active conversation, and sameRecord answers false for the null.
bool TextConversationViewController::isActiveTab() const
{
    ConversationNavigator* navigator = m_host->navigator();
    const ConversationPtr active = navigator ? navigator->activeConversation() : nullptr;
    return sameRecord(m_conversation.get(), active.get());
}

// A room answers false even when its members are the same people, so a one-to-one or group
// conversation is never taken for a room.
bool TextConversationViewController::conversationContainsSameProfiles(
    const QList<std::shared_ptr<Profile>>& profiles) const
{
    return !isChatRoom() && m_conversation && m_conversation->hasSameProfiles(profiles);
}

// The record whose messages are on screen. It differs from m_conversation while the recipients of
// a new conversation are being edited: then it is the preview, which is null until the chosen
// people give one. Callers therefore have to test the result.
TextConversationViewController::ConversationPtr TextConversationViewController::currentConversation() const
{
    if (isSearchResults())
        return m_conversation;
    if (m_conversation && m_conversation->isNew() && m_canEditProfiles)
        return m_previewConversation;
    return m_conversation;
}

// Moves the retrieval delegate along with the preview. It is taken from the old preview only if it
// is still this controller's, and setting it on the new one comes last, so giving the same preview
// again leaves it attached.
void TextConversationViewController::setPreviewConversation(ConversationPtr conversation)
{
    if (m_previewConversation && m_previewConversation->retrieveMessageDelegate() == m_callbacks)
        m_previewConversation->setRetrieveMessageDelegate(nullptr);
    m_previewConversation = std::move(conversation);
    if (m_previewConversation)
        m_previewConversation->setRetrieveMessageDelegate(m_callbacks);
}

// Loading and rows

void TextConversationViewController::loadAndSubscribeConversation()
{
    // The page arrives through didLoadObjects, so the record must already carry m_callbacks as its
    // delegate.
    m_conversation->loadMessagesFirstPage();
    m_isLoadingFirstPage = true;
    m_conversation->subscribe();
}

// Makes the table's rows from the current conversation and answers how many there are. It makes
// the whole list anew, except when older messages were merely added in front of those already
// shown; then only the new rows are made.
int TextConversationViewController::rebuildRows()
{
    // Asks whether the table is hidden inside this view, not whether it is on screen, so the rows
    // can be built before the view is shown. With the table hidden the rows stay as they were and
    // the answer is 0.
    if (!table()->isVisibleTo(this))
        return 0;
    const ConversationPtr current = currentConversation();
    // Without a readable list the table is emptied, and the note of what was built goes too, so
    // the next rebuild starts from nothing.
    if (!current || !hasMessageList(*current)) {
        m_rowsBuilt = {};
        setRows({});
        return 0;
    }
    if (isSearchResults()) {
        m_rowsBuilt = {};
        setRows(ChatViewRows::rowsFor(ChatViewRows::Kind::SearchResults, *current));
        return static_cast<int>(model().rows().size());
    }
    const ChatViewRows::Kind kind =
        isMeetingChatRoom() ? ChatViewRows::Kind::MeetingChat : ChatViewRows::Kind::Conversation;
    const ChatViewRows::MessageList messages = current->messages();
    if (const qsizetype added = olderMessagesAdded(*current, kind, messages); added > 0) {
        // A page of older messages: only its rows are made, and go in front.
        ChatViewRows::FrontRows front = ChatViewRows::rowsBefore(kind, messages.first(added), model().rows());
        // front.replaced is the number of present rows at the top that give way to the new ones;
        // the remaining rows are kept as they are.
        replaceRows(0, front.replaced, std::move(front.rows));
    } else {
        setRows(ChatViewRows::messageRows(kind, messages));
    }
    // Noted after the rows are set, so the revision includes them. If anything else changes the
    // rows, the revision moves on and the next rebuild makes them all.
    m_rowsBuilt = {current.get(), kind, messages, model().rowsRevision()};
    return static_cast<int>(model().rows().size());
}

// Answers how many messages stand in front of the ones already built, or 0 if the list changed in
// another way. With [c, d] built, [a, b, c, d] gives 2, as c and d match from position 2 on. [c,
// d, e] gives 0: one message was added, but position 1 holds d where c is expected.
qsizetype TextConversationViewController::olderMessagesAdded(const AbstractTextConversation& conversation,
                                                             ChatViewRows::Kind kind,
                                                             const ChatViewRows::MessageList& messages) const
{
    const ChatViewRows::MessageList& built = m_rowsBuilt.messages;
    // Rows made for another conversation, for another kind or before a later change to the model
    // can't be extended, nor can an empty or equally long list.
    if (m_rowsBuilt.conversation != &conversation || m_rowsBuilt.kind != kind
        || m_rowsBuilt.revision != model().rowsRevision() || built.isEmpty() || messages.size() <= built.size())
        return 0;
    const qsizetype added = messages.size() - built.size();
    for (qsizetype i = 0; i < built.size(); ++i) {
        if (messages.at(added + i) != built.at(i))
            return 0;
    }
    return added;
}

void TextConversationViewController::reloadAndScrollToEnd()
{
    rebuildRows();
    scrollToBottom();
}

void TextConversationViewController::reloadDataAndScrollToBottom()
{
    const ConversationPtr current = currentConversation();
    // A conversation with a jump target is left alone, since scrolling to the end would carry the
    // reader away from the message they asked for.
    if (!current || !hasMessageList(*current) || current->messages().isEmpty() || current->jumpToId())
        return;
    reloadAndScrollToEnd();
    updateMessagesScrollView();
}

int TextConversationViewController::contentHeight() const
{
    const QScrollBar* bar = table()->verticalScrollBar();
    // The bar's maximum is the content's height less the viewport's, so 900 + 300 means 1200.
    // Content that fits gives a maximum of 0, and the answer is then the viewport's height.
    return bar->maximum() + table()->viewport()->height();
}

// Asks for another page when the scroll bar reaches an end. In a conversation the next page holds
// older messages and is asked for at the top, while the previous page holds newer ones and is
// asked for at the bottom. Search results grow at the bottom, through the next page.
void TextConversationViewController::pagingTrigger()
{
    if (m_tornDown)
        return;
    const QScrollBar* bar = table()->verticalScrollBar();
    const int top = bar->value();
    // With everything in view the bar stands at both ends at once, which would count as reaching
    // the top.
    const bool overflows = bar->maximum() > 0;
    if (!overflows)
        return;
    if (top <= 0 && !m_isLoadingNextPage) {
        if (isSearchResults())
            return;
        // A false answer means that no load was started, so neither the progress display nor the
        // flag is set; nothing would come back to clear them.
        if (m_conversation->loadMessagesNextPage()) {
            showLoadingProgress(true);
            m_isLoadingNextPage = true;
        }
    } else if (top >= bar->maximum() && !m_isLoadingPreviousPage) {
        if (isSearchResults()) {
            if (m_conversation->loadMessagesNextPage()) {
                showLoadingProgress(true);
                m_isLoadingNextPage = true;
            }
        } else if (m_conversation->loadMessagesPreviousPage()) {
            showLoadingProgress(true);
            m_isLoadingPreviousPage = true;
        }
    }
}

// Keeps the first visible row in place after rows were added above it. With top 0 and a height
// growing from 1200 to 2000 the bar goes to 800, where the old first row now begins. Equal heights
// leave the position as it was.
void TextConversationViewController::keepTopAfterReload(int top, int heightBefore, int heightAfter)
{
    // The layout has to be done first: the bar's range still belongs to the old rows, and a larger
    // value would be cut to its maximum.
    table()->doItemsLayout();
    table()->verticalScrollBar()->setValue(top + heightAfter - heightBefore);
}

// Takes in a loaded page, or the answer of the search for a joinable meeting. Records other than
// the current conversation are ignored. New rows are shown from the end on the first load and
// otherwise around the rows being read, after which the loading state is cleared.
void TextConversationViewController::didLoadObjects(const ModelPtr& model, const ModelList& objects)
{
    if (m_joinableMeetingFinder && model == m_joinableMeetingFinder) {
        // Cleared whatever the result, because userClickedJoinMeetingButton does nothing while a
        // search is noted here.
        m_joinableMeetingFinder = nullptr;
        const auto room = chatRoom();
        if (!room)
            return;
        for (const ModelPtr& object : objects) {
            const auto meeting = std::dynamic_pointer_cast<Meeting>(object);
            // The search returns meetings in general, so the one belonging to this room is picked
            // by id. If none matches, nothing is joined.
            if (meeting && meeting->modelId() && meeting->modelId() == room->meetingId()) {
                if (ConversationNavigator* navigator = m_host->navigator())
                    navigator->userDidClickJoinButtonWithMeeting(meeting);
                return;
            }
        }
        return;
    }
    const ConversationPtr current = currentConversation();
    if (!current || !sameRecord(model.get(), current.get()))
        return;
    QScrollBar* bar = table()->verticalScrollBar();
    if (const auto list = std::dynamic_pointer_cast<SearchResultsList>(current)) {
        displaySearchResultsFound(list);
        // New results go in at the end, so the same bar value keeps the same rows in view; it is
        // set once the layout knows the new range.
        const int top = bar->value();
        rebuildRows();
        table()->doItemsLayout();
        bar->setValue(top);
    }
    // The kind is judged by the first object. A list of conversations brings no messages for this
    // table, so it passes over the row work and just ends the loading state.
    const bool conversations =
        !objects.isEmpty() && std::dynamic_pointer_cast<AbstractTextConversation>(objects.first());
    if (!conversations) {
        if (!objects.isEmpty()) {
            // Position and height are read before the header and the rows change, since
            // keepTopAfterReload needs the difference between before and after.
            const int top = bar->value();
            const int before = contentHeight();
            const auto room = chatRoom();
            if (room && m_host->isApplicationActive())
                room->readAllChatRoomMentions();
            if (!m_canEditProfiles)
                updateHeader();
            // Saved before the flags are cleared below. It tells whether the rows went in above
            // the reader, in which case the added height counts, or below, in which case it
            // doesn't.
            const bool olderPage = m_isLoadingNextPage;
            rebuildRows();
            if (m_scrollBottomAfterLoading) {
                scrollToBottom();
                m_scrollBottomAfterLoading = false;
            } else {
                m_isLoadingNextPage = false;
                m_isLoadingPreviousPage = false;
                // Older messages went in above: the rows shown stay where they were.
                table()->doItemsLayout();
                keepTopAfterReload(top, before, olderPage ? contentHeight() : before);
            }
        } else {
            // An empty answer means there is no further page on that side; the flags are cleared
            // so that scrolling can ask again.
            m_isLoadingNextPage = false;
            m_isLoadingPreviousPage = false;
            showLoadingProgress(false);
        }
    }
    // Tested before the flag is cleared, so the notification goes out for the first page and not
    // for later ones.
    if (m_isLoadingFirstPage && isMeetingChatRoom()) {
        NotificationCenter::defaultCenter().postNotificationName(kMeetingChatRoomFirstPageLoadedNotification,
                                                                 m_callbacks);
    }
    m_isLoadingFirstPage = false;
    showLoadingProgress(false);
}

void TextConversationViewController::retrieveMessageDidFailedWithType(int type)
{
    // A view in a tab that isn't shown keeps silent. One in the meeting window has no tab to be
    // current in, so it goes on.
    if (!m_isInMeetingWindow && !m_host->isCurrentChatView(this))
        return;
    if (m_conversation->isFirstPageLoaded()) {
        m_isLoadingNextPage = false;
        m_isLoadingPreviousPage = false;
        showLoadingProgress(false);
    } else {
        scrollToBottom();
    }
    m_isLoadingFirstPage = false;
    // Several requests can fail together; one question at a time is enough, and teardown can close
    // just the one it has noted.
    if (!m_retryRetrieveAlert)
        showRetryRetrieveAlert(type);
}

// The failed request's type travels with the alert, so Retry repeats that request and not another.
// The note of the alert is dropped on either button, which lets a later failure ask again.
void TextConversationViewController::showRetryRetrieveAlert(int type)
{
    auto alert = std::make_shared<Alert>(viewText("Unable to Retrieve Messages"),
                                         viewText("Communication with the Kivo server took too long."),
                                         QStringList{viewText("Retry"), viewText("Cancel")});
    m_retryRetrieveAlert = alert;
    QPointer<TextConversationViewController> self(this);
    ErrorMessageCoodinator::pushAlertView(
        alert, kErrorMessageTypeNetwork,
        [self, type](void*, int) {
            if (!self)
                return;
            self->m_retryRetrieveAlert = nullptr;
            // The user may have torn the view down or changed tabs while the alert was open; the
            // request is then not repeated.
            if (self->m_tornDown || (!self->m_isInMeetingWindow && !self->m_host->isCurrentChatView(self.data())))
                return;
            const ConversationPtr conversation = self->m_conversation;
            switch (type) {
            case RetrieveMessageDelegate::FirstPage:
                conversation->loadMessagesFirstPage();
                self->m_isLoadingFirstPage = true;
                break;
            case RetrieveMessageDelegate::NextPage:
                conversation->loadMessagesNextPage();
                self->m_isLoadingNextPage = true;
                break;
            case RetrieveMessageDelegate::PreviousPage:
                conversation->loadMessagesPreviousPage();
                self->m_isLoadingPreviousPage = true;
                break;
            default: break;
            }
        },
        [self](void*, int) {
            if (self)
                self->m_retryRetrieveAlert = nullptr;
        },
        nullptr);
}

// Drafts

void TextConversationViewController::saveEditingMessage()
{
    // Stores the entry's text and attachment as the conversation's draft. A file is stored by its
    // URL in the file name, with no data; pasted or other in-memory content is stored with its
    // data and its own name. loadDraftMessageForConversation tells the two apart by whether there
    // is data. An empty entry is saved as well, which replaces what an earlier draft held.
    const QString text = m_ui->messageTextView->toPlainText();
    std::shared_ptr<Attachment> attachment;
    AttachmentButton* button = m_ui->attachmentButton;
    if (!button->attachmentURL().isEmpty()) {
        attachment = std::make_shared<Attachment>();
        attachment->setFileName(button->attachmentURL().toString());
    } else if (!button->attachmentData().isNull()) {
        attachment = std::make_shared<Attachment>();
        attachment->setFileName(button->attachmentFileName());
        attachment->setFileData(button->attachmentData());
    }
    m_conversation->saveDraftMessageWithAttributedString(text.isEmpty() ? AttributedString() : AttributedString(text),
                                                         attachment);
}

// Puts a saved draft back in the entry. Text already in the entry stays unless the draft has text
// of its own.
void TextConversationViewController::loadDraftMessageForConversation(const ConversationPtr& conversation)
{
    if (!conversation)
        return;
    const MessagePtr draft = conversation->loadDraftMessage();
    if (!draft)
        return;
    const QString text = draft->rawContentAttributedString().string();
    if (!text.isEmpty()) {
        m_ui->messageTextView->setPlainText(text);
        // Replacing the whole text can lose the typing font, so it is applied again for what the
        // user types next.
        m_ui->messageTextView->setCurrentCharFormat(m_typingAttributes);
    }
    if (const std::shared_ptr<Attachment> attachment = draft->attachment()) {
        if (!attachment->fileData().isNull()) {
            m_ui->attachmentButton->setAttachmentData(attachment->fileData(), attachment->fileName());
        } else {
            // Only a file of this machine is taken back.
            const QUrl url(attachment->fileName());
            if (url.isLocalFile())
                m_ui->attachmentButton->setAttachmentURL(url);
        }
        // An attachment can change the width of its button, and the entry starts to the right of
        // that button.
        updateMessagesScrollView();
    }
    // The entry holds the content from here on; left on the record, the draft would be put in
    // again at the next load and overwrite what was typed since.
    conversation->setDraftMessage(nullptr);
}

// Search results

void TextConversationViewController::displaySearchResultsFound(const std::shared_ptr<SearchResultsList>& list)
{
    m_ui->subheaderTextField->show();
    // No matches isn't an error for the list, so the user is told here; the subheader is still set
    // below.
    if (list->totalCount() == 0) {
        auto alert = std::make_shared<Alert>(viewText("No Messages Found"),
                                             viewText("No messages were found matching “%1”.").arg(list->title()),
                                             QStringList{viewText("OK")});
        ErrorMessageCoodinator::pushAlertView(alert, kErrorMessageTypeNetwork);
    }
    m_ui->subheaderTextField->setText(list->subheader());
}

// Opens the conversation a search result belongs to, at the message found. Where the full record
// isn't at hand, a placeholder with just the id is opened, and the view made for it loads the rest
// through loadOpenTextConversation or loadOpenChatRoom. An unknown parent type is logged and
// nothing opens.
void TextConversationViewController::searchJumpTo(const QVariantMap& header)
{
    const QString parentType = header.value(QStringLiteral("parent_type")).toString();
    const qint64 parentId = header.value(QStringLiteral("parent_id")).toLongLong();
    ConversationPtr target;
    if (parentType == QLatin1String("TextConversation")) {
        const auto manager = TextConversationsManager::sharedInstance();
        // Asks the manager to load the conversation, but the next line doesn't wait for it: a
        // record not yet in the list is replaced by a placeholder.
        manager->loadConversationWithId(parentId);
        target = findDravoModelWithId(manager->conversations(), parentId);
        if (!target) {
            auto placeholder = std::make_shared<OpenTextConversation>();
            placeholder->setModelId(parentId);
            target = placeholder;
        }
    } else if (parentType == QLatin1String("ChatRoom") || parentType == QLatin1String("OrganizationChatRoom")) {
        auto room = std::make_shared<OpenChatRoom>();
        room->setModelId(parentId);
        if (room->name().isEmpty())
            room->setName(header.value(QStringLiteral("display_name")).toString());
        target = room;
    } else {
        KLOG_ERROR("Failed to find conversation for parent_type \"%s\" id \"%lld\"", qPrintable(parentType), parentId);
        return;
    }
    target->setJumpToId(header.value(QStringLiteral("target_id")).toLongLong());
    // Marks the target message as not flashed yet, so a record that was jumped to before can draw
    // attention to its new target.
    target->setJumpToIdFlashed(false);
    if (ConversationNavigator* navigator = m_host->navigator())
        navigator->showConversationFromSearchResults(target);
}

// Callbacks

void TextConversationViewController::didLoadObject(const ModelPtr& model, const ModelPtr& object)
{
    // Handles a finished save or load of a single object. This is either the conversation itself,
    // possibly under another object with the same people, or a message that has been sent. Both
    // end with the rows rebuilt and scrolled to the end, except in search results.
    if (!model || model != m_conversation)
        return;
    bool isConversation = object == model;
    if (!isConversation) {
        const auto text = std::dynamic_pointer_cast<TextConversation>(object);
        isConversation = text && conversationContainsSameProfiles(text->profiles());
    }
    if (isConversation) {
        const auto text = std::dynamic_pointer_cast<TextConversation>(m_conversation);
        // Read before the properties are updated, as the update may change the messages that were
        // waiting to go out with the new conversation.
        const bool heldInitialMessages = text && !text->initialMessages().isEmpty();
        if (object != model)
            m_conversation->updateModelPropertiesWithModel(*object);
        // A conversation that was new until now has no subscription yet, so it is made here, once
        // the properties are filled in.
        m_conversation->subscribe();
        updateHeader();
        if (text) {
            m_ui->toTextView->clear();
            updateToTextViewHeight();
            TextConversationsManager::sharedInstance()->addConversation(text, true);
        }
        if (heldInitialMessages) {
            if (ConversationNavigator* navigator = m_host->navigator())
                navigator->bubbleConversation(m_conversation);
        }
    } else if (const auto message = std::dynamic_pointer_cast<AbstractTextMessage>(object)) {
        // Tells another view of the same meeting chat about the message. m_callbacks goes along as
        // the sender, by which this view recognises and skips its own notification.
        if (isMeetingChatRoom()) {
            NotificationCenter::defaultCenter().postNotificationName(
                kMeetingChatRoomMessageSentNotification, m_callbacks,
                {{QStringLiteral("ChatRoom"), QVariant::fromValue<ModelPtr>(m_conversation)},
                 {QStringLiteral("Message"), QVariant::fromValue<ModelPtr>(message)}});
        }
        // The list can hold a different object for the same message; the cached data has to be
        // dropped on that one, since the rows are made from it.
        if (const MessagePtr own = findMatchingDravoModel(m_conversation->messages(), message))
            own->flushAllCachedData();
        if (!isChatRoom()) {
            if (ConversationNavigator* navigator = m_host->navigator())
                navigator->bubbleConversation(m_conversation);
        }
    }
    if (!isSearchResults())
        reloadAndScrollToEnd();
    showLoadingProgress(false);
}

// Takes in what the server pushes. Unlike a message the user sent, a pushed one moves the table to
// the end only if it stood there already, so someone reading further up isn't disturbed.
void TextConversationViewController::didLoadPushObject(const ModelPtr& model, const ModelPtr& object,
                                                       const QString& type)
{
    if (!model || model != m_conversation)
        return;
    const auto message = std::dynamic_pointer_cast<AbstractTextMessage>(object);
    if (message) {
        const auto room = chatRoom();
        // Mentions count as read only if the user can see them: the room is the active tab and its
        // main window is the active one.
        if (room && isActiveTab() && m_host->isMainWindow(window()) && window()->isActiveWindow())
            room->readAllChatRoomMentions();
        if (type == QLatin1String("update")) {
            if (const MessagePtr own = findMatchingDravoModel(m_conversation->messages(), message))
                own->flushAllCachedData();
        }
        // Both values have to be taken before the rows change, because a new row at the bottom
        // would make the answer false.
        const bool atBottom = isScrolledToBottom();
        const int top = table()->verticalScrollBar()->value();
        rebuildRows();
        if (atBottom) {
            scrollToBottom();
        } else {
            table()->doItemsLayout();
            table()->verticalScrollBar()->setValue(top);
        }
    }
    if (const auto textMessage = std::dynamic_pointer_cast<TextMessage>(object)) {
        // The message can bring its own copy of the conversation with newer properties. They are
        // copied into the shown record; when both are one object there is nothing to copy.
        if (const auto pushed = textMessage->conversation(); pushed && pushed != m_conversation)
            m_conversation->updateModelPropertiesWithModel(*pushed);
        const auto text = std::dynamic_pointer_cast<TextConversation>(m_conversation);
        if (text && m_host->isApplicationActive() && isActiveTab() && m_host->isMainWindow(window())
            && window()->isActiveWindow())
            text->markAllMessagesRead();
        updateHeader();
    }
}

void TextConversationViewController::modelDidConnect(const ModelPtr& model)
{
    const ConversationPtr current = currentConversation();
    // After a connection the first page is fetched again for the room in the active tab, so that
    // messages from the time without a connection turn up. Other tabs and text conversations
    // aren't reloaded here.
    if (current && model == current && isActiveTab() && isChatRoom())
        current->loadMessagesFirstPage();
}

void TextConversationViewController::presenceDidChange(std::optional<qint64> profileId)
{
    const auto text = std::dynamic_pointer_cast<TextConversation>(m_conversation);
    if (!text || !profileId)
        return;
    // Presence is drawn for the other person of a conversation, so changes of any other profile
    // are passed over.
    const auto other = text->profileNotCurrentUser();
    if (other && other->modelId() == profileId)
        configureProfileAvatar();
}

// Adds a message sent from another view of this meeting chat. The view that posted it returns at
// once, as it already has the message, and a room that isn't the same record is ignored.
void TextConversationViewController::handleMeetingChatRoomMessageSent(const Notification& notification)
{
    if (notification.object() == m_callbacks)
        return;
    const ModelPtr room = notification.userInfo().value(QStringLiteral("ChatRoom")).value<ModelPtr>();
    if (!sameRecord(room.get(), m_conversation.get()))
        return;
    const auto message = std::dynamic_pointer_cast<AbstractTextMessage>(
        notification.userInfo().value(QStringLiteral("Message")).value<ModelPtr>());
    if (!message)
        return;
    // This is a copy of the list, so it has to be set back on the conversation; the search keeps a
    // message that is already there from being added twice.
    AbstractTextConversation::MessageList messages = m_conversation->messages();
    if (!findMatchingDravoModel(messages, message)) {
        messages.append(message);
        m_conversation->setMessages(messages);
    }
    message->flushAllCachedData();
    reloadAndScrollToEnd();
}

// Sorts failures into two groups. A message that couldn't be sent goes back to the entry, with a
// notice suited to the reason. Anything else, such as a failed load or a feature switched off by
// the administrator, gets an alert and leaves the entry alone.
void TextConversationViewController::didFailWithError(const ModelPtr& model, const DravoModelError& error)
{
    const auto failedMessage = std::dynamic_pointer_cast<AbstractTextMessage>(model);
    const auto newConversation = std::dynamic_pointer_cast<TextConversation>(model);
    // A first message travels inside its new conversation, so a failed save of such a conversation
    // is a failed send too. The exact class is compared, which shuts out subclasses such as the
    // open tab's placeholder. The three disabled errors are left to the branches further down.
    const bool sendFailure =
        (failedMessage
         || (newConversation && &newConversation->modelClass() == &TextConversation::staticModelClass()
             && newConversation->isNew()))
        && !error.isFeaturedDisabledError() && !error.isAttachmentsDisabledError()
        && !error.isRecipientMessageDisabledError();
    if (sendFailure) {
        MessagePtr message = failedMessage;
        // Takes the first message out of the new conversation. It is given its conversation, and
        // the waiting list is emptied so that the message isn't held in both places when it is
        // sent again.
        if (!message && newConversation) {
            const auto initial = newConversation->initialMessages();
            if (!initial.isEmpty()) {
                message = initial.first();
                message->setConversation(newConversation);
            }
            newConversation->setInitialMessages(TextConversation::TextMessageList());
        }
        if (!message)
            return;
        // A room that refuses the user (gone, or no longer a member) takes no retry: the message
        // goes back to the entry only. A page request of the room fails the same way; it has
        // nothing to put back.
        if (isChatRoom() && (error.isHTTPNotFound() || error.isHTTPForbidden())) {
            if (m_putBack && (!message->content().isEmpty() || message->attachment()))
                m_putBack(message);
            // The user is told why, in the service's words.
            showModelErrorAlert(error);
            return;
        }
        if (m_putBack)
            m_putBack(message);
        rebuildRows();
        if (error.isMentionAllError()) {
            // A limit below 2 would make a sentence about more than 0 or 1 members, so it is
            // worded as not allowed at all. A limit of 50 reads as more than 50 members.
            const qint64 limit = error.mentionErrorMaxCount();
            showMentionLimitAlert(
                viewText("@All Limitation"),
                limit < 2 ? viewText("@All cannot be used in this chat room.")
                          : viewText("@All cannot be used in chat rooms containing more than %1 members.").arg(limit));
        } else if (error.isMentionPresentError()) {
            const qint64 limit = error.mentionErrorMaxCount();
            showMentionLimitAlert(
                viewText("@Present Limitation"),
                limit < 2 ? viewText("@Present cannot be used in this chat room.")
                          : viewText("@Present cannot be used in chat rooms containing more than %1 present members.")
                                .arg(limit));
        } else if (error.isAttachmentExceedMaximumSizeError()) {
            if (m_attachmentTooLarge)
                m_attachmentTooLarge(message);
        } else {
            // Notes the class of the window the send failed in before the message goes into the
            // queue of failed sends.
            message->setSendFailedFromClass(QString::fromLatin1(window()->metaObject()->className()));
            if (m_queueFailed)
                m_queueFailed(message);
        }
        return;
    }
    // A failed search needs no alert here; ending the progress and refreshing the header is
    // enough.
    if (isSearchResults() && model == m_conversation) {
        showLoadingProgress(false);
        updateHeader();
        return;
    }
    if (error.isFeaturedDisabledError()) {
        m_host->showFeatureDisabledAlert(viewText("Your administrator has disabled sending and receiving messages."));
        // With messaging switched off, the messages already shown are removed as well, and the
        // rebuild below empties the table.
        if (const ConversationPtr current = currentConversation())
            current->setMessages({});
        rebuildRows();
        return;
    }
    if (error.isRecipientMessageDisabledError()) {
        m_host->showFeatureDisabledAlert(viewText("Your message cannot be sent. Messaging has been disabled for one or "
                                                  "more of the selected recipients."));
        rebuildRows();
        return;
    }
    if (error.isAttachmentsDisabledError()) {
        m_host->showFeatureDisabledAlert(
            viewText("Your administrator has disabled sending messages that include attachments."));
        return;
    }
    // A failed search for the meeting has to be forgotten too, or the join button would stay
    // without effect.
    if (m_joinableMeetingFinder && model == m_joinableMeetingFinder)
        m_joinableMeetingFinder = nullptr;
    showModelErrorAlert(error);
    // Lets the recipients be edited again, so the user can correct them after the failure.
    m_ui->toTextView->setReadOnly(false);
}

void TextConversationViewController::showWarningAlert(const QString& messageText, const QString& informativeText)
{
    auto alert = std::make_shared<Alert>(messageText, informativeText, QStringList{viewText("OK")});
    ErrorMessageCoodinator::pushAlertView(alert, kErrorMessageTypeDefault, nullptr, nullptr, nullptr,
                                          m_host->mainWindow(), nullptr);
}

void TextConversationViewController::showMentionLimitAlert(const QString& title, const QString& text)
{
    KivoAlert alert;
    alert.setAlertStyle(KivoAlert::Style::Warning);
    alert.setMessageText(title);
    alert.setInformativeText(text);
    alert.addButtonWithTitle(viewText("OK"));
    alert.setObjectName(QStringLiteral("mentionLimitAlert"));
    alert.runModal();
}

// Read marking

void TextConversationViewController::changeEvent(QEvent* event)
{
    ChatTableViewController::changeEvent(event);
    // The event arrives both when the window becomes active and when it stops being so; the second
    // test keeps the first case.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        windowDidBecomeMain();
}

void TextConversationViewController::showEvent(QShowEvent* event)
{
    ChatTableViewController::showEvent(event);
    // Only the window hears its state changes.
    if (window() != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
}

// Watches three widgets and the window, and swallows nothing: each event is passed on to the base,
// which has filters of its own to run.
bool TextConversationViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->splitView && event->type() == QEvent::Resize)
        keepRosterWidth();
    // The entry follows the width of the area it sits in, in every mode (a new conversation's
    // recipients being composed included, which skips the rest of the resize work).
    if (watched == m_ui->messageTextViewContainerView && event->type() == QEvent::Resize && !m_tornDown)
        updateMessagesScrollView();
    // The header's views follow its width; the lines it shows are measured again.
    if (watched == m_ui->whoAreWeTalkingToBox && event->type() == QEvent::Resize) {
        // The buttons are placed first because this sets the labels' widths, and updateHeader
        // shortens names to those widths.
        layoutHeaderButtons();
        if (m_didAwakeFromNib && !m_tornDown)
            updateHeader();
    }
    // The entry's selection is kept while the window is minimised (text conversations only).
    if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange && isConversationRoom()
        && !m_tornDown) {
        // For a selection from 3 to 8 the pair {3, 8} is kept. On return the anchor goes to 3 and
        // the cursor moves to 8 with the anchor held, which selects the same text. The pair is
        // then dropped, so a later state change can't bring back an old selection.
        QTextCursor cursor = m_ui->messageTextView->textCursor();
        if (window()->isMinimized()) {
            m_currentMessageEditingRange = {cursor.selectionStart(), cursor.selectionEnd()};
        } else if (m_currentMessageEditingRange) {
            cursor.setPosition(m_currentMessageEditingRange->first);
            cursor.setPosition(m_currentMessageEditingRange->second, QTextCursor::KeepAnchor);
            m_ui->messageTextView->setTextCursor(cursor);
            m_currentMessageEditingRange.reset();
        }
    }
    return ChatTableViewController::eventFilter(watched, event);
}

// Marks messages read when the window comes to the front. In the main window that goes for the
// active tab alone. In the meeting window it needs the room shown there to be this one and its
// right-hand panel to be open, as a collapsed panel shows no messages.
void TextConversationViewController::windowDidBecomeMain()
{
    if (m_tornDown)
        return;
    QWidget* own = window();
    if (m_host->isMainWindow(own)) {
        if (!isActiveTab())
            return;
        if (const auto text = std::dynamic_pointer_cast<TextConversation>(m_conversation)) {
            text->markAllMessagesRead();
        } else if (const auto room = chatRoom()) {
            readRoom(room);
            // The meeting window can hold its own object for the same room, so its unread count is
            // set to 0 as well as this view's.
            const auto shown = m_host->meetingWindowChatRoom();
            if (isMeetingChatRoom() && sameRecord(shown.get(), room.get())) {
                shown->setLocalUnreadMessagesCount(0);
                m_host->updateMeetingChatUnreadCount();
            }
        }
    } else if (m_host->isMeetingWindow(own)) {
        const auto room = chatRoom();
        const auto shown = m_host->meetingWindowChatRoom();
        if (room && sameRecord(shown.get(), room.get()) && !m_host->isMeetingWindowRightPanelCollapsed()) {
            readRoom(room);
            m_host->updateMeetingChatUnreadCount();
        }
    }
}

void TextConversationViewController::readRoom(const std::shared_ptr<ChatRoom>& room)
{
    room->readAllChatRoomMentions();
    room->setLocalUnreadMessagesCount(0);
    // The navigator is told last, when the room's own counts are already at 0.
    if (ConversationNavigator* navigator = m_host->navigator())
        navigator->roomWasRead(room);
}

// Header, buttons and layout

void TextConversationViewController::configureHoverButtons()
{
    m_ui->mentionButton->configureHoverButtonImagesWithNormalImageName(QStringLiteral("message_at_mention"),
                                                                       QStringLiteral("message_at_mention_hover"),
                                                                       QStringLiteral("message_at_mention_press"));
    m_ui->callButton->configureHoverButtonImagesWithNormalImageName(QStringLiteral("message_room_call"),
                                                                    QStringLiteral("message_room_call_hover"),
                                                                    QStringLiteral("message_room_call_press"));
    m_ui->roomSettingsButton->configureHoverButtonImagesWithNormalImageName(
        QStringLiteral("room_settings"), QStringLiteral("room_settings_hover"), QStringLiteral("room_settings_press"));
    m_ui->joinMeetingButton->configureHoverButtonImagesWithNormalImageName(QStringLiteral("sm_join_meeting"),
                                                                           QStringLiteral("sm_join_meeting_hover"),
                                                                           QStringLiteral("sm_join_meeting_press"));
    updateFavoriteButtons();
    // With an attachment the button has its own look, which the plain images would replace.
    if (!m_ui->attachmentButton->hasAttachment()) {
        m_ui->attachmentButton->configureHoverButtonImagesWithNormalImageName(QStringLiteral("message_attach"),
                                                                              QStringLiteral("message_attach_hover"),
                                                                              QStringLiteral("message_attach_press"));
    }
}

bool TextConversationViewController::isFavoriteConversation() const
{
    ConversationNavigator* navigator = m_host->navigator();
    return navigator && navigator->isConversationInFavorites(m_conversation);
}

// The state is asked of the navigator and not kept here, so the button is right again after each
// change however it came about. Without a navigator nothing counts as a favourite.
void TextConversationViewController::updateFavoriteButtons()
{
    const bool favourite = isFavoriteConversation();
    const QString base = favourite ? QStringLiteral("favorite_on") : QStringLiteral("favorite_off");
    m_ui->favoriteConversationButton->configureHoverButtonImagesWithNormalImageName(base, base + "_hover",
                                                                                    base + "_press");
    setToolTipAndAccessibility(m_ui->favoriteConversationButton,
                               favourite ? viewText("Remove from Favorites") : viewText("Add to Favorites"));
}

// Sets the icon and the presence mark for the kind of conversation. A one-to-one conversation gets
// no icon here, as the constructor has already set it, but it alone shows the presence of the
// other person; a group and a result list hide that mark.
void TextConversationViewController::configureProfileAvatar()
{
    QLabel* avatar = m_ui->profileAvatar;
    if (const auto room = chatRoom()) {
        avatar->setPixmap(applicationImage(room->isMeetingChatRoom() ? QStringLiteral("meeting_chat_header_icon")
                                                                     : QStringLiteral("room_header")));
    } else if (const auto text = std::dynamic_pointer_cast<TextConversation>(m_conversation)) {
        if (text->isGroupConversation()) {
            avatar->setPixmap(applicationImage(QStringLiteral("group_header_icon")));
            avatar->setToolTip(QStringLiteral("Group message"));
            m_ui->profilePrenceStatus->hide();
        } else if (const auto other = text->profileNotCurrentUser()) {
            const ProfileDecorator decorator(other);
            m_ui->profilePrenceStatus->setPixmap(decorator.statusImage());
            setToolTipAndAccessibility(m_ui->profilePrenceStatus, decorator.statusImageToolTip());
            m_ui->profilePrenceStatus->show();
        }
    } else if (isSearchResults()) {
        avatar->setPixmap(applicationImage(QStringLiteral("search_header_icon")));
        m_ui->profilePrenceStatus->hide();
        // This method runs with each header update, so without the flag the icon would slide 5
        // further down each time.
        if (!m_searchResultsIconMoved) {
            avatar->move(avatar->x(), avatar->y() + 5);
            m_searchResultsIconMoved = true;
        }
    }
}

// Builds the header anew for the present state. First the boxes are put back and the changeable
// parts hidden, then each kind of conversation shows what it needs. That way nothing is left from
// the state before, for instance after a new conversation turned into a known one.
void TextConversationViewController::updateHeader()
{
    if (m_tornDown)
        return;
    configureProfileAvatar();
    m_ui->toAddressEntryBox->hide();
    m_ui->whoAreWeTalkingToBox->show();
    for (QWidget* hidden :
         {static_cast<QWidget*>(m_ui->singleTextField), static_cast<QWidget*>(m_ui->headerTextField),
          static_cast<QWidget*>(m_ui->subheaderTextField), static_cast<QWidget*>(m_ui->roomSettingsButton),
          static_cast<QWidget*>(m_ui->joinMeetingButton), static_cast<QWidget*>(m_ui->favoriteConversationButton)})
        hidden->hide();
    if (!isSearchResults())
        m_ui->callButton->show();
    // The name labels' style sheets (grey for an unregistered partner), set once at the end: a
    // label is re-styled only when its sheet changes, not on every page loaded.
    QString singleStyle;
    QString headerStyle;

    const auto room = chatRoom();
    const auto text = std::dynamic_pointer_cast<TextConversation>(m_conversation);
    if (room) {
        m_ui->headerTextField->setFont(KivoFonts::helveticaNeueMedium(14));
        m_ui->singleTextField->setFont(KivoFonts::helveticaNeueMedium(16));
        m_ui->singleTextField->setText(room->name().isEmpty() ? viewText("Unknown") : room->name());
        m_ui->singleTextField->show();
        if (room->isMeetingChatRoom()) {
            // A meeting's chat has no mention button, so the attachment button takes its place.
            // Inside the meeting window it goes to a fixed 8 from the left.
            m_ui->attachmentButton->move(m_ui->mentionButton->pos());
            if (m_isInMeetingWindow)
                setX(m_ui->attachmentButton, 8);
            m_ui->callButton->hide();
            m_ui->joinMeetingButton->show();
            m_ui->mentionButton->hide();
            const bool inThisMeeting = isSameMeetingWithCurrentMeeting();
            m_ui->joinMeetingButton->setToolTip(inThisMeeting ? viewText("Return to Meeting") : viewText("Join"));
            setAutomationIdentifier(m_ui->joinMeetingButton,
                                    inThisMeeting ? QStringLiteral("button_returnToMeeting_roomScreen")
                                                  : QStringLiteral("button_join_roomScreen"));
        } else {
            // An anonymous session is offered no room settings.
            m_ui->roomSettingsButton->setVisible(!Session::currentSessionIsAnonymous());
            m_ui->mentionButton->show();
            // Sets the button 16 to the right of the mention button: with that at 8 and 24 wide,
            // it lands at 48. Counting from the mention button gives the same place however often
            // the header is updated.
            setX(m_ui->attachmentButton, m_ui->mentionButton->x() + m_ui->mentionButton->width() + 16);
            setToolTipAndAccessibility(m_ui->callButton, viewText("Select people to call"));
        }
    } else if (text && text->isNew() && m_canEditProfiles) {
        m_ui->toAddressEntryBox->show();
        m_ui->whoAreWeTalkingToBox->hide();
        // The focus waits for the event loop, as the box has only just been shown. The pointer
        // covers a view deleted before then, and the policy test a field that takes no focus.
        QPointer<TextConversationToView> to = m_ui->toTextView;
        QTimer::singleShot(0, this, [to] {
            if (to && to->focusPolicy() != Qt::NoFocus)
                to->setFocus(Qt::OtherFocusReason);
        });
        updateToTextViewHeight();
    } else if (text) {
        updateFavoriteButtons();
        m_ui->headerTextField->setFont(KivoFonts::helveticaNeueMedium(14));
        m_ui->subheaderTextField->setFont(KivoFonts::helveticaNeueNormal(12));
        m_ui->headerTextField->show();
        m_ui->subheaderTextField->show();
        m_ui->favoriteConversationButton->show();
        QLabel* header = m_ui->headerTextField;
        const int headerWidth = header->width();
        if (text->isGroupConversation()) {
            m_ui->subheaderTextField->setText(viewText("Group Message"));
            // The full line names the others in alphabetical order, without the signed-in user.
            const QList<std::shared_ptr<Profile>> others =
                profilesSortedByFullName(profilesNotCurrentUser(text->profiles()));
            QStringList names;
            for (const auto& profile : others)
                names << profile->fullName();
            const QFontMetricsF metrics(header->font());
            QString line = names.join(QStringLiteral(", "));
            const auto fits = [&](const QString& candidate) {
                return metrics.horizontalAdvance(candidate) <= headerWidth;
            };
            if (!fits(line)) {
                // Shortened from the stored order, the signed-in user included, until it fits or
                // no name is left.
                QStringList kept;
                for (const auto& profile : text->profiles())
                    kept << profile->fullName();
                const qsizetype total = kept.size();
                // Takes one name off the end each time and measures again. With four people and
                // room for two it ends as "A, B... (4 total)"; the total counts everybody, the
                // signed-in user included. If the label is too narrow even for one name, the loop
                // stops at "... (4 total)".
                while (!kept.isEmpty() && !fits(line)) {
                    kept.removeLast();
                    line = viewText("%1... (%2 total)").arg(kept.join(QStringLiteral(", "))).arg(total);
                }
            }
            header->setText(line);
            // The favourite button follows the text at a distance of 7, but never beyond the
            // label. With the label at 50 and 300 wide, a text of 120 puts it at 177, and a text
            // of 400 at 357.
            setX(m_ui->favoriteConversationButton,
                 header->x() + static_cast<int>(std::min<double>(metrics.horizontalAdvance(line), headerWidth)) + 7);
            setToolTipAndAccessibility(m_ui->callButton, viewText("Call %1 people").arg(others.size()));
        } else if (const auto other = text->profileNotCurrentUser()) {
            // Someone who isn't registered can't be called, so the button goes away and the name
            // is drawn in grey.
            m_ui->callButton->setVisible(other->isRegistered());
            m_ui->freeBusyLabel->setText(other->freeBusyDisplay());
            m_ui->freeBusyLabel->show();
            const QString grey = other->isRegistered() ? QString() : QStringLiteral("color: gray;");
            // With no name apart from the address, two lines would show the same text, so one
            // larger line takes their place. The favourite button is then placed by that line, in
            // height as well.
            if (other->fullName() == other->email()) {
                m_ui->headerTextField->hide();
                m_ui->subheaderTextField->hide();
                QLabel* single = m_ui->singleTextField;
                single->setFont(KivoFonts::helveticaNeueMedium(16));
                single->setText(other->fullName());
                singleStyle = grey;
                single->show();
                const double width = QFontMetricsF(single->font()).horizontalAdvance(other->fullName());
                m_ui->favoriteConversationButton->move(
                    single->x() + static_cast<int>(std::min<double>(width, single->width())) + 7, single->y() + 8);
            } else {
                header->setText(other->fullName());
                headerStyle = grey;
                m_ui->subheaderTextField->setText(other->email());
                const double width = QFontMetricsF(header->font()).horizontalAdvance(other->fullName());
                setX(m_ui->favoriteConversationButton,
                     header->x() + static_cast<int>(std::min<double>(width, headerWidth)) + 7);
            }
            setToolTipAndAccessibility(m_ui->callButton, viewText("Call %1").arg(other->displayName()));
        }
    } else if (const auto list = std::dynamic_pointer_cast<SearchResultsList>(m_conversation)) {
        m_ui->headerTextField->setFont(KivoFonts::helveticaNeueMedium(14));
        m_ui->subheaderTextField->setFont(KivoFonts::helveticaNeueNormal(12));
        m_ui->headerTextField->setText(list->title());
        m_ui->subheaderTextField->setText(list->subheader());
        m_ui->headerTextField->show();
        m_ui->subheaderTextField->show();
    }
    for (const auto& [label, style] :
         {std::pair{m_ui->singleTextField, singleStyle}, std::pair{m_ui->headerTextField, headerStyle}}) {
        if (label->styleSheet() != style)
            label->setStyleSheet(style);
    }
    // Comes last because the entry's left edge depends on the attachment button, which the
    // branches above may have moved.
    updateMessagesScrollView();
}

void TextConversationViewController::layoutHeaderButtons()
{
    // The header's right-hand buttons keep to its right edge.
    const int right = m_ui->whoAreWeTalkingToBox->width() - 16;
    // In a box 500 wide the right edge is 484. A call button of 30 starts at 454 and a join button
    // of 40 at 444, so x becomes 444. Both keep to the same edge, and hidden ones count too, so
    // the labels' width doesn't depend on which is shown.
    int x = right;
    for (HoverButton* button : {m_ui->callButton, m_ui->joinMeetingButton}) {
        button->move(right - button->width(), button->y());
        x = std::min(x, right - button->width());
    }
    m_ui->roomSettingsButton->move(x - 8 - m_ui->roomSettingsButton->width(), m_ui->roomSettingsButton->y());
    // With x at 444 and the labels starting at 50, the text gets 444 - 16 - 50 = 378. A very
    // narrow header gives 0 instead of a negative width.
    const int textWidth = std::max(0, x - 16 - m_ui->headerTextField->x());
    for (QLabel* label : {m_ui->singleTextField, m_ui->headerTextField, m_ui->subheaderTextField, m_ui->freeBusyLabel})
        label->resize(textWidth, label->height());
}

// Fits the entry between the attachment button and the right margin. With the button at 48 and 24
// wide the entry starts at 80; in a width of 600 it is 600 - 80 - 16 = 504 wide, or 518 in the
// meeting window with its margin of 2.
void TextConversationViewController::updateMessagesScrollView()
{
    QWidget* scroll = m_ui->messagesScrollView;
    const int x = m_ui->attachmentButton->x() + m_ui->attachmentButton->width() + (12 - 4);
    const int margin = m_isInMeetingWindow ? 2 : 16;
    const int superWidth = scroll->parentWidget()->width();
    // Once there are rows the table's width counts, if it is the smaller one. An empty table's
    // width isn't used.
    const int available = model().rowCount() > 0 ? std::min(table()->width(), superWidth) : superWidth;
    scroll->setGeometry(x, scroll->y(), std::max(0, available - x - margin), scroll->height());
}

// Grows the recipients' box with its text up to a limit. An empty field counts as 22 and gives 54.
// A document 34 high gives 34 + 6 + 32 = 72, and from a height of 40 on the box stays at 78, with
// the cursor scrolled into view.
void TextConversationViewController::updateToTextViewHeight()
{
    TextConversationToView* to = m_ui->toTextView;
    double content = 22;
    if (!to->document()->isEmpty())
        content = to->document()->size().height() + 6;
    const int height = content < 46 ? static_cast<int>(content + 32) : 78;
    m_ui->toAddressEntryBox->setFixedHeight(height);
    to->ensureCursorVisible();
}

// The messages' cached data is dropped before the rows are rebuilt, so nothing made for the old
// width is used again. hasMessageList comes first, as reading a placeholder's messages here would
// start a load with each resize.
void TextConversationViewController::windowDidResize()
{
    const ConversationPtr current = m_conversation;
    const auto messages =
        current && hasMessageList(*current) ? current->messages() : AbstractTextConversation::MessageList();
    if (!messages.isEmpty() && messages.first()) {
        for (const MessagePtr& message : messages)
            message->flushAllCachedData();
    }
    rebuildRows();
    updateHeader();
}

void TextConversationViewController::resizeEvent(QResizeEvent* event)
{
    ChatTableViewController::resizeEvent(event);
    layoutHeaderButtons();
    // Skipped before awakeFromNib is done, after teardown, and while a new conversation's
    // recipients are being edited; eventFilter still keeps the entry's width right in that last
    // case.
    if (m_didAwakeFromNib && !m_tornDown && !(isConversationRoom() && m_conversation->isNew() && m_canEditProfiles))
        windowDidResize();
}

void TextConversationViewController::fontMetricsChanged()
{
    ChatTableViewController::fontMetricsChanged();
    m_ui->messageTextView->setFontSize(fontMetrics().separatorFontSize);
    // The entry controller is made in setUpComposing and is null before that.
    if (m_entryController)
        m_entryController->setTypingFontSize(fontMetrics().separatorFontSize);
}

// Room menu

QMenu* TextConversationViewController::roomSettingsMenu()
{
    // Made once and then refilled for each opening. The controller is its parent and deletes it.
    if (!m_roomSettingsMenu) {
        m_roomSettingsMenu = new QMenu(this);
        m_roomSettingsMenu->setObjectName(QStringLiteral("roomSettingsMenu"));
    }
    return m_roomSettingsMenu;
}

// Fills the menu for the user's present rights, which can change while the room is open. An
// administrator gets every item. A plain member can add members if the room is open and can always
// leave. For anything but a room the menu stays empty.
void TextConversationViewController::rebuildRoomSettingsMenu()
{
    QMenu* menu = roomSettingsMenu();
    menu->clear();
    const auto room = chatRoom();
    if (!room)
        return;
    const auto membership = room->getMembershipByProfile(Session::currentProfile());
    // Someone without a membership record counts as no administrator.
    const bool admin = membership && membership->isAdmin();
    using Item = void (TextConversationViewController::*)();
    const auto add = [this, menu](const char* title, Item item) {
        connect(menu->addAction(viewText(title)), &QAction::triggered, this, item);
    };
    if (admin || room->isOpen())
        add("Add Members...", &TextConversationViewController::addMembersItemSelected);
    if (admin) {
        add("Edit Members...", &TextConversationViewController::editMembersItemSelected);
        add("Edit Chat Room...", &TextConversationViewController::editRoomItemSelected);
    }
    if (admin || room->isOpen())
        menu->addSeparator();
    add("Leave Chat Room", &TextConversationViewController::leaveRoomItemSelected);
    if (admin)
        add("Delete Chat Room", &TextConversationViewController::deleteRoomItemSelected);
}

// This and the next four methods hand the work to the roster, which has the windows and dialogs
// for it. Without a roster, as in a meeting's chat, they do nothing.
void TextConversationViewController::addMembersItemSelected()
{
    if (m_roomRoster)
        m_roomRoster->showContactWindow();
}

void TextConversationViewController::editMembersItemSelected()
{
    if (m_roomRoster)
        m_roomRoster->editMembersItemSelected();
}

void TextConversationViewController::editRoomItemSelected()
{
    if (m_roomRoster)
        m_roomRoster->editRoomItemSelected();
}

void TextConversationViewController::leaveRoomItemSelected()
{
    if (m_roomRoster)
        m_roomRoster->leaveRoomItemSelected();
}

void TextConversationViewController::deleteRoomItemSelected()
{
    if (m_roomRoster)
        m_roomRoster->deleteRoomItemSelected();
}

void TextConversationViewController::userClickedRoomSettingsButton()
{
    rebuildRoomSettingsMenu();
    QMenu* menu = roomSettingsMenu();
    HoverButton* button = m_ui->roomSettingsButton;
    if (!button->window())
        return;
    // A menu 180 wide under a button 24 wide starts at 24 - 180 + 60 = -96 from the button's left,
    // so it reaches 60 past the button's right edge. It opens 10 below the button.
    const QPoint at(button->width() - menu->sizeHint().width() + 60, button->height() + 10);
    menu->popup(button->mapToGlobal(at));
}

void TextConversationViewController::inviteToChatRoom()
{
    if (m_roomRoster)
        m_roomRoster->inviteToChatRoom();
}

void TextConversationViewController::closeEditMemberWindow()
{
    if (m_roomRoster)
        m_roomRoster->closeEditMemberWindow();
}

void TextConversationViewController::removeContactsController()
{
    if (m_contactsPopover)
        m_contactsPopover->close();
}

// Calls, join, favourite

void TextConversationViewController::userClickedCallButton()
{
    const auto me = Session::currentProfile();
    // With no signed-in profile there is no permission to ask about, and the call is refused just
    // the same.
    if (!me || !me->hasPermission(QStringLiteral("start_meeting"))) {
        m_host->showFeatureDisabledAlert(viewText("Your administrator has disabled starting a meeting."));
        return;
    }
    const auto room = chatRoom();
    // A text conversation has a settled set of people and calls them at once; a room first lets
    // the user choose.
    if (!room) {
        startCallWithProfiles(m_conversation->profiles());
        return;
    }
    // The main window takes one sheet at a time, so a second click, or a sheet opened by something
    // else, ends here.
    if (m_groupCallWindow || m_host->mainWindowHasAttachedSheet())
        return;
    auto* picker = new ProfilesPickerViewController(viewText("Call"));
    QList<std::shared_ptr<Profile>> people = room->subscribers();
    people += room->nonSubscribers();
    picker->loadProfiles(profilesSortedByFullName(profilesNotCurrentUser(people)));
    KivoLaunchpadWindow* sheet = LaunchpadDecorator::sheetWithContent(picker, viewText("Group Call"), false);
    m_groupCallWindow = sheet;
    picker->searchField()->setPlaceholderText(viewText("Search All Contacts"));
    QPointer<TextConversationViewController> self(this);
    picker->setSelectionHandler(
        [self, sheet](ProfilesPickerViewController&, const QList<ProfilesPickerViewController::Entry>& marked) {
            // A choice counts only while this sheet is the one noted, so a late call from a sheet
            // already closed starts nothing.
            if (!self || self->m_groupCallWindow != sheet)
                return;
            QList<std::shared_ptr<Profile>> chosen;
            for (const auto& entry : marked)
                chosen << entry->profile;
            // The sheet goes before the call starts, because starting one can close everything
            // else in the host.
            AttachWindowManager::endSheet(sheet, 0);
            self->startCallWithProfiles(chosen);
        });
    // Runs when the sheet ends, whether people were chosen or not, and makes the call button work
    // again.
    AttachWindowManager::attachWindow(sheet, m_host->mainWindow(), [self](void*) {
        if (self)
            self->m_groupCallWindow = nullptr;
    });
}

// With one other person the host's join panel opens and the meeting isn't saved here. With more,
// or with nobody else, it is saved first and joined when that succeeds. For example, the user and
// one colleague take the first way, the user and two colleagues the second.
void TextConversationViewController::startCallWithProfiles(const QList<std::shared_ptr<Profile>>& profiles)
{
    auto meeting = std::make_shared<AdHocMeeting>();
    meeting->setAttendees(profiles);
    meeting->setBridgeLocked(true);
    if (profilesNotCurrentUser(profiles).size() == 1) {
        m_host->closeEverything();
        m_host->showJoinPanelForMeeting(meeting);
        return;
    }
    // The answer comes after closeEverything may have removed this view, so the handlers hold the
    // host and the meeting but not the controller.
    std::shared_ptr<ChatViewHost> host = m_host;
    meeting->saveWithSuccess(
        [host, meeting](const ModelPtr&, const ModelList&) {
            host->closeEverything();
            host->joinCallForMeeting(meeting);
        },
        [host](const DravoModelError& error) {
            if (error.isFeaturedDisabledError())
                host->showFeatureDisabledAlert(viewText("Your administrator has disabled starting a meeting."));
            else
                showModelErrorAlert(error);
        });
}

// The room knows just its meeting's id, so the joinable meetings are looked up first;
// didLoadObjects picks the right one and joins it. One search runs at a time, and both its success
// and its failure clear the note.
void TextConversationViewController::userClickedJoinMeetingButton()
{
    if (m_joinableMeetingFinder)
        return;
    auto finder = std::make_shared<JoinableMeeting>();
    finder->setDelegate(m_callbacks);
    m_joinableMeetingFinder = finder;
    finder->findWithParams({});
}

void TextConversationViewController::userClickedFavoriteConversationButton()
{
    ConversationNavigator* navigator = m_host->navigator();
    if (!navigator)
        return;
    // The navigator's list decides which way the click goes, and the button is drawn again from
    // that same list afterwards.
    if (navigator->isConversationInFavorites(m_conversation))
        navigator->removeFavoriteConversation(m_conversation);
    else
        navigator->addFavoriteConversation(m_conversation);
    updateFavoriteButtons();
}

// Accessors

KivoMessageEntryTextView* TextConversationViewController::messageEntry() const
{
    return m_ui->messageTextView;
}

QWidget* TextConversationViewController::messageTextView()
{
    // Search results have no entry to type in, so callers of this one get null there.
    // messageEntry() gives the widget in all modes, even when it is hidden.
    return isSearchResults() ? nullptr : m_ui->messageTextView;
}

QWidget* TextConversationViewController::toTextView()
{
    return m_ui->toTextView;
}

AttachmentButton* TextConversationViewController::attachmentButton() const
{
    return m_ui->attachmentButton;
}

TextConversationToView* TextConversationViewController::toView() const
{
    return m_ui->toTextView;
}

HoverButton* TextConversationViewController::mentionButton() const
{
    return m_ui->mentionButton;
}

HoverButton* TextConversationViewController::callButton() const
{
    return m_ui->callButton;
}

HoverButton* TextConversationViewController::joinMeetingButton() const
{
    return m_ui->joinMeetingButton;
}

HoverButton* TextConversationViewController::roomSettingsButton() const
{
    return m_ui->roomSettingsButton;
}

HoverButton* TextConversationViewController::favoriteConversationButton() const
{
    return m_ui->favoriteConversationButton;
}

QFrame* TextConversationViewController::toAddressEntryBox() const
{
    return m_ui->toAddressEntryBox;
}

QFrame* TextConversationViewController::whoAreWeTalkingToBox() const
{
    return m_ui->whoAreWeTalkingToBox;
}

QLabel* TextConversationViewController::singleTextField() const
{
    return m_ui->singleTextField;
}

QLabel* TextConversationViewController::headerTextField() const
{
    return m_ui->headerTextField;
}

QLabel* TextConversationViewController::subheaderTextField() const
{
    return m_ui->subheaderTextField;
}

QLabel* TextConversationViewController::freeBusyLabel() const
{
    return m_ui->freeBusyLabel;
}

QLabel* TextConversationViewController::profileAvatar() const
{
    return m_ui->profileAvatar;
}

QSplitter* TextConversationViewController::splitView() const
{
    // The second section exists only for a room with a roster; otherwise the splitter holds the
    // messages alone.
    return m_ui->splitView;
}

} // namespace kivo
