/*
 * Turns typing in the entry into mentions, keys into actions and the entry's height into a
 * splitter position. A text change runs textDidChange(), which reports typing to the conversation
 * or, in a mention room, looks for an "@" word before the caret and drives the member list. A
 * choice comes back through contactsViewControllerDidSelectContact(), which replaces that word
 * with a formatted run; later changes check such runs against the members' names. m_inChange marks
 * the controller's own edits, so that they are not taken for typing. Mentions for sending are read
 * from the entry's document, not from the text passed in.
 */
#include "app/Chat/ChatEntryController.h"

#include "app/Chat/ChatContactsPopover.h"
#include "app/Chat/KivoMessageEntryTextView.h"
#include "app/Contacts/ContactsViewController.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/ContactsTableView.h"
#include "app/UIKit/KivoFonts.h"
#include "common/Categories/CommonStrings.h"
#include "common/Categories/Emojize.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Base/DravoModelArrayAdditions.h"
#include "common/Models/ChatRooms/AllChatRoomMention.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomMention.h"
#include "common/Models/ChatRooms/PresentChatRoomMention.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/People/Contact.h"
#include "platform/NotificationCenter.h"

#include <QKeyEvent>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kivo {

namespace {

// These stand in the same format property as the ids of real members, so no member may have either
// value.
constexpr qint64 kAllMembersMentionId = -1;
constexpr qint64 kPresentMembersMentionId = -2;

} // namespace

ChatEntryController::ChatEntryController(KivoMessageEntryTextView* entry, ChatContactsPopover* popover, Host* host,
                                         QObject* parent)
    : QObject(parent), m_entry(entry), m_popover(popover), m_host(host)
{
    setTypingFontSize(kMentionFontSize);
    entry->installEventFilter(this);
    connect(entry, &QTextEdit::textChanged, this, &ChatEntryController::textDidChange);
    // A moved caret takes on the format of the text beside it. Without this reset, text typed next
    // to a mention would become bold and carry its profile id.
    connect(entry, &QTextEdit::cursorPositionChanged, this, &ChatEntryController::resetTypingFormat);
    connect(entry, &KivoMessageEntryTextView::desiredSizeChanged, this,
            &ChatEntryController::updateMessageTextViewHorizontalSplitViewDividerPosition);
    // Tested once, at construction, so the host must already know its conversation by then.
    if (chatRoom()) {
        // The member list: the room's members, non-subscribers first (the list sorts them).
        QPointer<ChatEntryController> self(this);
        popover->setListPreparation([self](ContactsViewController& list) {
            // The room is fetched anew on each preparation, so the list shows the members of that
            // moment.
            const std::shared_ptr<ChatRoom> room = self ? self->chatRoom() : nullptr;
            if (!room)
                return;
            list.setIsMention(true);
            list.setContacts(room->nonSubscribers() + room->subscribers());
        });
        popover->setChoiceHandler([self](ContactsViewController& list, const std::shared_ptr<Profile>& contact) {
            if (self)
                self->contactsViewControllerDidSelectContact(list, contact);
        });
    }
}

ChatEntryController::~ChatEntryController() = default;

// Null when there is no conversation or when it is not a chat room; callers use this as the test
// for a room.
std::shared_ptr<ChatRoom> ChatEntryController::chatRoom() const
{
    return std::dynamic_pointer_cast<ChatRoom>(m_host->conversation());
}

bool ChatEntryController::isMentionRoom() const
{
    const std::shared_ptr<ChatRoom> room = chatRoom();
    return room && !room->isMeetingChatRoom();
}

void ChatEntryController::setTypingFontSize(double size)
{
    m_typingFormat = QTextCharFormat();
    m_typingFormat.setFont(KivoFonts::systemFont(size));
    resetTypingFormat();
}

void ChatEntryController::resetTypingFormat()
{
    // With a selection, setCurrentCharFormat() would reformat the selected text itself and strip
    // the mentions in it of their ids.
    if (m_entry && !m_entry->textCursor().hasSelection())
        m_entry->setCurrentCharFormat(m_typingFormat);
}

// Without an id the text is bold but no mention, since the readers look for the id property. Each
// call uses up a serial: Qt joins neighbouring text of equal format into one fragment, so the same
// member mentioned twice in a row would otherwise read as one run with a doubled name.
QTextCharFormat ChatEntryController::mentionFormat(const std::optional<qint64>& id)
{
    QTextCharFormat format = m_typingFormat;
    format.setFont(KivoFonts::boldSystemFont(kMentionFontSize));
    if (id)
        format.setProperty(kMentionProfileIdProperty, *id);
    format.setProperty(kMentionSerialProperty, m_nextMentionSerial++);
    return format;
}

// Fragment positions can serve as string positions because toPlainText() gives one character for
// each block break, just as the document counts it. Typing plain text into the middle of a mention
// splits it into two fragments, and so into two runs with the same id.
AttributedString ChatEntryController::currentAttributedText() const
{
    if (!m_entry)
        return AttributedString(QStringLiteral(""));
    QList<AttributedString::Run> runs;
    const QTextDocument* document = m_entry->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.hasProperty(kMentionProfileIdProperty)) {
                runs.append({fragment.position(),
                             fragment.length(),
                             {{QString::fromLatin1(kKivoTextAttributeProfileId),
                               format.property(kMentionProfileIdProperty).toLongLong()}}});
            }
        }
    }
    return AttributedString(document->toPlainText(), runs);
}

void ChatEntryController::setCurrentAttributedText(const AttributedString& text)
{
    if (!m_entry)
        return;
    // Keeps textDidChange() from reporting typing or opening the member list while the text is
    // built up.
    m_inChange = true;
    m_entry->clear();
    QTextCursor cursor(m_entry->document());
    const QString string = text.string();
    qsizetype at = 0;
    for (const AttributedString::Run& run : text.runs()) {
        const QVariant id = run.attributes.value(QString::fromLatin1(kKivoTextAttributeProfileId));
        // A run without an id, one that begins before `at` (out of order or overlapping) or one
        // that passes the end is skipped. Its characters are not lost: `at` stays put, so they go
        // in as plain text with the next piece.
        if (!id.isValid() || run.location < at || run.location + run.length > string.size())
            continue;
        cursor.insertText(string.mid(at, run.location - at), m_typingFormat);
        cursor.insertText(string.mid(run.location, run.length), mentionFormat(id.toLongLong()));
        // With "Hi Anna Lee!" and a run at 3 of length 8, "Hi " goes in plain, "Anna Lee" as a
        // mention, `at` becomes 11 and the "!" follows after the loop.
        at = run.location + run.length;
    }
    cursor.insertText(string.mid(at), m_typingFormat);
    m_entry->setTextCursor(cursor);
    m_inChange = false;
    resetTypingFormat();
}

void ChatEntryController::clear()
{
    setCurrentAttributedText(AttributedString(QStringLiteral("")));
    // Called by hand because the line above suppresses it; without it the conversation would not
    // learn that the entry is empty, and an open member list would stay.
    textDidChange();
}

bool ChatEntryController::isTextContentEmpty() const
{
    return !m_entry || m_entry->toPlainText().trimmed().isEmpty();
}

void ChatEntryController::textDidChange()
{
    if (m_inChange || !m_entry)
        return;
    const std::shared_ptr<AbstractTextConversation> conversation = m_host->conversation();
    const std::shared_ptr<ChatRoom> room = chatRoom();
    // Blanks alone count as typing here, although isTextContentEmpty() calls such an entry empty.
    if (conversation && (!room || room->isMeetingChatRoom()))
        conversation->setTypingIndicator(!m_entry->document()->isEmpty());
    if (isMentionRoom()) {
        // detectMention() may insert or remove text, which emits textChanged again; the flag stops
        // that from coming back in here.
        m_inChange = true;
        detectMention();
        m_inChange = false;
    }
}

bool ChatEntryController::hasMentionIn(qsizetype location, qsizetype length) const
{
    const AttributedString text = currentAttributedText();
    for (const AttributedString::Run& run : text.runs()) {
        // Both ranges are half open, so touching is not overlapping: a run at 3 of length 8 ends
        // at 11, and a range that starts at 11 is clear of it.
        if (run.location < location + length && location < run.location + run.length)
            return true;
    }
    return false;
}

// Runs after each user change in a mention room. Only the text before the caret or selection
// counts. Each way out that leaves no list showing also calls removeEditedMentions(), so edits to
// existing mentions are caught there.
void ChatEntryController::detectMention()
{
    const QString prefix = m_entry->toPlainText().left(m_entry->textCursor().selectionStart());
    const MentionRange candidate = ChatRoomMention::rangeOfMentionInString(prefix);
    if (candidate.location == MentionRange::NotFound || hasMentionIn(candidate.location, candidate.length)) {
        m_popover->close();
        removeEditedMentions();
        return;
    }
    // Drops the "@": for "Hi @an" the range is 3 with length 3, and the query is "an".
    const QString query = prefix.mid(candidate.location + 1, candidate.length - 1);
    ContactsViewController* list = m_popover->list();
    list->filterContactsWithSearchString(query);
    // The trailing blank is what completes the word; "@all" without it goes on filtering the list.
    const bool all = query.compare(QLatin1String("all "), Qt::CaseInsensitive) == 0;
    const bool present = query.compare(QLatin1String("present "), Qt::CaseInsensitive) == 0;
    if (all || present) {
        auto members = std::make_shared<Contact>();
        members->setModelId(all ? kAllMembersMentionId : kPresentMembersMentionId);
        // The same function later supplies the name to compare with, so the inserted text matches
        // and removeEditedMentions() leaves it alone.
        members->setFullName(nameForMention(all ? kAllMembersMentionId : kPresentMembersMentionId));
        // This takes effect only while the list is showing, as it is when the word was typed
        // letter by letter. It discards the list, so `list` must not be used afterwards.
        contactsViewControllerDidSelectContact(*list, members);
        m_popover->close();
        removeEditedMentions();
        return;
    }
    if (list->currentContacts().isEmpty()) {
        m_popover->close();
        removeEditedMentions();
        return;
    }
    if (!m_popover->isShown()) {
        // A list opened afresh starts unfiltered, then takes the query.
        m_popover->discardList();
        list = m_popover->list();
        list->filterContactsWithSearchString(query);
    }
    // geometry() is in the parent's coordinates, so the parent has to be the view passed with it.
    // While the list is showing, show() does nothing.
    if (m_entry->parentWidget())
        m_popover->show(m_entry->parentWidget(), m_entry->geometry(), Qt::TopEdge, m_entry);
    setAutomationIdentifier(list->tableView(), QStringLiteral("table_atMentionMemberList_roomMessageScreen"));
}

// Replaces the "@" word before the caret with the contact's name: "Hi @an" becomes "Hi Anna Lee",
// with the mention at 3. A choice from a hidden or discarded list is ignored. The caret ends up at
// the end of the whole text, even if the word stood in the middle.
void ChatEntryController::contactsViewControllerDidSelectContact(ContactsViewController& list,
                                                                 const std::shared_ptr<Profile>& contact)
{
    if (!m_entry || !contact || !m_popover->isShown() || &list != m_popover->currentList())
        return;
    m_popover->close();
    m_popover->discardList();
    // The range is worked out again from the present text instead of being carried over from
    // detectMention(), as the choice may come at a later time from a key or a click.
    const QString prefix = m_entry->toPlainText().left(m_entry->textCursor().selectionStart());
    const MentionRange candidate = ChatRoomMention::rangeOfMentionInString(prefix);
    if (candidate.location == MentionRange::NotFound || hasMentionIn(candidate.location, candidate.length)
        || m_entry->toPlainText().size() < candidate.location + candidate.length)
        return;
    // The flag is already set when the call comes from detectMention() and clear when it comes
    // from the list, so the old value is put back instead of false.
    const bool wasInChange = m_inChange;
    m_inChange = true;
    QTextCursor cursor(m_entry->document());
    cursor.setPosition(int(candidate.location));
    cursor.setPosition(int(candidate.location + candidate.length), QTextCursor::KeepAnchor);
    cursor.insertText(contact->fullName(), mentionFormat(contact->modelId()));
    cursor.movePosition(QTextCursor::End);
    m_entry->setTextCursor(cursor);
    m_inChange = wasInChange;
    m_entry->setCurrentCharFormat(m_typingFormat);
    // Undo can no longer step back across the replacement to the typed "@" word.
    m_entry->document()->clearUndoRedoStacks();
}

std::shared_ptr<Profile> ChatEntryController::memberWithId(qint64 id) const
{
    const std::shared_ptr<ChatRoom> room = chatRoom();
    return room ? findDravoModelWithId(room->subscribers() + room->nonSubscribers(), id) : nullptr;
}

// A null string means that the id belongs to no present member; removeEditedMentions() relies on
// this to tell such a run from an edited one.
QString ChatEntryController::nameForMention(qint64 id) const
{
    if (id == kAllMembersMentionId)
        return applicationString("All Members");
    if (id == kPresentMembersMentionId)
        return applicationString("Present Members");
    const std::shared_ptr<Profile> member = memberWithId(id);
    return member ? member->fullName() : QString();
}

// Deletes a run whose text no longer equals the name for its id: after a backspace in "Anna Lee"
// the run reads "Anna Le" and goes as a whole. The search starts at the last run and stops after
// one removal.
void ChatEntryController::removeEditedMentions()
{
    if (!m_entry)
        return;
    const AttributedString text = currentAttributedText();
    for (qsizetype i = text.runs().size() - 1; i >= 0; --i) {
        const AttributedString::Run& run = text.runs()[i];
        const qint64 id = run.attributes.value(QString::fromLatin1(kKivoTextAttributeProfileId)).toLongLong();
        const QString name = nameForMention(id);
        if (name.isNull())
            continue; // not a member (any more): left alone
        if (text.string().mid(run.location, run.length) == name)
            continue;
        const bool wasInChange = m_inChange;
        m_inChange = true;
        QTextCursor cursor(m_entry->document());
        cursor.setPosition(int(run.location));
        cursor.setPosition(int(run.location + run.length), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_inChange = wasInChange;
        return;
    }
}

void ChatEntryController::userClickedMentionsButton()
{
    if (!m_entry || m_popover->isShown())
        return;
    QTextCursor cursor = m_entry->textCursor();
    const QString text = m_entry->toPlainText();
    const int start = cursor.selectionStart();
    // Only a space counts as a blank: at the start of a later line the character before is a line
    // break, so " @" goes in.
    const bool blankBefore = start == 0 || text.at(start - 1) == QLatin1Char(' ');
    // Replaces a selection, if there is one. m_inChange is not set here, so the insertion is
    // handled like typing and can open the member list.
    cursor.insertText(blankBefore ? QStringLiteral("@") : QStringLiteral(" @"), m_typingFormat);
    m_entry->setTextCursor(cursor);
}

// `textToSend` serves only for the code snippet test, while the runs come from the entry, so this
// has to be called before the entry is cleared.
ChatRoomMessage::MentionList ChatEntryController::mentionsForSending(const QString& textToSend) const
{
    ChatRoomMessage::MentionList mentions;
    if (containsCodeSnippets(textToSend))
        return mentions;
    // The ranges have to fit the text after the emoji are mapped back, not the text as the entry
    // shows it, so they are read from the converted copy.
    const AttributedString text = Emojize::reverseMappedEmojizedAttributedStringWithString(currentAttributedText());
    for (qsizetype i = text.runs().size() - 1; i >= 0; --i) {
        const AttributedString::Run& run = text.runs()[i];
        const QVariant value = run.attributes.value(QString::fromLatin1(kKivoTextAttributeProfileId));
        if (!value.isValid())
            continue;
        const qint64 id = value.toLongLong();
        const MentionRange range{run.location, run.length};
        std::shared_ptr<ChatRoomMention> mention;
        // The two group mentions are taken by id alone; the check of the text against the name
        // below applies to single members.
        if (id == kPresentMembersMentionId) {
            mention = std::make_shared<PresentChatRoomMention>();
        } else if (id == kAllMembersMentionId) {
            mention = std::make_shared<AllChatRoomMention>();
        } else {
            const std::shared_ptr<Profile> member = memberWithId(id);
            if (!member || text.string().mid(run.location, run.length) != member->fullName())
                continue;
            mention = std::make_shared<ChatRoomMention>();
            mention->setProfile(member);
        }
        mention->setRange(range);
        mentions.append(mention);
    }
    return mentions;
}

void ChatEntryController::setSplitter(QSplitter* splitter)
{
    m_splitter = splitter;
    updateMessageTextViewHorizontalSplitViewDividerPosition();
}

// For a height of 400, an entry of 60 and a divider of 1 this gives 400 - 60 - 26 - 1 = 313. It
// can be negative for a tall entry; setDivider() limits it.
double ChatEntryController::desiredDividerPosition(double splitHeight, double entryHeight, double dividerThickness)
{
    return splitHeight - entryHeight - kEntryAreaPadding - dividerThickness;
}

void ChatEntryController::updateMessageTextViewHorizontalSplitViewDividerPosition()
{
    // setDivider() writes sizes 0 and 1, so two panes are the least it can work with.
    if (!m_splitter || !m_entry || m_splitter->count() < 2)
        return;
    setDivider(
        desiredDividerPosition(m_splitter->height(), m_entry->desiredSize().height(), m_splitter->handleWidth()));
}

// With a height of 400 and a handle of 1, 399 is shared out: position 313 leaves 86 for the second
// pane, which is the entry's 60 plus 26. A negative position gives the first pane nothing and the
// second everything.
void ChatEntryController::setDivider(double position)
{
    const int available = m_splitter->height() - m_splitter->handleWidth();
    // std::clamp needs a lower bound no greater than the upper one, hence the max() for a splitter
    // lower than its handle.
    const int first = std::clamp(qRound(position), 0, std::max(0, available));
    QList<int> sizes = m_splitter->sizes();
    sizes[0] = first;
    sizes[1] = available - first;
    for (int i = 2; i < sizes.size(); ++i)
        sizes[i] = 0;
    m_splitter->setSizes(sizes);
}

bool ChatEntryController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_entry || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Up:
    case Qt::Key_Down: break;
    default: return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Keeps Return and Escape from a window's shortcuts so that the key press comes here.
        event->accept();
        // Accepting the override is enough; Qt then delivers the key as an ordinary key press,
        // which passes through this filter again.
        return false;
    }
    // Enter on the number pad carries the keypad modifier, and so do the arrow keys on macOS;
    // without the mask they would fail the comparison with NoModifier.
    return keyPressed(key->key(), key->modifiers() & ~Qt::KeypadModifier);
}

bool ChatEntryController::keyPressed(int key, Qt::KeyboardModifiers modifiers)
{
    const bool newline = key == Qt::Key_Return || key == Qt::Key_Enter;
    // With a modifier held the list gets no keys, so Shift+Return still breaks the line while it
    // is showing.
    if (chatRoom() && m_popover->isShown() && modifiers == Qt::NoModifier) {
        ContactsViewController* list = m_popover->currentList();
        switch (key) {
        case Qt::Key_Escape: m_popover->close(); return true;
        case Qt::Key_Tab:
            // The choice has to come before close(): a choice made while the list is hidden is
            // ignored.
            if (list)
                list->selectContactForSelectedRow();
            m_popover->close();
            return true;
        case Qt::Key_Up:
            if (list)
                list->selectPreviousRow();
            return true;
        case Qt::Key_Down:
            if (list)
                list->selectNextRow();
            return true;
        default:
            // Taken even without a list, so that Return does not send the message while the
            // popover is showing.
            if (newline) {
                if (list)
                    list->selectContactForSelectedRow();
                return true;
            }
        }
    }
    if (newline) {
        // Shift alone breaks the line; Return with any other modifiers, such as Ctrl or
        // Ctrl+Shift, sends.
        if (modifiers == Qt::ShiftModifier)
            return false; // the entry breaks the line
        m_host->send();
        return true;
    }
    // The key is not taken: after the notification Escape still goes on to the entry.
    if (key == Qt::Key_Escape && m_host->isMeetingWindowKey())
        NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(kEscKeyPressedNotification));
    return false;
}

} // namespace kivo
