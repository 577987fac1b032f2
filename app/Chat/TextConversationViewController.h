#pragma once

// The chat view: the messages of one conversation, new conversation, chat room, meeting chat or
// search-result list, with the header above them (who, call, join, room settings, favourite), the
// "To:" box of a new conversation, the room roster at the right (160 wide; it runs the room menu's
// operations) and the entry area below. One controller shows one kind for its whole life; the mode
// follows from the class of the conversation and two flags, decided only by the predicates below.
// Layout:
// TextConversationViewNew.ui, built in the constructor; awakeFromNib() does the one-time set-up
// (the factories call it; a second call only refreshes the entry's font).
//
// It pages through the record (one request of a kind at a time; newer pages only around a jump
// target), builds its rows with ChatViewRows (a page of older messages adds only its own rows in
// front), follows the record's callbacks and pushes, marks what is read when its window becomes
// active while the application is, keeps drafts, shows the search hits and opens their
// conversations, and starts calls and joins. The entry's recipients,
// mentions and sending are done by collaborators that reach the view through the accessors under
// "Entry"; a send failure goes to the put-back and queue handlers they set.
//
// Main thread only. The records and the profile manager reach the controller through a callback
// object that cleanupDelegatesAndUnregisterNotification() cuts loose, so nothing calls back after
// it (safe to call twice; the destructor calls it too). Alert buttons hold the controller weakly.
// The surroundings (main window, navigator, calls, meeting window) come through a ChatViewHost.
// Logs ids and record descriptions, never message text.

#include "app/Chat/AlertManager.h"
#include "app/Chat/ChatTableViewController.h"
#include "app/Chat/ChatViewRows.h"
#include "app/MainWindow/ChatView.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QTextCharFormat>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QAction;
class QFrame;
class QLabel;

namespace Ui {
class TextConversationViewNew;
}

namespace kivo {

class Alert;
class AttachmentButton;
class ChatContactsPopover;
class ChatEntryController;
class ChatMessageSender;
class ChatRecipientsController;
class ChatRoom;
class ChatViewHost;
class DravoModel;
class DravoModelError;
class HoverButton;
class KivoMessageEntryTextView;
class Profile;
class RoomRosterViewController;
class SearchResultsList;
class TextConversation;
class TextConversationToView;

class TextConversationViewController : public ChatTableViewController, public ChatView, public MessageResender {
    Q_OBJECT

public:
    enum class Mode { Conversation, NewConversation, ChatRoom, MeetingChat, SearchResults };

    using ConversationPtr = std::shared_ptr<AbstractTextConversation>;
    using MessagePtr = std::shared_ptr<AbstractTextMessage>;

    // The five ways to make one; each runs its set-up and awakeFromNib(). Without a host the
    // main window's (MainWindowChatViewHost).
    static std::unique_ptr<TextConversationViewController> withTextConversation(
        const std::shared_ptr<TextConversation>& conversation, bool canEditProfiles = false,
        std::shared_ptr<ChatViewHost> host = nullptr, std::shared_ptr<Clock> clock = nullptr);
    static std::unique_ptr<TextConversationViewController> withChatRoom(const std::shared_ptr<ChatRoom>& room,
                                                                        std::shared_ptr<ChatViewHost> host = nullptr,
                                                                        std::shared_ptr<Clock> clock = nullptr);
    // The chat of a running meeting inside the meeting window.
    static std::unique_ptr<TextConversationViewController> withMeetingChatRoom(
        const std::shared_ptr<ChatRoom>& room, std::shared_ptr<ChatViewHost> host = nullptr,
        std::shared_ptr<Clock> clock = nullptr);
    static std::unique_ptr<TextConversationViewController> withSearchResultsList(
        const std::shared_ptr<SearchResultsList>& list, std::shared_ptr<ChatViewHost> host = nullptr,
        std::shared_ptr<Clock> clock = nullptr);
    // Makes the main windows' chat views from now on.
    static void registerChatViewFactory();

    ~TextConversationViewController() override;

    // Mode.
    Mode mode() const;
    bool isSearchResults() const override;
    bool isChatRoom() const override;
    bool isConversationRoom() const;
    bool isMeetingChatRoom() const;
    bool isInMeetingWindow() const { return m_isInMeetingWindow; }
    bool isSameMeetingWithCurrentMeeting() const;
    bool isActiveTab() const;
    std::shared_ptr<ChatRoom> chatRoom() const;
    bool conversationContainsSameProfiles(const QList<std::shared_ptr<Profile>>& profiles) const;
    // The conversation whose messages the table shows.
    ConversationPtr currentConversation() const;
    ConversationPtr previewConversation() const { return m_previewConversation; }
    void setPreviewConversation(ConversationPtr conversation);
    bool canEditProfiles() const { return m_canEditProfiles; }
    // Recipients are committed: never editable again.
    void stopEditingProfiles() { m_canEditProfiles = false; }
    ChatViewHost& host() const { return *m_host; }

    // Set-up and teardown.
    void awakeFromNib();

    // Loading and rows.
    bool isLoadingFirstPage() const { return m_isLoadingFirstPage; }
    bool isLoadingNextPage() const { return m_isLoadingNextPage; }
    bool isLoadingPreviousPage() const { return m_isLoadingPreviousPage; }
    void setScrollBottomAfterLoading(bool scroll) { m_scrollBottomAfterLoading = scroll; }
    void startLoadingFirstPageMessages() { showLoadingProgress(true); }
    void stopLoadingFirstPageMessages() { showLoadingProgress(false); }
    // Asks the first page, marks it asked, subscribes the conversation.
    void loadAndSubscribeConversation();
    // Builds the rows again from the current conversation; the row count (0 while hidden).
    int rebuildRows();
    // The paging trigger: run on every scroll of the table.
    void pagingTrigger();
    // The "Unable to Retrieve Messages" alert while it is queued or shown.
    std::shared_ptr<Alert> retryRetrieveAlert() const { return m_retryRetrieveAlert; }
    // Puts `conversation` in place of the shown text conversation (recipients committed).
    void updateConversationWithConversation(const std::shared_ptr<TextConversation>& conversation);
    void loadDraftMessageForConversation(const ConversationPtr& conversation);
    void displaySearchResultsFound(const std::shared_ptr<SearchResultsList>& list);
    // Opens the conversation of the search hit `header` (the row's keys).
    using ChatTableViewController::searchJumpTo;
    void searchJumpTo(const QVariantMap& header);

    // Header, buttons and layout.
    void configureProfileAvatar();
    void updateFavoriteButtons();
    bool isFavoriteConversation() const;
    void updateMessagesScrollView();
    void updateToTextViewHeight();
    void windowDidResize();
    // The room menu's items for the current user, rebuilt on every click (titles in order, "" for
    // the separator).
    QMenu* roomSettingsMenu();
    void rebuildRoomSettingsMenu();

    // Calls, join, favourite.
    void userClickedCallButton();
    void startCallWithProfiles(const QList<std::shared_ptr<Profile>>& profiles);
    void userClickedJoinMeetingButton();
    void userClickedFavoriteConversationButton();
    void userClickedRoomSettingsButton();
    // The room menu's items, passed on to the roster (nothing without one).
    void addMembersItemSelected();
    void editMembersItemSelected();
    void editRoomItemSelected();
    void leaveRoomItemSelected();
    void deleteRoomItemSelected();
    QWidget* groupCallWindow() const { return m_groupCallWindow.data(); }
    bool hasJoinableMeetingFinder() const { return m_joinableMeetingFinder != nullptr; }

    // Read marking: the view's window became the active window.
    void windowDidBecomeMain();

    // Entry: what the recipients, mentions and sending work with.
    KivoMessageEntryTextView* messageEntry() const;
    AttachmentButton* attachmentButton() const;
    TextConversationToView* toView() const;
    HoverButton* mentionButton() const;
    HoverButton* callButton() const;
    HoverButton* joinMeetingButton() const;
    HoverButton* roomSettingsButton() const;
    HoverButton* favoriteConversationButton() const;
    QFrame* toAddressEntryBox() const;
    QFrame* whoAreWeTalkingToBox() const;
    QLabel* singleTextField() const;
    QLabel* headerTextField() const;
    QLabel* subheaderTextField() const;
    QLabel* freeBusyLabel() const;
    QLabel* profileAvatar() const;
    QSplitter* splitView() const;
    // The member list in the roster slot (160 wide) of a room that is not a meeting's chat.
    RoomRosterViewController* roomRosterViewController() const;
    const QTextCharFormat& typingAttributes() const { return m_typingAttributes; }
    bool hasSetRetrySendingMessage() const { return m_hasSetRetrySendingMessage; }
    void setHasSetRetrySendingMessage(bool set) { m_hasSetRetrySendingMessage = set; }
    // A failed send: the put-back into the entry, the queue of failed messages and the size alert.
    // Unset, nothing is put back, queued or shown.
    using FailedMessageHandler = std::function<void(const MessagePtr& message)>;
    void setPutBackHandler(FailedMessageHandler handler) { m_putBack = std::move(handler); }
    void setQueueFailedMessageHandler(FailedMessageHandler handler) { m_queueFailed = std::move(handler); }
    void setAttachmentTooLargeHandler(FailedMessageHandler handler) { m_attachmentTooLarge = std::move(handler); }
    // A warning with one "OK", queued for the main window.
    void showWarningAlert(const QString& messageText, const QString& informativeText);

    // The entry's recipients, mentions and sending, and the resend of a refused message.
    ChatEntryController* entryController() const { return m_entryController.get(); }
    ChatRecipientsController* recipientsController() const { return m_recipients.get(); }
    ChatMessageSender* sender() const { return m_sender.get(); }
    ChatContactsPopover* contactsPopover() const { return m_contactsPopover.get(); }
    void retrySendMessage(const MessagePtr& message) override;

    // ChatView.
    QWidget* view() override { return this; }
    ConversationPtr conversation() override { return m_conversation; }
    QWidget* messageTextView() override;
    QWidget* toTextView() override;
    void saveEditingMessage() override;
    void cleanUpDelegatesAndUnregisterNotification() override;
    void removeRoomRoster() override;
    void reloadDataAndScrollToBottom() override;
    void updateHeader() override;
    void inviteToChatRoom() override;
    void removeContactsController() override;
    void closeEditMemberWindow() override;

    void fontMetricsChanged() override;

    // Record callbacks (through the callback object).
    void didLoadObjects(const std::shared_ptr<DravoModel>& model, const QList<std::shared_ptr<DravoModel>>& objects);
    void didLoadObject(const std::shared_ptr<DravoModel>& model, const std::shared_ptr<DravoModel>& object);
    void didLoadPushObject(const std::shared_ptr<DravoModel>& model, const std::shared_ptr<DravoModel>& object,
                           const QString& type);
    void modelDidConnect(const std::shared_ptr<DravoModel>& model);
    void didFailWithError(const std::shared_ptr<DravoModel>& model, const DravoModelError& error);
    void retrieveMessageDidFailedWithType(int type);
    void presenceDidChange(std::optional<qint64> profileId);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Callbacks;
    class ComposeHosts;

    TextConversationViewController(ConversationPtr conversation, std::shared_ptr<ChatViewHost> host,
                                   std::shared_ptr<Clock> clock);
    void setUpTextConversation(bool canEditProfiles);
    void setUpChatRoom();
    void setUpSearchResultsList();
    void loadOpenTextConversation();
    void loadOpenChatRoom();
    void adoptTextConversation(const std::shared_ptr<TextConversation>& conversation);
    void initializeAutomationIdentifiers();
    void configureHoverButtons();
    void buildRoomRoster();
    void keepRosterWidth();
    void layoutHeaderButtons();
    void handleMeetingChatRoomMessageSent(const Notification& notification);
    void readRoom(const std::shared_ptr<ChatRoom>& room);
    void showRetryRetrieveAlert(int type);
    void showMentionLimitAlert(const QString& title, const QString& text);
    void keepTopAfterReload(int top, int heightBefore, int heightAfter);
    int contentHeight() const;
    void reloadAndScrollToEnd();
    // How many messages came before those the rows were last built from, when `messages` are
    // just those with older ones in front and the rows are still the ones built; else 0.
    qsizetype olderMessagesAdded(const AbstractTextConversation& conversation, ChatViewRows::Kind kind,
                                 const ChatViewRows::MessageList& messages) const;
    void setUpComposing();

    std::unique_ptr<Ui::TextConversationViewNew> m_ui;
    std::shared_ptr<ChatViewHost> m_host;
    std::shared_ptr<Callbacks> m_callbacks;
    ConversationPtr m_conversation;
    ConversationPtr m_previewConversation;
    bool m_canEditProfiles = false;
    bool m_isInMeetingWindow = false;
    bool m_isLoadingFirstPage = false;
    bool m_isLoadingNextPage = false;
    bool m_isLoadingPreviousPage = false;
    bool m_scrollBottomAfterLoading = false;
    bool m_hasSetRetrySendingMessage = false;
    bool m_didAwakeFromNib = false;
    bool m_searchResultsIconMoved = false;
    bool m_tornDown = false;
    std::shared_ptr<Alert> m_retryRetrieveAlert;
    // What the rows were last built from: the conversation (compared, never followed), the kind,
    // the messages and the model's revision after.
    struct RowsBuilt {
        const AbstractTextConversation* conversation = nullptr;
        ChatViewRows::Kind kind = ChatViewRows::Kind::Conversation;
        ChatViewRows::MessageList messages;
        quint64 revision = 0;
    };
    RowsBuilt m_rowsBuilt;
    std::shared_ptr<DravoModel> m_joinableMeetingFinder;
    QTextCharFormat m_typingAttributes;
    // The entry's selection while the window is minimised.
    std::optional<std::pair<int, int>> m_currentMessageEditingRange;
    QPointer<RoomRosterViewController> m_roomRoster;
    QPointer<QWidget> m_groupCallWindow;
    QPointer<QWidget> m_watchedWindow;
    QMenu* m_roomSettingsMenu = nullptr;
    FailedMessageHandler m_putBack;
    FailedMessageHandler m_queueFailed;
    FailedMessageHandler m_attachmentTooLarge;
    QList<ObserverToken> m_observers;
    // Declared last: the composing collaborators go first, while the widgets they watch still exist.
    std::unique_ptr<ComposeHosts> m_composeHosts;
    std::unique_ptr<ChatContactsPopover> m_contactsPopover;
    std::unique_ptr<ChatEntryController> m_entryController;
    std::unique_ptr<ChatRecipientsController> m_recipients;
    std::unique_ptr<ChatMessageSender> m_sender;
};

} // namespace kivo
