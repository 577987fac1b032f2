#include "app/Navigator/NavigatorViewController.h"

#include "app/Contacts/OnboardingTaskManager.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Navigator/NavigatorRowDelegate.h"
#include "app/Navigator/NavigatorRowLayout.h"
#include "app/Navigator/NavigatorTableView.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/ShowAlert.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Device.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Archive/DraftMessageArchive.h"
#include "common/Models/Base/DravoModelArrayAdditions.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/ChatRooms/AllChatRoomMention.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomMention.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "common/Models/ChatRooms/OpenChatRoom.h"
#include "common/Models/ChatRooms/PresentChatRoomMention.h"
#include "common/Models/Conversations/AbstractTextConversationArrayAdditions.h"
#include "common/Models/Conversations/FavoriteTextConversation.h"
#include "common/Models/Conversations/RecentTextConversation.h"
#include "common/Models/Conversations/SearchResultsList.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Conversations/TextConversationsManager.h"
#include "common/Models/Conversations/TextConversationsManagerDelegate.h"
#include "common/Models/Meetings/JoinableMeeting.h"
#include "common/Models/Meetings/JoinableMeetings.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Models/People/ProfileManagerDelegate.h"
#include "common/Services/ModelErrorAlert.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "ui_NavigatorView.h"

#include <QAction>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QSet>

#include <algorithm>

namespace kivo {

namespace {

using TextConversationPtr = std::shared_ptr<TextConversation>;
using RoomPtr = std::shared_ptr<ChatRoom>;
using ConversationPtr = std::shared_ptr<AbstractTextConversation>;

bool sameModel(const ModelPtr& a, const ModelPtr& b)
{
    return a && b && (a == b || a->isSameModel(b.get()));
}

QSet<qint64> profileIdSet(const AbstractTextConversation& conversation)
{
    QSet<qint64> ids;
    for (const qint64 id : conversation.profileIds().value_or(QList<qint64>{}))
        ids.insert(id);
    return ids;
}

// Two one-to-one or group conversations with the same participants, in any order.
bool sameParticipants(const ModelPtr& a, const ModelPtr& b)
{
    const auto left = std::dynamic_pointer_cast<TextConversation>(a);
    const auto right = std::dynamic_pointer_cast<TextConversation>(b);
    return left && right && profileIdSet(*left) == profileIdSet(*right);
}

bool hasOthers(const TextConversationPtr& conversation)
{
    if (!conversation)
        return false;
    const std::shared_ptr<Profile> me = Session::currentProfile();
    for (const std::shared_ptr<Profile>& profile : conversation->profiles())
        if (profile && !(me && profile->modelId() == me->modelId()))
            return true;
    return false;
}

// The conversation a favourite or unfavourite answered with: the answer's record when it names one,
// else the conversation asked about.
ModelPtr answeredConversation(const ModelPtr& answer, const ModelList& objects, const ModelPtr& asked)
{
    const ModelPtr first = objects.isEmpty() ? answer : objects.first();
    return first && first->modelId() ? first : asked;
}

bool hasMessagingPermission()
{
    const std::shared_ptr<Profile> profile = Session::currentProfile();
    return profile && profile->hasPermission(QStringLiteral("messaging"));
}

QString roomTabsKey()
{
    return QString::fromLatin1(kOrderedRoomTabsKey);
}

} // namespace

// What records, the conversations manager and the profile manager report, handed to the navigator
// while it lives.
class NavigatorViewController::Listener : public DravoModelDelegate,
                                          public TextConversationsManagerDelegate,
                                          public ProfileManagerDelegate {
public:
    explicit Listener(NavigatorViewController* navigator) : m_navigator(navigator) { }

    void didLoadObjects(const ModelPtr& model, const ModelList& objects) override
    {
        if (m_navigator)
            m_navigator->didLoadObjects(model, objects);
    }
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override
    {
        if (m_navigator)
            m_navigator->didLoadObject(model, object);
    }
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override
    {
        if (m_navigator)
            m_navigator->didFailWithError(model, error);
    }
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type) override
    {
        if (m_navigator)
            m_navigator->didLoadPushObject(model, object, type);
    }
    void didUpdateConversations(TextConversationsManager&, const QList<std::shared_ptr<TextConversation>>&) override
    {
        if (m_navigator)
            m_navigator->managerDidUpdateConversations();
    }
    void didUpdateConversation(TextConversationsManager&,
                               const std::shared_ptr<TextConversation>& conversation) override
    {
        if (m_navigator)
            m_navigator->managerDidUpdateConversation(conversation);
    }
    void didRecieveMessage(TextConversationsManager&, const std::shared_ptr<TextMessage>& message,
                           const std::shared_ptr<TextConversation>& conversation) override
    {
        if (m_navigator)
            m_navigator->managerDidReceiveMessage(message, conversation);
    }
    void didLoadConversation(TextConversationsManager&, const std::shared_ptr<TextConversation>& conversation) override
    {
        if (m_navigator)
            m_navigator->managerDidLoadConversation(conversation);
    }
    void didUpdateProfile(ProfileManager&, std::optional<qint64> profileId, qint32, qint32) override
    {
        if (m_navigator)
            m_navigator->profileDidChangePresence(profileId);
    }
    using ProfileManagerDelegate::didUpdateProfile;

private:
    QPointer<NavigatorViewController> m_navigator;
};

NavigatorViewController::NavigatorViewController(Environment environment, bool startLoading)
    : m_environment(std::move(environment)), m_ui(std::make_unique<Ui::NavigatorView>()),
      m_listener(std::make_shared<Listener>(this)), m_manager(TextConversationsManager::sharedInstance())
{
    if (!m_environment.calls)
        m_environment.calls = NavigatorCallHost::mainWindowCallHost();
    if (!m_environment.badge)
        m_environment.badge = NavigatorBadgeSink::windowBadgeSink();

    m_view = new QWidget;
    m_ui->setupUi(m_view);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    m_view->setPalette(palette);
    m_tableView = m_ui->tableView;
    m_tableView->setObjectName(QStringLiteral("table_conversations_leftNav"));
    m_model = new NavigatorModel(this);
    m_rowDelegate = new NavigatorRowDelegate(m_tableView);
    m_rowDelegate->applicationIsActive = [this] { return applicationIsActive(); };
    m_rowDelegate->hoveredRow = [this] { return m_tableView->hoveredRow(); };
    m_rowDelegate->pointer = [this] { return m_tableView->pointer(); };
    m_rowDelegate->isActiveConversation = [this](const ModelPtr& object) {
        return sameModel(object, m_activeConversation);
    };
    m_tableView->setModel(m_model);
    m_tableView->setItemDelegate(m_rowDelegate);
    m_model->beginDrag = [this](int row) { return beginDragAtRow(row); };
    m_model->acceptsDrop = [this](int row) { return acceptsDropAboveRow(row); };
    m_model->drop = [this](int row) { return dropAboveRow(row); };
    m_model->automationParts = [this](int row) {
        QVariantMap parts;
        if (const NavigatorRow* entry = m_model->rowAt(row)) {
            const QRect rect = m_tableView->visualRect(m_model->index(row, 0));
            for (const NavigatorRowDelegate::Part& part :
                 m_rowDelegate->automationParts(*entry, rect, m_tableView->hoveredRow() == row))
                parts.insert(part.identifier, part.rect);
        }
        return parts;
    };
    m_tableView->rowHasCloseButton = [this](int row) {
        const NavigatorRow* entry = m_model->rowAt(row);
        if (!entry)
            return false;
        const QRect rect = m_tableView->visualRect(m_model->index(row, 0));
        return m_rowDelegate->look(*entry, rect, m_tableView->hoveredRow() == row).closeButton;
    };
    m_tableView->closeClicked = [this](int row) { didCloseRow(row); };
    m_tableView->joinClicked = [this](int row) {
        const NavigatorRow* entry = m_model->rowAt(row);
        const auto meeting = entry ? std::dynamic_pointer_cast<Meeting>(entry->object) : nullptr;
        if (!meeting)
            return;
        // A join panel already on screen for the meeting: nothing more to do.
        if (m_environment.calls->hasJoinPanelForMeeting(meeting)
            && m_environment.calls->isJoinPanelVisibleForMeeting(meeting))
            return;
        userDidClickJoinButtonWithMeeting(meeting);
    };
    // Rows are shown on the next turn of the event loop: showing rebuilds the rows, which must not
    // happen inside the view's own handling of the click or key.
    m_tableView->rowClicked = [this](int row) {
        // While a new conversation is composed, clicking the selected row shows it again.
        if (m_newConversation)
            QMetaObject::invokeMethod(
                this, [this, row] { selectRow(row); }, Qt::QueuedConnection);
    };
    m_tableView->contextMenuForRow = [this](int row) { return contextMenuForRow(row); };
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) {
                if (selected.indexes().isEmpty())
                    return;
                const int row = selected.indexes().first().row();
                QMetaObject::invokeMethod(
                    this, [this, row] { selectRow(row); }, Qt::QueuedConnection);
            });

    if (m_manager)
        m_manager->setDelegate(m_listener);
    if (const std::shared_ptr<ProfileManager> profiles = ProfileManager::sharedInstance())
        profiles->addDelegate(m_listener);
    if (startLoading) {
        if (hasMessagingPermission()) {
            loadAllRooms();
            loadAllFavoriteConversations();
            loadAllRecentConversations();
        }
        loadJoinableMeetings();
        if (m_manager)
            setDevice(m_manager->device());
        if (const std::shared_ptr<Profile> me = Session::currentProfile())
            subscribePresenceChannel(me->presenceChannel());
    }
    rebuildRows();
}

NavigatorViewController::~NavigatorViewController()
{
    m_tornDown = true;
    if (const std::shared_ptr<ProfileManager> profiles = ProfileManager::sharedInstance()) {
        profiles->removeDelegate(m_listener);
        // The presence the navigator followed ends with it (signed out, window closed).
        for (const QString& channel : std::as_const(m_presenceChannels))
            profiles->unsubscribePresenceChannel(channel);
    }
    saveTabs();
    unsubscribeAllRooms();
    if (m_manager) {
        for (const TextConversationPtr& conversation : m_manager->conversations())
            if (conversation)
                conversation->removeDelegate(m_listener);
        if (m_manager->delegate() == m_listener)
            m_manager->setDelegate(nullptr);
    }
    if (m_device)
        m_device->removeDelegate(m_listener);
    for (const std::shared_ptr<JoinableMeeting>& meeting : m_joinableMeetings)
        if (meeting && meeting->call())
            meeting->call()->removeDelegate(m_listener);
    for (const auto& ringing : m_ringingCalls)
        if (ringing.first)
            ringing.first->setDelegate(nullptr);
    for (const ModelPtr& load : {ModelPtr(m_findAll), ModelPtr(m_findAllFavoriteConversations),
                                 ModelPtr(m_findAllRecentConversations), ModelPtr(m_joinableMeetingFinder)})
        if (load)
            load->setDelegate(nullptr);
    m_tableView->setItemDelegate(nullptr);
    m_tableView->setModel(nullptr);
    delete m_view.data();
}

void NavigatorViewController::registerNavigator()
{
    MainWindowController::registerNavigatorFactory([] { return std::make_unique<NavigatorViewController>(); });
}

void NavigatorViewController::clearTabs()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(QString::fromLatin1(kOrderedRoomTabsKey));
    defaults.removeObjectForKey(QString::fromLatin1(kOrderedConversationTabsKey));
}

QWidget* NavigatorViewController::view()
{
    return m_view.data();
}

// Environment

bool NavigatorViewController::applicationIsActive() const
{
    if (m_environment.applicationIsActive)
        return m_environment.applicationIsActive();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool NavigatorViewController::windowIsMain() const
{
    if (m_environment.windowIsMain)
        return m_environment.windowIsMain();
    return m_view && m_view->window()->isActiveWindow();
}

void NavigatorViewController::showHomeScreen()
{
    if (m_environment.showHomeScreen) {
        m_environment.showHomeScreen();
        return;
    }
    if (auto* main = dynamic_cast<MainWindowController*>(m_delegate))
        main->showHomeScreenView();
}

void NavigatorViewController::offerCoachMark()
{
    if (m_environment.showCoachMark) {
        m_environment.showCoachMark();
        return;
    }
    if (auto* main = dynamic_cast<MainWindowController*>(m_delegate))
        main->showCoachMarkWindowController();
}

void NavigatorViewController::alert(const QString& text)
{
    ShowAlert::showAlertWithMessage(text);
}

// Rows

QList<TextConversationPtr> NavigatorViewController::visibleRecentTextConversationTabs() const
{
    QList<TextConversationPtr> visible;
    if (!m_manager)
        return visible;
    const QList<TextConversationPtr> list = m_manager->conversations();
    if (list.isEmpty() && m_closeableConversations.isEmpty())
        return visible;
    const QHash<qint64, TextConversationPtr>& held = m_conversationIndex.byId(list);
    const QSet<qint64> favorites(m_favoriteConversationTabs.begin(), m_favoriteConversationTabs.end());
    for (const TextConversationPtr& conversation : m_closeableConversations)
        if (conversation && !(conversation->modelId() && favorites.contains(*conversation->modelId())))
            visible.append(conversation);
    for (const qint64 id : m_recentConversationTabs) {
        if (visible.size() > kNavigatorMaximumRecentRows)
            break;
        if (favorites.contains(id))
            continue;
        if (const TextConversationPtr conversation = held.value(id))
            visible.append(conversation);
    }
    if (visible.size() > kNavigatorMaximumRecentRows)
        visible.resize(kNavigatorMaximumRecentRows);
    return visible;
}

QList<TextConversationPtr> NavigatorViewController::activeConversations() const
{
    QList<TextConversationPtr> tabs;
    if (!m_manager)
        return tabs;
    const QHash<qint64, TextConversationPtr>& held = conversationsById();
    QSet<const TextConversation*> taken;
    auto take = [&](const TextConversationPtr& conversation) {
        if (conversation && !taken.contains(conversation.get())) {
            taken.insert(conversation.get());
            tabs.append(conversation);
        }
    };
    for (const qint64 id : m_favoriteConversationTabs)
        take(held.value(id));
    for (const qint64 id : m_recentConversationTabs)
        take(held.value(id));
    for (const TextConversationPtr& conversation : m_closeableConversations)
        take(conversation);
    return tabs;
}

QList<TextConversationPtr> NavigatorViewController::recentConversations() const
{
    QList<TextConversationPtr> recent;
    if (!m_manager)
        return recent;
    const QHash<qint64, TextConversationPtr>& held = conversationsById();
    for (const qint64 id : m_recentConversationTabs)
        if (const TextConversationPtr conversation = held.value(id))
            recent.append(conversation);
    return recent;
}

const QHash<qint64, TextConversationPtr>& NavigatorViewController::conversationsById() const
{
    static const QHash<qint64, TextConversationPtr> none;
    return m_manager ? m_conversationIndex.byId(m_manager->conversations()) : none;
}

NavigatorSectionCounts NavigatorViewController::sectionCounts() const
{
    return {int(m_searchResults.size()), int(m_joinableMeetings.size()), int(m_activeRoomTabs.size()),
            int(m_favoriteConversationTabs.size()), int(visibleRecentTextConversationTabs().size())};
}

ModelPtr NavigatorViewController::rowObject(int section, int item) const
{
    if (item < 0)
        return nullptr;
    switch (section) {
    case kNavigatorSearchResults: return item < m_searchResults.size() ? m_searchResults[item] : nullptr;
    case kNavigatorCallsAndMeetings: return item < m_joinableMeetings.size() ? m_joinableMeetings[item] : nullptr;
    case kNavigatorChatRooms:
        return item < m_activeRoomTabs.size() ? chatRoomWithModelId(m_activeRoomTabs[item]) : nullptr;
    case kNavigatorFavorites:
        return item < m_favoriteConversationTabs.size()
            ? favoriteConversationWithModelId(m_favoriteConversationTabs[item])
            : nullptr;
    case kNavigatorRecentMessages: {
        const QList<TextConversationPtr> visible = visibleRecentTextConversationTabs();
        return item < visible.size() ? visible[item] : nullptr;
    }
    default: return nullptr;
    }
}

bool NavigatorViewController::rowIsActive(const ModelPtr& object)
{
    if (!object || !m_activeConversation)
        return false;
    if (sameModel(object, m_activeConversation) || sameParticipants(object, m_activeConversation)) {
        // The list's instance replaces the one held before.
        m_activeConversation = std::dynamic_pointer_cast<AbstractTextConversation>(object);
        return true;
    }
    return false;
}

void NavigatorViewController::rebuildRows()
{
    const QList<TextConversationPtr> visibleRecent = visibleRecentTextConversationTabs();
    const NavigatorSectionCounts counts{int(m_searchResults.size()), int(m_joinableMeetings.size()),
                                        int(m_activeRoomTabs.size()), int(m_favoriteConversationTabs.size()),
                                        int(visibleRecent.size())};
    std::vector<NavigatorRow> rows;
    rows.reserve(navigatorRowCount(counts));
    const std::shared_ptr<Meeting> windowMeeting = m_environment.calls->meetingWindowMeeting();
    const std::shared_ptr<Profile> me = Session::currentProfile();
    int selected = -1;
    for (int section = 0; section < kNavigatorSectionCount; ++section) {
        if (counts[section] <= 0)
            continue;
        NavigatorRow header;
        header.index = {section, -1};
        rows.push_back(std::move(header));
        for (int item = 0; item < counts[section]; ++item) {
            NavigatorRow row;
            row.index = {section, item};
            row.object = section == kNavigatorRecentMessages ? ModelPtr(visibleRecent[item]) : rowObject(section, item);
            if (const auto meeting = std::dynamic_pointer_cast<Meeting>(row.object)) {
                row.active = windowMeeting && windowMeeting->modelId() == meeting->modelId();
                row.highlighted = m_selectedMeeting && m_selectedMeeting->modelId() == meeting->modelId();
            } else if (row.object) {
                row.active = rowIsActive(row.object);
                if (row.active)
                    selected = int(rows.size());
                if (const auto text = std::dynamic_pointer_cast<TextConversation>(row.object)) {
                    const QString channel = text->presenceChannel();
                    if (!channel.isEmpty() && !m_presenceChannels.contains(channel)) {
                        if (me && me->modelId() && channel.contains(QStringLiteral("!%1!").arg(*me->modelId())))
                            KLOG_ERROR("presenceChannel: %s for conversation: %s contains profileId for current "
                                       "user: %lld",
                                       qUtf8Printable(channel), qUtf8Printable(text->description()),
                                       static_cast<long long>(*me->modelId()));
                        subscribePresenceChannel(channel);
                    }
                }
            }
            rows.push_back(std::move(row));
        }
    }
    m_model->setRows(counts, std::move(rows));
    // The selection follows the active conversation without announcing itself again.
    const QSignalBlocker blocker(m_tableView->selectionModel());
    m_tableView->selectionModel()->clearSelection();
    if (selected >= 0)
        m_tableView->selectionModel()->setCurrentIndex(m_model->index(selected, 0),
                                                       QItemSelectionModel::ClearAndSelect);
}

void NavigatorViewController::reload()
{
    rebuildRows();
    m_tableView->viewport()->update();
}

void NavigatorViewController::subscribePresenceChannel(const QString& channel)
{
    if (channel.isEmpty() || m_presenceChannels.contains(channel))
        return;
    if (const std::shared_ptr<ProfileManager> profiles = ProfileManager::sharedInstance()) {
        profiles->subscribePresenceChannel(channel);
        m_presenceChannels.insert(channel);
    }
}

void NavigatorViewController::reloadRow(int row)
{
    if (row >= 0)
        m_model->rowChanged(row);
}

RoomPtr NavigatorViewController::chatRoomWithModelId(std::optional<qint64> id) const
{
    return m_roomIndex.find(m_chatRooms, id);
}

TextConversationPtr NavigatorViewController::favoriteConversationWithModelId(std::optional<qint64> id) const
{
    if (!id || !m_favoriteConversationTabs.contains(*id))
        return nullptr;
    return conversationsById().value(*id);
}

int NavigatorViewController::rowIndexForConversation(const ConversationPtr& conversation) const
{
    if (!conversation)
        return -1;
    const NavigatorSectionCounts counts = sectionCounts();
    if (std::dynamic_pointer_cast<ChatRoom>(conversation))
        return conversation->modelId()
            ? navigatorRowForSection(counts, kNavigatorChatRooms, m_activeRoomTabs.indexOf(*conversation->modelId()))
            : -1;
    if (const auto search = std::dynamic_pointer_cast<SearchResultsList>(conversation)) {
        for (int i = 0; i < m_searchResults.size(); ++i)
            if (m_searchResults[i]->searchText() == search->searchText())
                return navigatorRowForSection(counts, kNavigatorSearchResults, i);
        return -1;
    }
    if (std::dynamic_pointer_cast<TextConversation>(conversation)) {
        if (conversation->modelId() && m_favoriteConversationTabs.contains(*conversation->modelId()))
            return navigatorRowForSection(counts, kNavigatorFavorites,
                                          m_favoriteConversationTabs.indexOf(*conversation->modelId()));
        const QList<TextConversationPtr> visible = visibleRecentTextConversationTabs();
        for (int i = 0; i < visible.size(); ++i)
            if (visible[i] == conversation || (!conversation->isNew() && sameModel(visible[i], conversation)))
                return navigatorRowForSection(counts, kNavigatorRecentMessages, i);
    }
    return -1;
}

// Selection

void NavigatorViewController::setActiveConversation(const ConversationPtr& conversation)
{
    m_activeConversation = conversation;
    if (conversation)
        m_selectedMeeting = nullptr;
}

void NavigatorViewController::setSelectedMeeting(const std::shared_ptr<Meeting>& meeting)
{
    m_selectedMeeting = meeting;
    if (meeting)
        m_activeConversation = nullptr;
}

bool NavigatorViewController::shouldSelectRow(int row)
{
    const NavigatorRowIndex index = navigatorTranslateRow(sectionCounts(), row);
    if (!index.isValid() || index.isHeader())
        return false;
    switch (index.section) {
    case kNavigatorSearchResults: return true;
    case kNavigatorChatRooms: return m_initialChatRoomsLoaded;
    case kNavigatorFavorites: return m_initialFavoriteConversationsLoaded;
    case kNavigatorRecentMessages: return m_initialRecentConversationsLoaded;
    default: return false;
    }
}

void NavigatorViewController::selectRow(int row)
{
    if (!shouldSelectRow(row)) {
        rebuildRows(); // the selection goes back to the active row
        return;
    }
    const NavigatorRowIndex index = navigatorTranslateRow(sectionCounts(), row);
    selectTableSection(index.section, index.item);
}

void NavigatorViewController::selectTableSection(int section, int item)
{
    if (section == kNavigatorCallsAndMeetings)
        return;
    if (const auto conversation = std::dynamic_pointer_cast<AbstractTextConversation>(rowObject(section, item)))
        showConversation(conversation);
}

void NavigatorViewController::showConversation(const ConversationPtr& conversation)
{
    showConversation(conversation, false);
}

void NavigatorViewController::showConversation(const ConversationPtr& given, bool fromSearchResults)
{
    ConversationPtr conversation = given;
    if (conversation && !fromSearchResults) {
        conversation->setJumpToId(std::nullopt);
        conversation->setJumpToIdFlashed(false);
    }
    if (const auto room = std::dynamic_pointer_cast<ChatRoom>(conversation))
        conversation = addRoom(room);
    const bool same = conversation == m_activeConversation
        || (conversation && m_activeConversation && !conversation->isNew()
            && sameModel(conversation, m_activeConversation));
    if (!same) {
        setActiveConversation(conversation);
        if (m_newConversation && (!m_newConversation->isNew() || hasOthers(m_newConversation)))
            m_newConversation.reset();
        if (ConversationNavigatorDelegate* delegate = m_delegate) {
            if (conversation && conversation == m_newConversation && !hasOthers(m_newConversation))
                delegate->navigatorDidCreateNewConversation(*this, conversation);
            else
                delegate->navigatorDidSelectConversation(*this, conversation);
        }
        if (conversation && applicationIsActive()) {
            if (const auto room = std::dynamic_pointer_cast<ChatRoom>(conversation)) {
                room->setLocalUnreadMessagesCount(0);
                room->readAllChatRoomMentions();
            } else if (const auto text = std::dynamic_pointer_cast<TextConversation>(conversation)) {
                if (!text->isNew())
                    text->markAllMessagesRead();
            }
        }
        setDockBadge();
    }
    if (const auto text = std::dynamic_pointer_cast<TextConversation>(conversation))
        if (!containsTabForConversation(text))
            openTabForConversation(text);
    rebuildRows();
    if (m_view && m_view->window() && m_view->window()->isMinimized())
        m_view->window()->showNormal();
}

void NavigatorViewController::performSearch(const QString& query, const QString& displayString)
{
    const std::shared_ptr<SearchResultsList> search = SearchResultsList::initWithSearch(query, displayString);
    search->setProfiles({});
    m_searchResults.clear();
    m_searchResults.append(search);
    showConversation(search);
}

void NavigatorViewController::createNewConversation()
{
    if (m_newConversation && !m_newConversation->isNew())
        m_newConversation.reset();
    if (!m_newConversation) {
        m_newConversation = std::make_shared<TextConversation>();
        openTabForConversation(m_newConversation);
    }
    rebuildRows();
    showConversation(m_newConversation);
}

bool NavigatorViewController::isNewConversationHighlighted() const
{
    return m_newConversation && m_newConversation == m_activeConversation;
}

void NavigatorViewController::replaceNewConversation(const TextConversationPtr& given)
{
    TextConversationPtr conversation = given;
    if (m_newConversation) {
        m_newConversation.reset();
        if (conversation && conversation->isNew() && m_manager)
            if (const TextConversationPtr held =
                    textConversationWithProfiles(m_manager->conversations(), conversation->profiles()))
                conversation = held;
    }
    if (reconcileCloseableConversations() && conversation) {
        if (!conversation->draftMessage())
            if (const TextConversationPtr recent =
                    textConversationWithProfiles(recentConversations(), conversation->profiles()))
                if (recent->draftMessage())
                    conversation->setDraftMessage(recent->draftMessage());
        showConversationForProfiles(conversation->profiles());
    }
}

void NavigatorViewController::showConversationForProfiles(const QList<std::shared_ptr<Profile>>& given)
{
    const std::shared_ptr<Profile> me = Session::currentProfile();
    if (!me || given.isEmpty())
        return;
    QList<std::shared_ptr<Profile>> profiles;
    for (const std::shared_ptr<Profile>& profile : given)
        if (profile && profile->modelId() != me->modelId())
            profiles.append(profile);
    const bool others = !profiles.isEmpty();
    profiles.append(me);
    TextConversationPtr found =
        m_manager ? textConversationWithProfiles(m_manager->conversations(), profiles) : nullptr;
    if (found) {
        if (!(found->modelId() && m_recentConversationTabs.contains(*found->modelId()))
            && !m_closeableConversations.contains(found))
            m_closeableConversations.append(found);
        rebuildRows();
    } else {
        found = textConversationWithProfiles(m_closeableConversations + recentConversations(), profiles);
        if (!found) {
            if (!others)
                return;
            found = std::make_shared<TextConversation>();
            found->setProfiles(profiles);
            openTabForConversation(found);
        }
    }
    showConversation(found);
}

void NavigatorViewController::setDefaultTabIfNecessary()
{
    if (!m_initialChatRoomsLoaded || !m_initialFavoriteConversationsLoaded || !m_initialRecentConversationsLoaded)
        return;
    if (m_activeConversation || m_selectedMeeting)
        return;
    if (m_environment.calls->meetingWindowMeeting()) {
        showActiveMeeting();
        return;
    }
    ConversationPtr first;
    if (!m_activeRoomTabs.isEmpty())
        first = chatRoomWithModelId(m_activeRoomTabs.first());
    if (!first && !m_favoriteConversationTabs.isEmpty())
        first = favoriteConversationWithModelId(m_favoriteConversationTabs.first());
    if (!first && !m_recentConversationTabs.isEmpty())
        first = conversationsById().value(m_recentConversationTabs.first());
    if (first)
        showConversation(first);
    else
        showHomeScreen();
}

void NavigatorViewController::showActiveMeeting()
{
    const std::shared_ptr<Meeting> windowMeeting = m_environment.calls->meetingWindowMeeting();
    const std::shared_ptr<Call> call = Call::activeCall();
    if (!windowMeeting)
        return;
    if (call && call->meeting() && call->meeting()->modelId() != windowMeeting->modelId())
        return;
    m_environment.calls->presentJoinPanelForMeeting(windowMeeting, true);
    setSelectedMeeting(windowMeeting);
    rebuildRows();
}

void NavigatorViewController::didAnswerCallWithMeeting(const std::shared_ptr<Meeting>& meeting)
{
    setSelectedMeeting(meeting);
    rebuildRows();
}

void NavigatorViewController::deselectCallTab()
{
    m_selectedMeeting = nullptr;
    rebuildRows();
}

void NavigatorViewController::deselectAnyTab()
{
    m_activeConversation = nullptr;
    m_selectedMeeting = nullptr;
    rebuildRows();
}

bool NavigatorViewController::activeConversationIsChatRoom() const
{
    return std::dynamic_pointer_cast<ChatRoom>(m_activeConversation) != nullptr;
}

bool NavigatorViewController::activeConversationIsOpenRoomOrCurrentUserIsAdmin()
{
    const auto room = std::dynamic_pointer_cast<ChatRoom>(m_activeConversation);
    if (!room || Session::currentSessionIsAnonymous())
        return false;
    const std::shared_ptr<ChatRoomMembership> membership = room->getMembershipByProfile(Session::currentProfile());
    return (membership && membership->isAdmin()) || room->isOpen();
}

bool NavigatorViewController::validateMenuItem(const QString& action, int)
{
    return action == QLatin1String("activateNextTab") || action == QLatin1String("activatePreviousTab");
}

bool NavigatorViewController::isConversationInFavorites(const ConversationPtr& conversation)
{
    if (std::dynamic_pointer_cast<FavoriteTextConversation>(conversation))
        return true;
    if (std::dynamic_pointer_cast<TextConversation>(conversation))
        return conversation->modelId() && m_favoriteConversationTabs.contains(*conversation->modelId());
    return false;
}

bool NavigatorViewController::activeConversationTabsContain(const ConversationPtr& conversation)
{
    return rowIndexForConversation(conversation) >= 0;
}

bool NavigatorViewController::containsTabForConversation(const ConversationPtr& conversation) const
{
    // Among the tab conversations: the manager's conversation of a favourite or recent id (the
    // same record has the same id), or a closeable conversation.
    if (!conversation)
        return false;
    const auto isTab = [&conversation](const TextConversationPtr& tab) {
        return tab && (tab == conversation || (!conversation->isNew() && sameModel(tab, conversation)));
    };
    if (std::any_of(m_closeableConversations.begin(), m_closeableConversations.end(), isTab))
        return true;
    const std::optional<qint64> id = conversation->modelId();
    return id && (m_favoriteConversationTabs.contains(*id) || m_recentConversationTabs.contains(*id))
        && isTab(conversationsById().value(*id));
}

void NavigatorViewController::closeActiveConversation()
{
    closeTabAtIndex(rowIndexForActiveConversation());
}

void NavigatorViewController::closeConversation(const ConversationPtr& conversation)
{
    closeTabAtIndex(rowIndexForConversation(conversation));
}

void NavigatorViewController::didCloseRow(int row)
{
    closeTabAtIndex(row);
    setDockBadge();
}

QMenu* NavigatorViewController::contextMenuForRow(int row)
{
    const NavigatorRow* entry = m_model->rowAt(row);
    const auto conversation = entry ? std::dynamic_pointer_cast<TextConversation>(entry->object) : nullptr;
    if (!conversation || !hasOthers(conversation))
        return nullptr;
    auto* menu = new QMenu(m_tableView);
    const bool favorite = isConversationInFavorites(conversation);
    QAction* item =
        menu->addAction(favorite ? applicationString("Remove from Favorites") : applicationString("Add to Favorites"));
    connect(item, &QAction::triggered, this, [this, conversation] {
        if (isConversationInFavorites(conversation))
            removeFavoriteConversation(conversation);
        else
            addFavoriteConversation(conversation);
    });
    return menu;
}

// Tabs

void NavigatorViewController::openTabForRoom(const RoomPtr& room)
{
    if (!room)
        return;
    if (room->modelId() && !m_activeRoomTabs.contains(*room->modelId()))
        m_activeRoomTabs.insert(0, *room->modelId());
    archiveActiveRoomTabs();
    room->openTab();
}

void NavigatorViewController::openTabForConversation(const TextConversationPtr& conversation)
{
    if (!conversation)
        return;
    if (!conversation->isNew()) {
        if (!m_closeableConversations.contains(conversation)) {
            m_recentConversationTabs.removeAll(*conversation->modelId());
            m_recentConversationTabs.insert(0, *conversation->modelId());
        }
        return;
    }
    if (m_closeableConversations.contains(conversation))
        return;
    for (const TextConversationPtr& held : m_closeableConversations)
        if (held != conversation && hasOthers(conversation) && sameParticipants(held, conversation))
            return;
    // The new-message tab stays first.
    const int position = m_newConversation && m_newConversation != conversation ? 1 : 0;
    if (position > m_closeableConversations.size())
        return;
    m_closeableConversations.insert(position, conversation);
}

void NavigatorViewController::openTabForFavoriteConversation(const TextConversationPtr& conversation)
{
    if (conversation && conversation->modelId() && !m_favoriteConversationTabs.contains(*conversation->modelId()))
        m_favoriteConversationTabs.append(*conversation->modelId());
}

RoomPtr NavigatorViewController::addRoom(const RoomPtr& room)
{
    if (!room)
        return nullptr;
    if (room->modelId() && m_activeRoomTabs.contains(*room->modelId())) {
        if (const RoomPtr held = chatRoomWithModelId(room->modelId())) {
            if (held != room) {
                held->setJumpToId(room->jumpToId());
                held->setJumpToIdFlashed(room->jumpToIdFlashed());
            }
            return held;
        }
    }
    RoomPtr held = chatRoomWithModelId(room->modelId());
    if (held) {
        if (held != room)
            held->updateModelPropertiesWithModel(*room);
    } else {
        held = room;
        m_chatRooms.append(room);
    }
    subscribeRoom(held);
    openTabForRoom(held);
    rebuildRows();
    m_tableView->scrollTo(m_model->index(std::min<int>(m_activeRoomTabs.size(), m_model->rowCount() - 1), 0));
    setDockBadge();
    return held;
}

void NavigatorViewController::clearDraft(const ConversationPtr& conversation)
{
    if (conversation)
        conversation->clearDraftMessage();
}

void NavigatorViewController::closeTabAtIndex(int row)
{
    const NavigatorRowIndex index = navigatorTranslateRow(sectionCounts(), row);
    if (!index.isValid() || index.isHeader())
        return;
    const int i = index.item;
    switch (index.section) {
    case kNavigatorSearchResults: {
        if (i < m_searchResults.size())
            m_searchResults.removeAt(i);
        if (!m_activeRoomTabs.isEmpty()) {
            if (const RoomPtr first = chatRoomWithModelId(m_activeRoomTabs.first())) {
                showConversation(first);
                break;
            }
        }
        showConversation(nullptr);
        showHomeScreen();
        break;
    }
    case kNavigatorCallsAndMeetings: return;
    case kNavigatorChatRooms: {
        if (i >= m_activeRoomTabs.size())
            return;
        const RoomPtr room = chatRoomWithModelId(m_activeRoomTabs[i]);
        if (room)
            room->closeTab();
        m_activeRoomTabs.removeAt(i);
        if (room) {
            m_chatRooms.removeAll(room);
            unsubscribeRoom(room);
        }
        if (room && sameModel(room, m_activeConversation)) {
            if (m_activeRoomTabs.isEmpty()) {
                showConversation(nullptr);
                showHomeScreen();
            } else {
                showConversation(chatRoomWithModelId(m_activeRoomTabs[std::min<int>(i, m_activeRoomTabs.size() - 1)]));
            }
        }
        clearDraft(room);
        break;
    }
    case kNavigatorFavorites: {
        if (i >= m_favoriteConversationTabs.size())
            return;
        const qint64 id = m_favoriteConversationTabs[i];
        const TextConversationPtr favorite = favoriteConversationWithModelId(id);
        m_favoriteConversationTabs.removeAt(i);
        if (favorite && sameModel(favorite, m_activeConversation)) {
            if (!m_favoriteConversationTabs.isEmpty()) {
                showConversation(favoriteConversationWithModelId(
                    m_favoriteConversationTabs[std::min<int>(i, m_favoriteConversationTabs.size() - 1)]));
            } else if (const QList<TextConversationPtr> recent = visibleRecentTextConversationTabs();
                       !recent.isEmpty()) {
                showConversation(recent.first());
            } else {
                showConversation(nullptr);
                showHomeScreen();
            }
        }
        if (!m_recentConversationTabs.contains(id))
            clearDraft(favorite);
        break;
    }
    case kNavigatorRecentMessages: {
        const QList<TextConversationPtr> visible = visibleRecentTextConversationTabs();
        if (i >= visible.size())
            return;
        const TextConversationPtr conversation = visible[i];
        if (!conversation->isNew() && m_recentConversationTabs.contains(*conversation->modelId())) {
            conversation->hide();
            m_recentConversationTabs.removeAll(*conversation->modelId());
        }
        m_closeableConversations.removeAll(conversation);
        if (conversation == m_newConversation)
            m_newConversation.reset();
        const bool wasActive = conversation == m_activeConversation
            || (!conversation->isNew() && sameModel(conversation, m_activeConversation));
        if (wasActive) {
            const QList<TextConversationPtr> left = visibleRecentTextConversationTabs();
            if (!left.isEmpty()) {
                showConversation(left[std::min<int>(i, left.size() - 1)]);
            } else {
                setActiveConversation(nullptr);
                setDefaultTabIfNecessary();
            }
        }
        if (!(conversation->modelId() && m_favoriteConversationTabs.contains(*conversation->modelId())))
            clearDraft(conversation);
        if (const std::shared_ptr<ProfileManager> profiles = ProfileManager::sharedInstance())
            profiles->unsubscribePresenceChannel(conversation->presenceChannel());
        m_presenceChannels.remove(conversation->presenceChannel());
        break;
    }
    default: return;
    }
    archiveActiveRoomTabs();
    rebuildRows();
}

int NavigatorViewController::rowForActiveTab() const
{
    for (int row = m_model->rowCount() - 1; row >= 0; --row) {
        const NavigatorRow* entry = m_model->rowAt(row);
        if (entry && !entry->index.isHeader()
            && (entry->index.section == kNavigatorCallsAndMeetings ? entry->highlighted
                                                                   : sameModel(entry->object, m_activeConversation)))
            return row;
    }
    return -1;
}

void NavigatorViewController::activateNextTab()
{
    if (m_activeConversation || m_selectedMeeting)
        advanceActivatedTabIndex(+1);
    else
        setDefaultTabIfNecessary();
}

void NavigatorViewController::activatePreviousTab()
{
    if (!m_activeConversation && !m_selectedMeeting)
        setDefaultTabIfNecessary();
    advanceActivatedTabIndex(-1);
}

void NavigatorViewController::advanceActivatedTabIndex(int step)
{
    const NavigatorSectionCounts counts = sectionCounts();
    const int rows = navigatorRowCount(counts);
    if (rows == 0)
        return;
    const int start = rowForActiveTab();
    const NavigatorRowIndex from = navigatorTranslateRow(counts, start);
    int row = start;
    for (int visited = 0; visited < rows; ++visited) {
        row += step;
        if (row < 0)
            row = rows - 1;
        else if (row >= rows)
            row = 0;
        const NavigatorRowIndex index = navigatorTranslateRow(counts, row);
        if (index.section == kNavigatorCallsAndMeetings) {
            if (from.section == kNavigatorCallsAndMeetings) {
                if (row == start)
                    return;
                continue;
            }
            if (m_environment.calls->meetingWindowMeeting()) {
                showActiveMeeting();
                return;
            }
            continue;
        }
        if (index.isHeader())
            continue;
        if (const auto conversation =
                std::dynamic_pointer_cast<AbstractTextConversation>(rowObject(index.section, index.item))) {
            showConversation(conversation);
            return;
        }
    }
}

void NavigatorViewController::bubbleConversation(const TextConversationPtr& conversation)
{
    if (!conversation)
        return;
    m_closeableConversations.removeAll(conversation);
    if (const TextConversationPtr same =
            textConversationWithProfiles(m_closeableConversations, conversation->profiles())) {
        m_closeableConversations.removeAll(same);
        if (same == m_activeConversation)
            setActiveConversation(conversation);
    }
    if (conversation->modelId()) {
        m_recentConversationTabs.removeAll(*conversation->modelId());
        m_recentConversationTabs.insert(0, *conversation->modelId());
    }
    rebuildRows();
}

void NavigatorViewController::bubbleConversation(const ConversationPtr& conversation)
{
    if (const auto text = std::dynamic_pointer_cast<TextConversation>(conversation))
        bubbleConversation(text);
}

void NavigatorViewController::replaceOpenTextConversationWithTextConversation(const TextConversationPtr& conversation)
{
    (void)conversation;
    reload();
}

void NavigatorViewController::showConversationFromSearchResults(const ConversationPtr& conversation)
{
    if (conversation)
        showConversation(conversation);
}

void NavigatorViewController::roomWasRead(const RoomPtr& room)
{
    // The navigator's own copy of the room is read too.
    if (const RoomPtr own = room ? findMatchingDravoModel(m_chatRooms, room) : nullptr)
        own->setLocalUnreadMessagesCount(0);
    reload();
    setDockBadge();
}

bool NavigatorViewController::reconcileCloseableConversations()
{
    bool changed = false;
    QList<TextConversationPtr> kept;
    for (const TextConversationPtr& conversation : m_closeableConversations) {
        const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const TextConversationPtr& earlier) {
            return sameParticipants(earlier, conversation);
        });
        if (duplicate)
            changed = true;
        else
            kept.append(conversation);
    }
    QList<TextConversationPtr> rest;
    const QList<TextConversationPtr> tabs = activeConversations();
    for (const TextConversationPtr& conversation : kept) {
        if (!conversation->isNew()) {
            changed = true;
            const qint64 id = *conversation->modelId();
            if (!m_recentConversationTabs.contains(id) && !m_favoriteConversationTabs.contains(id))
                m_recentConversationTabs.insert(0, id);
            continue;
        }
        const bool tabbed = std::any_of(tabs.begin(), tabs.end(), [&](const TextConversationPtr& tab) {
            return tab != conversation && !m_closeableConversations.contains(tab)
                && sameParticipants(tab, conversation);
        });
        if (tabbed)
            changed = true;
        else
            rest.append(conversation);
    }
    m_closeableConversations = rest;
    if (changed)
        rebuildRows();
    return changed;
}

void NavigatorViewController::removeTabsNotBackedByConversation()
{
    if (!m_manager)
        return;
    const QHash<qint64, TextConversationPtr>& held = conversationsById();
    auto unbacked = [&](qint64 id) { return !held.contains(id); };
    m_recentConversationTabs.removeIf(unbacked);
    m_favoriteConversationTabs.removeIf(unbacked);
}

// Favourites

void NavigatorViewController::addFavoriteConversation(const ConversationPtr& given)
{
    const auto conversation = std::dynamic_pointer_cast<TextConversation>(given);
    if (!conversation)
        return;
    QPointer<NavigatorViewController> self(this);
    if (conversation->isNew()) {
        conversation->saveWithSuccess(
            [self, conversation](const ModelPtr&, const ModelList&) {
                if (!self)
                    return;
                if (self->m_manager && !containsDravoModel(self->m_manager->conversations(), conversation))
                    self->m_manager->addConversation(conversation);
                self->addFavoriteConversation(conversation);
            },
            [](const DravoModelError& error) {
                if (error.isRecipientMessageDisabledError())
                    MainWindowController::showFeatureDisabledAlert(
                        applicationString("Your message cannot be sent. Messaging has been disabled for one or more "
                                          "of the selected recipients."));
                else
                    showModelErrorAlert(error);
            });
        return;
    }
    conversation->favoriteWithSuccess(
        [self, conversation](const ModelPtr& answer, const ModelList& objects) {
            if (!self)
                return;
            const ModelPtr returned = answeredConversation(answer, objects, conversation);
            if (returned->modelId() && !self->m_favoriteConversationTabs.contains(*returned->modelId()))
                self->m_favoriteConversationTabs.insert(0, *returned->modelId());
            if (self->m_manager && !containsDravoModel(self->m_manager->conversations(), conversation))
                self->m_manager->addConversation(conversation);
            for (const TextConversationPtr& closeable : self->m_closeableConversations)
                if (!closeable->isNew() && sameParticipants(closeable, conversation)) {
                    self->m_closeableConversations.removeAll(closeable);
                    break;
                }
            self->rebuildRows();
            self->updateFavoriteButtonsOfChatView(conversation);
        },
        [](const DravoModelError& error) { showModelErrorAlert(error); });
}

void NavigatorViewController::removeFavoriteConversation(const ConversationPtr& given)
{
    const auto conversation = std::dynamic_pointer_cast<TextConversation>(given);
    if (!conversation)
        return;
    QPointer<NavigatorViewController> self(this);
    conversation->unfavoriteWithSuccess(
        [self, conversation](const ModelPtr& answer, const ModelList& objects) {
            if (!self)
                return;
            const ModelPtr returned = answeredConversation(answer, objects, conversation);
            const int row = returned->modelId() && self->m_favoriteConversationTabs.contains(*returned->modelId())
                ? navigatorRowForSection(self->sectionCounts(), kNavigatorFavorites,
                                         self->m_favoriteConversationTabs.indexOf(*returned->modelId()))
                : -1;
            self->closeTabAtIndex(row);
            if (self)
                self->updateFavoriteButtonsOfChatView(conversation);
        },
        [](const DravoModelError& error) { showModelErrorAlert(error); });
}

void NavigatorViewController::updateFavoriteButtonsOfChatView(const ConversationPtr& conversation)
{
    // The chat view shows whether its conversation is a favourite: once the service has answered,
    // the view of a saved conversation with the same people shows the new state. (A view still
    // taking recipients keeps its header.)
    auto* main = dynamic_cast<MainWindowController*>(m_delegate);
    ChatView* view = main ? main->chatView() : nullptr;
    const ConversationPtr shown = view ? view->conversation() : nullptr;
    if (!shown || !std::dynamic_pointer_cast<TextConversation>(shown) || shown->isNew())
        return;
    if (sameModel(shown, conversation) || sameParticipants(shown, conversation))
        view->updateHeader();
}

// Dragging

bool NavigatorViewController::beginDragAtRow(int row)
{
    m_roomTabBeingDragged.reset();
    m_conversationTabBeingDragged.reset();
    const NavigatorRowIndex index = navigatorTranslateRow(sectionCounts(), row);
    if (index.section == kNavigatorChatRooms && index.item >= 0) {
        m_roomTabBeingDragged = m_activeRoomTabs.value(index.item);
        return true;
    }
    if (index.section == kNavigatorFavorites && index.item >= 0) {
        m_conversationTabBeingDragged = m_favoriteConversationTabs.value(index.item);
        return true;
    }
    return false;
}

bool NavigatorViewController::acceptsDropAboveRow(int row) const
{
    const int dragged = m_roomTabBeingDragged ? int(kNavigatorChatRooms)
        : m_conversationTabBeingDragged       ? int(kNavigatorFavorites)
                                              : -1;
    return navigatorAcceptsDrop(sectionCounts(), dragged, row);
}

bool NavigatorViewController::dropAboveRow(int row)
{
    if (!acceptsDropAboveRow(row))
        return false;
    const NavigatorSectionCounts counts = sectionCounts();
    QList<qint64>* list = nullptr;
    std::optional<qint64> id;
    int section = -1;
    if (m_roomTabBeingDragged) {
        list = &m_activeRoomTabs;
        id = m_roomTabBeingDragged;
        section = kNavigatorChatRooms;
    } else if (m_conversationTabBeingDragged) {
        list = &m_favoriteConversationTabs;
        id = m_conversationTabBeingDragged;
        section = kNavigatorFavorites;
    }
    m_roomTabBeingDragged.reset();
    m_conversationTabBeingDragged.reset();
    if (!list || !id) {
        rebuildRows();
        return true;
    }
    const int from = list->indexOf(*id);
    const int to = navigatorDropIndex(counts, section, row, from, list->size());
    if (to >= 0) {
        list->move(from, to);
        if (section == kNavigatorFavorites) {
            // Its place counted from 1; appended after the last favourite, the list's length.
            const auto entry = std::make_shared<FavoriteTextConversation>();
            entry->setModelId(*id);
            entry->setPosition(to + 1);
            entry->save();
        }
    }
    rebuildRows();
    return true;
}

// Storing and loading

std::optional<QList<qint64>> NavigatorViewController::unarchivedActiveRoomTabs()
{
    const std::shared_ptr<Profile> me = Session::currentProfile();
    if (!me || !me->modelId())
        return std::nullopt;
    const QString stored = UserDefaults::standardUserDefaults().stringForKey(roomTabsKey());
    const QJsonObject tabs = QJsonDocument::fromJson(stored.toUtf8()).object();
    const QString key = QString::number(*me->modelId());
    if (!tabs.contains(key) || !tabs.value(key).isArray())
        return std::nullopt;
    QList<qint64> ids;
    for (const QJsonValue& value : tabs.value(key).toArray())
        if (value.isDouble())
            ids.append(qint64(value.toDouble()));
    return ids;
}

void NavigatorViewController::archiveActiveRoomTabs()
{
    const std::shared_ptr<Profile> me = Session::currentProfile();
    if (!me || !me->modelId())
        return;
    QJsonArray ids;
    for (const qint64 id : m_activeRoomTabs)
        ids.append(double(id));
    const QJsonObject tabs{{QString::number(*me->modelId()), ids}};
    UserDefaults::standardUserDefaults().setString(
        QString::fromUtf8(QJsonDocument(tabs).toJson(QJsonDocument::Compact)), roomTabsKey());
}

void NavigatorViewController::loadAllRooms()
{
    if (m_findAll)
        m_findAll->setDelegate(nullptr);
    m_findAll = OpenChatRoom::findAll(m_listener);
}

void NavigatorViewController::loadAllFavoriteConversations()
{
    if (!m_findAllFavoriteConversations)
        m_findAllFavoriteConversations = FavoriteTextConversation::findAll(m_listener);
}

void NavigatorViewController::loadAllRecentConversations()
{
    if (!m_findAllRecentConversations)
        m_findAllRecentConversations = RecentTextConversation::findAll(m_listener);
}

void NavigatorViewController::roomsDidLoad(const ModelList& objects)
{
    QList<RoomPtr> rooms;
    for (const ModelPtr& object : objects) {
        const auto room = std::dynamic_pointer_cast<ChatRoom>(object);
        if (!room)
            continue;
        if (const RoomPtr held = chatRoomWithModelId(room->modelId())) {
            held->updateModelPropertiesWithModel(*room);
            rooms.append(held);
        } else {
            rooms.append(room);
        }
    }
    // Rooms held before and not listed go, and leave their channels.
    for (const RoomPtr& held : m_chatRooms)
        if (!rooms.contains(held))
            unsubscribeRoom(held);
    m_chatRooms = rooms;
    updateActiveRoomTabs();
    m_initialChatRoomsLoaded = true;
    updateTabsWithRemoteOpenChatRoomTabs();
}

void NavigatorViewController::updateActiveRoomTabs()
{
    if (!m_roomTabsRestored) {
        m_roomTabsRestored = true;
        if (m_activeRoomTabs.isEmpty())
            m_activeRoomTabs = unarchivedActiveRoomTabs().value_or(QList<qint64>{});
    }
    m_activeRoomTabs.removeIf([this](qint64 id) { return !chatRoomWithModelId(id); });
    subscribeAllActiveRoomTabs();
    if (const auto room = std::dynamic_pointer_cast<ChatRoom>(m_activeConversation))
        if (!containsDravoModel(m_chatRooms, room)) {
            showConversation(nullptr);
            return;
        }
    rebuildRows();
}

void NavigatorViewController::updateTabsWithRemoteOpenChatRoomTabs()
{
    if (!m_initialChatRoomsLoaded || !hasMessagingPermission())
        return;
    bool opened = false;
    for (const RoomPtr& room : m_chatRooms)
        if (room->modelId() && !m_activeRoomTabs.contains(*room->modelId())) {
            openTabForRoom(room);
            opened = true;
        }
    ModelList tabRooms;
    for (const qint64 id : m_activeRoomTabs)
        if (const RoomPtr room = chatRoomWithModelId(id))
            tabRooms.append(room);
    DraftMessageArchive::clearDraftMessageNotInConversationsArray(tabRooms, QStringLiteral("ChatRoom"));
    if (opened)
        rebuildRows();
    subscribeAllActiveRoomTabs();
}

void NavigatorViewController::recentConversationsDidLoad(const ModelList& objects, bool answered)
{
    if (answered) {
        m_recentConversationTabs.clear();
        QList<TextConversationPtr> loaded;
        for (const ModelPtr& object : objects)
            if (const auto conversation = std::dynamic_pointer_cast<TextConversation>(object))
                loaded.append(conversation);
        if (m_manager) {
            m_manager->mergeConversationsWithConversations(loaded);
            const QHash<qint64, TextConversationPtr>& held = conversationsById();
            for (auto it = loaded.crbegin(); it != loaded.crend(); ++it) {
                const TextConversationPtr conversation = (*it)->modelId() ? held.value(*(*it)->modelId()) : nullptr;
                openTabForConversation(conversation ? conversation : *it);
            }
        }
    }
    m_initialRecentConversationsLoaded = true;
    rebuildRows();
}

void NavigatorViewController::favoritesDidLoad(const ModelList& objects, bool answered)
{
    if (answered) {
        QList<TextConversationPtr> loaded;
        for (const ModelPtr& object : objects)
            if (const auto conversation = std::dynamic_pointer_cast<TextConversation>(object))
                loaded.append(conversation);
        if (m_manager)
            m_manager->mergeConversationsWithConversations(loaded);
        for (const TextConversationPtr& conversation : loaded)
            openTabForFavoriteConversation(conversation);
    }
    m_initialFavoriteConversationsLoaded = true;
    rebuildRows();
}

void NavigatorViewController::dropOtherDrafts()
{
    if (!m_initialFavoriteConversationsLoaded || !m_initialRecentConversationsLoaded)
        return;
    ModelList tabs;
    for (const TextConversationPtr& conversation : activeConversations())
        tabs.append(conversation);
    DraftMessageArchive::clearDraftMessageNotInConversationsArray(tabs, QStringLiteral("TextConversation"));
}

void NavigatorViewController::takeLoadedLists(const ModelList& rooms, const ModelList& favorites,
                                              const ModelList& recent)
{
    roomsDidLoad(rooms);
    favoritesDidLoad(favorites, true);
    recentConversationsDidLoad(recent, true);
    dropOtherDrafts();
    setDefaultTabIfNecessary();
}

// Record callbacks

void NavigatorViewController::didLoadObjects(const ModelPtr& model, const ModelList& objects)
{
    if (!model)
        return;
    if (model == m_findAll) {
        m_findAll.reset();
        roomsDidLoad(objects);
    } else if (model == m_findAllFavoriteConversations) {
        m_findAllFavoriteConversations.reset();
        favoritesDidLoad(objects, true);
    } else if (model == m_findAllRecentConversations) {
        m_findAllRecentConversations.reset();
        recentConversationsDidLoad(objects, true);
    } else if (model == m_joinableMeetingFinder) {
        joinableMeetingsDidLoad(objects);
        offerCoachMark();
        return;
    } else {
        return;
    }
    dropOtherDrafts();
    // Marked loaded first, so that the last of the three lists at start-up finds them all loaded.
    setDefaultTabIfNecessary();
    offerCoachMark();
}

void NavigatorViewController::didFailWithError(const ModelPtr& model, const DravoModelError& error)
{
    if (!model)
        return;
    if (model == m_joinableMeetingFinder) {
        m_joinableMeetingFinder.reset();
        m_hasLoadedJoinableMeetings = true;
        offerCoachMark();
        showModelErrorAlert(error);
        return;
    }
    if (model == m_findAll) {
        m_findAll.reset();
        m_initialChatRoomsLoaded = true;
    } else if (model == m_findAllFavoriteConversations) {
        m_findAllFavoriteConversations.reset();
        m_initialFavoriteConversationsLoaded = true;
    } else if (model == m_findAllRecentConversations) {
        m_findAllRecentConversations.reset();
        m_initialRecentConversationsLoaded = true;
    } else {
        for (auto it = m_ringingCalls.begin(); it != m_ringingCalls.end(); ++it)
            if (it->first == model) {
                m_ringingCalls.erase(it);
                break;
            }
        return;
    }
    showModelErrorAlert(error);
    dropOtherDrafts();
    setDefaultTabIfNecessary();
    offerCoachMark();
}

void NavigatorViewController::didLoadObject(const ModelPtr& model, const ModelPtr& object)
{
    if (const auto call = std::dynamic_pointer_cast<Call>(object)) {
        for (auto it = m_ringingCalls.begin(); it != m_ringingCalls.end(); ++it) {
            if (it->first != model && it->first != object)
                continue;
            const std::shared_ptr<Meeting> meeting = it->second;
            it->first->setDelegate(nullptr);
            m_ringingCalls.erase(it);
            if (!m_environment.calls->hasJoinPanelForMeeting(meeting))
                m_environment.calls->presentJoinPanelForMeeting(meeting, false);
            return;
        }
        return;
    }
    if (std::dynamic_pointer_cast<TextMessage>(object)) {
        rebuildRows();
        setDockBadge();
    }
}

// Joinable meetings

void NavigatorViewController::loadJoinableMeetings()
{
    if (m_joinableMeetingFinder)
        return;
    m_joinableMeetingFinder = JoinableMeeting::findAll(m_listener);
}

void NavigatorViewController::joinableMeetingsDidLoad(const ModelList& objects)
{
    const bool hadMeetings = m_hasLoadedJoinableMeetings;
    QList<std::shared_ptr<JoinableMeeting>> meetings;
    for (const ModelPtr& object : objects)
        if (const auto meeting = std::dynamic_pointer_cast<JoinableMeeting>(object))
            meetings.append(meeting);
    setJoinableMeetings(meetings);
    if (!hadMeetings)
        ringJoinableMeetingsIfNecessary();
    rebuildRows();
    m_joinableMeetingFinder.reset();
}

void NavigatorViewController::setJoinableMeetings(const QList<std::shared_ptr<JoinableMeeting>>& meetings)
{
    m_hasLoadedJoinableMeetings = true;
    for (const std::shared_ptr<JoinableMeeting>& meeting : m_joinableMeetings)
        if (meeting && meeting->call())
            meeting->call()->removeDelegate(m_listener);
    m_joinableMeetings = meetings;
    m_environment.calls->updateCallsThatHaveRungWithJoinableMeetings(meetings);
    QVariantList list;
    for (const std::shared_ptr<JoinableMeeting>& meeting : meetings)
        list.append(QVariant::fromValue(ModelPtr(meeting)));
    NotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(kNavigatorJoinableMeetingsUpdatedNotification), nullptr,
        {{QString::fromLatin1(kNavigatorJoinableMeetingsUpdatedMeetingsKey), list}});
}

void NavigatorViewController::ringJoinableMeetingsIfNecessary()
{
    for (const std::shared_ptr<JoinableMeeting>& meeting : m_joinableMeetings) {
        if (!meeting || !meeting->isNoisy())
            continue;
        std::shared_ptr<Call> call = meeting->call();
        if (!call)
            continue;
        call->setDelegate(m_listener);
        m_ringingCalls.append({call, meeting});
        call->find();
    }
}

void NavigatorViewController::userDidClickJoinButtonWithMeeting(const std::shared_ptr<Meeting>& meeting)
{
    if (!meeting)
        return;
    m_environment.calls->presentJoinPanelForMeeting(meeting, true);
    const std::shared_ptr<Meeting> windowMeeting = m_environment.calls->meetingWindowMeeting();
    if (windowMeeting && windowMeeting->modelId() == meeting->modelId()) {
        m_environment.calls->showMeetingWindow();
        setSelectedMeeting(meeting);
        rebuildRows();
    }
    loadJoinableMeetings();
}

void NavigatorViewController::setDevice(const std::shared_ptr<Device>& device)
{
    if (m_device)
        m_device->removeDelegate(m_listener);
    m_device = device;
    if (m_device) {
        m_device->addDelegate(m_listener);
        m_device->subscribe();
    }
}

// Conversations manager

void NavigatorViewController::managerDidUpdateConversations()
{
    removeTabsNotBackedByConversation();
    rebuildRows();
    setDockBadge();
}

void NavigatorViewController::managerDidReceiveMessage(const std::shared_ptr<TextMessage>& message,
                                                       const TextConversationPtr& conversation)
{
    if (!conversation)
        return;
    const bool autoOpen = message && message->autoOpenTab();
    if ((containsTabForConversation(conversation) && conversation->isUnread()) || autoOpen)
        bubbleConversation(conversation);
    if (autoOpen || (!m_activeConversation && !m_selectedMeeting))
        showConversation(conversation);
}

void NavigatorViewController::managerDidUpdateConversation(const TextConversationPtr& conversation)
{
    if (conversation && !containsTabForConversation(conversation) && conversation->isUnread()) {
        if (m_activeConversation || m_selectedMeeting)
            openTabForConversation(conversation);
        else
            showConversation(conversation);
    }
    rebuildRows();
    setDockBadge();
}

void NavigatorViewController::managerDidLoadConversation(const TextConversationPtr& conversation)
{
    if (conversation && !containsTabForConversation(conversation)) {
        openTabForConversation(conversation);
        rebuildRows();
        setDockBadge();
    }
}

void NavigatorViewController::profileDidChangePresence(std::optional<qint64> profileId)
{
    if (!m_manager || !profileId)
        return;
    if (const TextConversationPtr conversation = textConversationWithProfileId(m_manager->conversations(), profileId))
        reloadRow(rowIndexForConversation(conversation));
}

// Pushed records

bool NavigatorViewController::roomIsInView(const RoomPtr& room)
{
    // A meeting's chat shown in the meeting window is not known here yet: only the main window's
    // chat view counts.
    return sameModel(room, m_activeConversation) && windowIsMain();
}

void NavigatorViewController::roomMessagePushed(const RoomPtr& room, const ModelPtr& object, const QString& type)
{
    const auto message = std::dynamic_pointer_cast<ChatRoomMessage>(object);
    if (!message || roomIsInView(room) || type != QLatin1String("create") || message->isOutgoing())
        return;
    const std::shared_ptr<Profile> me = Session::currentProfile();
    for (const std::shared_ptr<ChatRoomMention>& mention : message->mentions()) {
        if (std::dynamic_pointer_cast<AllChatRoomMention>(mention)
            || std::dynamic_pointer_cast<PresentChatRoomMention>(mention))
            return;
        if (mention && mention->profile() && me && mention->profile()->modelId() == me->modelId())
            return;
    }
    const RoomPtr held = chatRoomWithModelId(room->modelId());
    const RoomPtr counted = held ? held : room;
    counted->setLocalUnreadMessagesCount(counted->localUnreadMessagesCount() + 1);
    reloadRow(rowIndexForConversation(counted));
    setDockBadge();
}

void NavigatorViewController::roomPushed(const RoomPtr& room, const QString& type)
{
    const std::shared_ptr<Profile> me = Session::currentProfile();
    if (!me)
        return;
    auto bringMainWindowForward = [this] {
        if (m_view && m_view->window()) {
            m_view->window()->raise();
            m_view->window()->activateWindow();
        }
    };
    const RoomPtr held = chatRoomWithModelId(room->modelId());
    const RoomPtr current = held ? held : room;
    if (!sameModel(room, m_activeConversation) && !room->getMembershipByProfile(me)
        && !Session::currentSessionIsAnonymous() && room->modelId() && m_activeRoomTabs.contains(*room->modelId())) {
        bringMainWindowForward();
        closeConversation(current);
        alert(applicationString("You have been removed from this room."));
    }
    if (type == QLatin1String("destroy") && room->modelId() && m_activeRoomTabs.contains(*room->modelId())) {
        bringMainWindowForward();
        closeConversation(current);
        alert(stringWithFormat(applicationString("The chat room \"%@\" has been deleted."), {room->name()}));
    }
}

void NavigatorViewController::didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type)
{
    if (const auto room = std::dynamic_pointer_cast<ChatRoom>(model)) {
        if (std::dynamic_pointer_cast<ChatRoomMessage>(object))
            roomMessagePushed(room, object, type);
        else if (std::dynamic_pointer_cast<ChatRoom>(object))
            roomPushed(room, type);
        return;
    }
    if (const auto conversation = std::dynamic_pointer_cast<TextConversation>(model)) {
        reloadRow(rowIndexForConversation(conversation));
        setDockBadge();
        return;
    }
    if (std::dynamic_pointer_cast<Device>(model)) {
        if (const auto list = std::dynamic_pointer_cast<JoinableMeetings>(object)) {
            setJoinableMeetings(list->meetings());
            rebuildRows();
            setDockBadge();
        }
    }
}

// Rooms

void NavigatorViewController::subscribeRoom(const RoomPtr& room)
{
    if (!room)
        return;
    room->setDelegate(nullptr);
    room->addDelegate(m_listener);
    room->subscribe();
}

void NavigatorViewController::unsubscribeRoom(const RoomPtr& room)
{
    if (!room)
        return;
    room->removeDelegate(m_listener);
    room->unsubscribe();
}

void NavigatorViewController::subscribeAllActiveRoomTabs()
{
    for (const qint64 id : m_activeRoomTabs)
        if (const RoomPtr room = chatRoomWithModelId(id))
            subscribeRoom(room);
}

void NavigatorViewController::unsubscribeAllRooms()
{
    for (const RoomPtr& room : m_chatRooms)
        unsubscribeRoom(room);
}

void NavigatorViewController::replaceOpenChatRoomWithChatRoom(const RoomPtr& room)
{
    if (room) {
        for (RoomPtr& held : m_chatRooms) {
            if (held != room && sameModel(held, room) && std::dynamic_pointer_cast<OpenChatRoom>(held)) {
                unsubscribeRoom(held);
                subscribeRoom(room);
                if (m_activeConversation == held)
                    m_activeConversation = room;
                held = room;
                break;
            }
        }
    }
    rebuildRows();
}

void NavigatorViewController::updateTabsWithMention(const std::shared_ptr<ChatRoomMention>& mention)
{
    const RoomPtr room = mention ? mention->chatRoom() : nullptr;
    if (!room)
        return;
    RoomPtr held = chatRoomWithModelId(room->modelId());
    if (held && std::dynamic_pointer_cast<OpenChatRoom>(held) && !std::dynamic_pointer_cast<OpenChatRoom>(room)) {
        replaceOpenChatRoomWithChatRoom(room);
        held = chatRoomWithModelId(room->modelId());
    }
    if (held && held != room) {
        const bool hadMentions = held->hasUnreadMentions();
        held->updateModelPropertiesWithModel(*room);
        if (hadMentions && !room->hasUnreadMentions())
            held->setLocalUnreadMessagesCount(0);
    }
    setDockBadge();
    addRoom(room);
    setDefaultTabIfNecessary();
    rebuildRows();
}

// Badge

quint64 NavigatorViewController::unreadTotal() const
{
    quint64 total = 0;
    if (m_manager) {
        // The manager's conversation of each favourite and recent id, each id once; the active
        // conversation only while the application is not in front.
        const auto skipped =
            applicationIsActive() ? std::dynamic_pointer_cast<TextConversation>(m_activeConversation) : nullptr;
        const QHash<qint64, TextConversationPtr>& held = conversationsById();
        const QSet<qint64> favorites(m_favoriteConversationTabs.begin(), m_favoriteConversationTabs.end());
        const auto count = [&](qint64 id) {
            const TextConversationPtr conversation = held.value(id);
            if (conversation && !(skipped && sameModel(conversation, skipped)))
                total += conversation->unreadCount();
        };
        for (const qint64 id : favorites)
            count(id);
        for (const qint64 id : m_recentConversationTabs)
            if (!favorites.contains(id))
                count(id);
    }
    for (const qint64 id : m_activeRoomTabs)
        if (const RoomPtr room = chatRoomWithModelId(id))
            total += room->unreadCount();
    for (const std::shared_ptr<JoinableMeeting>& meeting : m_joinableMeetings)
        if (meeting && meeting->isBadgeable())
            ++total;
    return total;
}

void NavigatorViewController::setDockBadge()
{
    if (m_tornDown)
        return;
    m_environment.badge->setBadgeCount(unreadTotal());
}

} // namespace kivo
