#pragma once

// The one pop-up list of a chat view: the registered contacts that complete a name typed into the
// "To:" line, or the members of a chat room to mention in the entry. The list (a basic
// ContactsViewController that loads nothing by itself) is made on first use and can be discarded,
// so that the next use starts afresh; it shows in a KivoPopover that never takes the typing focus
// and stays until it is closed. A choice reaches the owner's handler together with the list it came
// from, so the owner can ignore a choice from a list that is no longer the current one or made
// while the list was not showing.
//
// Main thread only; owned by the chat view controller. Logs nothing.

#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

class QWidget;

namespace kivo {

class ContactsViewController;
class KivoPopover;
class Profile;

class ChatContactsPopover {
public:
    using ChoiceHandler = std::function<void(ContactsViewController& list, const std::shared_ptr<Profile>& contact)>;
    // Runs on every use of list(): the chat room's mention set-up.
    using ListPreparation = std::function<void(ContactsViewController& list)>;

    static constexpr int kListWidth = 260;
    static constexpr int kMostRowsShown = 6;

    ChatContactsPopover();
    ~ChatContactsPopover();
    ChatContactsPopover(const ChatContactsPopover&) = delete;
    ChatContactsPopover& operator=(const ChatContactsPopover&) = delete;

    void setChoiceHandler(ChoiceHandler handler) { m_choiceHandler = std::move(handler); }
    void setListPreparation(ListPreparation preparation) { m_preparation = std::move(preparation); }

    // The list, made on first use.
    ContactsViewController* list();
    // The list as it is, without making or preparing one.
    ContactsViewController* currentList() const { return m_list.data(); }
    // Drops the list; the next list() makes a new one.
    void discardList();

    bool isShown() const;
    // Shows the list beside `rect` of `view` (nothing when it is showing already or `view` is in no
    // window), row 0 selected, and gives the typing focus back to `focus`.
    void show(QWidget* view, const QRect& rect, Qt::Edge preferredEdge, QWidget* focus);
    void close();
    KivoPopover* popover() const;

private:
    void sizeToRows();

    QPointer<ContactsViewController> m_list;
    QPointer<KivoPopover> m_popover;
    ChoiceHandler m_choiceHandler;
    ListPreparation m_preparation;
};

} // namespace kivo
