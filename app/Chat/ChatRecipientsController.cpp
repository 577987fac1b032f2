/*
 * Keeps the recipient line as a list of contact tokens and plain typed text, and derives the
 * completion popover, the undo history and the previewed conversation from it. m_acceptedText is
 * the last line taken over; a user's edit is compared with it, widened to whole tokens where it
 * touches one, and written back through applyTokenText, whose m_applying flag keeps the resulting
 * signals from being handled as new edits. m_currentTokenRange holds positions in that accepted
 * line, so both must be current when a picked contact is inserted. Moving to the message entry
 * cleans the line up and commits the recipients.
 */
#include "app/Chat/ChatRecipientsController.h"

#include "app/Chat/ChatContactsPopover.h"
#include "app/Chat/KivoMessageEntryTextView.h"
#include "app/Contacts/ContactsViewController.h"
#include "app/Contacts/TextConversationToView.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/ContactsTableView.h"
#include "app/UIKit/TextCommandFilter.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelArrayAdditions.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Conversations/TextConversationsManager.h"
#include "common/Models/People/ProfileArrayAdditions.h"
#include "common/Models/People/RegisteredContactAutoComplete.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUndoCommand>

namespace kivo {

namespace {

// `text` with `range` replacedByPlain by the plain `replacement`.
TokenText replacedByPlain(const TokenText& text, TextRange range, const QString& replacement)
{
    // The length given for the tail is usually more than what is left after the range; mid is
    // relied on to stop at the end of the line.
    QList<TokenRun> runs = text.mid(0, range.location).runs();
    runs.append(TokenText::plain(replacement));
    runs.append(text.mid(range.end(), text.length()).runs());
    return TokenText(runs);
}

// Zero for ranges that just touch and negative for a gap, so callers test for more than zero.
// {0,7} and {5,4} give 7 - 5 = 2; {0,7} and {7,3} give 0.
qsizetype overlapLength(TextRange a, TextRange b)
{
    return std::min(a.end(), b.end()) - std::max(a.location, b.location);
}

} // namespace

// One token edit: undo shows the line before it, redo the line after it.
class ChatRecipientsController::EditCommand : public QUndoCommand {
public:
    // Holds both complete lines instead of a difference, so undo and redo need no positions that
    // later edits could shift. The caret goes to the end of the restored line.
    EditCommand(ChatRecipientsController* owner, TokenText before, TokenText after)
        : QUndoCommand(QStringLiteral("Editing")), m_owner(owner), m_before(std::move(before)),
          m_after(std::move(after))
    {
    }
    void undo() override { m_owner->undoOrRedo(m_before, m_before.length()); }
    void redo() override
    {
        // Pushing runs redo once; the line already shows the new text then.
        if (m_pushed)
            m_owner->undoOrRedo(m_after, m_after.length());
        m_pushed = true;
    }

private:
    ChatRecipientsController* m_owner;
    TokenText m_before;
    TokenText m_after;
    bool m_pushed = false;
};

// `toView` and `popover` are used unchecked here and must not be null; `entry` may be.
ChatRecipientsController::ChatRecipientsController(TextConversationToView* toView, KivoMessageEntryTextView* entry,
                                                   ChatContactsPopover* popover, Host* host, QObject* parent)
    : QObject(parent), m_toView(toView), m_entry(entry), m_popover(popover), m_host(host)
{
    // Token edits are undone on the stack here; the document keeps no undo of its own.
    toView->document()->setUndoRedoEnabled(false);
    toView->installEventFilter(this);
    // The first edit is compared with this, so it must match what the view shows before any signal
    // is connected.
    m_acceptedText = toView->tokenText();
    // This signal tells where the document changed and textEdited then handles the change;
    // m_pending carries the position from one to the other.
    connect(toView->document(), &QTextDocument::contentsChange, this, &ChatRecipientsController::contentsChanged);
    connect(toView, &TokenTextField::textEdited, this, &ChatRecipientsController::textEdited);
    connect(toView, &QTextEdit::selectionChanged, this, &ChatRecipientsController::selectionChanged);
    TextCommandFilter::install(toView, [this](TextCommand command) { return doCommand(command); });
    if (entry)
        connect(entry, &KivoMessageEntryTextView::didBecomeFirstResponder, this,
                &ChatRecipientsController::entryDidBecomeFirstResponder);
    QPointer<ChatRecipientsController> self(this);
    popover->setChoiceHandler([self](ContactsViewController& list, const std::shared_ptr<Profile>& contact) {
        if (self)
            self->contactsViewControllerDidSelectContact(list, contact);
    });
}

ChatRecipientsController::~ChatRecipientsController() = default;

// Sends the undo and redo keys to m_undoStack, because the document's own undo is switched off.
bool ChatRecipientsController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_toView && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool undo = key->matches(QKeySequence::Undo);
        const bool redo = key->matches(QKeySequence::Redo);
        if (undo || redo) {
            // Accepting the ShortcutOverride makes Qt deliver the key here as a KeyPress instead
            // of triggering a window-wide undo shortcut. The stack moves on the KeyPress alone,
            // otherwise one keystroke would undo twice.
            event->accept();
            if (event->type() == QEvent::KeyPress) {
                if (undo)
                    m_undoStack.undo();
                else
                    m_undoStack.redo();
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Widens a replacement so that a token is removed whole or not at all, while plain runs lose just
// the part inside `range`. For "Ann Lee " with the token at {0,7}, deleting {6,1} touches the
// token by one character, so all of {0,7} goes and " " remains with the caret at 0. Returns
// nullopt when the range overlaps no run, as with a pure insertion.
std::optional<ChatRecipientsController::TokenEdit> ChatRecipientsController::tokenAwareEdit(const TokenText& text,
                                                                                            TextRange range,
                                                                                            const QString& replacement)
{
    TokenText working = text;
    QString pending = replacement;
    qsizetype fromEnd = 0;
    bool changed = false;
    QList<qint64> removed;
    const QList<TokenRun>& runs = text.runs();
    qsizetype end = text.length();
    // Runs from the last to the first, so a replacement changes nothing to its left and the
    // positions still to be visited stay valid in `working`.
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        const TextRange run{end - runs[i].text.size(), runs[i].text.size()};
        end = run.location;
        if (overlapLength(run, range) <= 0)
            continue;
        TextRange replace;
        if (runs[i].isToken()) {
            removed.append(*runs[i].profileId);
            replace = run;
        } else {
            replace.location = std::max(run.location, range.location);
            replace.length = overlapLength(run, range);
        }
        // Counts the characters behind the edit, which later rounds do not alter; the caret is
        // found from it at the end. Once the replacement is in `working`, its length has to be
        // taken off: ten characters with tokens {0,3} and {3,3} replaced by "x" give 10 - 6 = 4,
        // then 8 - 3 - 1 = 4, and a caret at 5 - 4 = 1.
        fromEnd = working.length() - replace.end() - (changed ? replacement.size() : 0);
        working = replacedByPlain(working, replace, pending);
        // The replacement goes in once, at the last run touched; the runs before it are just cut.
        pending.clear();
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return TokenEdit{working, working.length() - fromEnd, removed};
}

// Moves a selection edge that lies inside a token out to that token's border. With a token at
// {0,7}, the selection {2,3} becomes {0,7}. An empty selection is returned as it is, so a bare
// caret is not widened.
TextRange ChatRecipientsController::wholeTokenSelection(const TokenText& text, TextRange selection)
{
    if (selection.length == 0)
        return selection;
    qsizetype start = selection.location;
    qsizetype finish = selection.end();
    bool startMoved = false;
    bool endMoved = false;
    const QList<TokenRun>& runs = text.runs();
    qsizetype end = text.length();
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        const qsizetype runStart = end - runs[i].text.size();
        const qsizetype runEnd = end;
        end = runStart;
        if (!runs[i].isToken())
            continue;
        if (!startMoved && selection.location >= runStart && selection.location < runEnd) {
            start = runStart;
            startMoved = true;
        }
        // An end exactly on a token's border is already whole, hence the strict comparisons; one
        // on the left border must not pull that token in.
        if (!endMoved && runStart < selection.end() && selection.end() < runEnd) {
            finish = runEnd;
            endMoved = true;
        }
    }
    return {start, finish - start};
}

// Remembers the window of the first change and counts further ones. textEdited trusts the window
// just when there was exactly one, since a later change can shift the positions of an earlier one.
void ChatRecipientsController::contentsChanged(int position, int removed, int added)
{
    if (m_applying)
        return;
    if (m_pending.count++ == 0)
        m_pending = {position, removed, added, 1};
}

// Handles a change the user made, after the view already shows it. Removing or replacing text goes
// back through tokenAwareEdit and becomes an undo step; a pure insertion is simply accepted.
// Typing "b" after "Ann Lee bo" gives the range {10,0}, overlaps nothing and takes this second
// way.
void ChatRecipientsController::textEdited()
{
    if (m_applying || !m_toView)
        return;
    const TokenText before = m_acceptedText;
    const QString old = before.text();
    const QString now = m_toView->tokenText().text();
    // The edit as one replacement in the accepted line. The document reports where it changed; the
    // part of that window that stayed the same is trimmed (its first report may cover more).
    qsizetype from = 0;
    qsizetype oldEnd = old.size();
    qsizetype newEnd = now.size();
    // The reported position settles what a comparison cannot. Deleting the first letter of "aab"
    // is reported at 0 and gives {0,1}; comparing whole lines would give {1,1}, which at a token's
    // border could hit the wrong run.
    if (m_pending.count == 1) {
        from = std::clamp<qsizetype>(m_pending.position, 0, old.size());
        oldEnd = std::clamp<qsizetype>(from + m_pending.removed, from, old.size());
        newEnd = std::clamp<qsizetype>(from + m_pending.added, from, now.size());
        if (old.size() - oldEnd != now.size() - newEnd) { // a report that does not add up: compare all
            from = 0;
            oldEnd = old.size();
            newEnd = now.size();
        }
    }
    // Cleared before anything below can change the document, so the next edit starts with a count
    // of zero.
    m_pending = {};
    // The common start is trimmed before the common end, and the end stops at `from`, so the two
    // cannot overlap when the text repeats itself.
    while (from < oldEnd && from < newEnd && old[from] == now[from])
        ++from;
    while (oldEnd > from && newEnd > from && old[oldEnd - 1] == now[newEnd - 1]) {
        --oldEnd;
        --newEnd;
    }
    const TextRange range{from, oldEnd - from};
    const QString replacement = now.mid(from, newEnd - from);

    if (const std::optional<TokenEdit> edit = tokenAwareEdit(before, range, replacement)) {
        // The removed contacts leave the view's list first, because the preview is built from that
        // list and not from the line's text.
        for (qint64 id : edit->removedTokens) {
            if (const std::shared_ptr<Profile> contact = m_contacts.value(id))
                m_toView->removeContact(contact);
            updateActiveConversationForCurrentTokens();
        }
        // Overwrites what the view shows after the raw edit, such as a token missing one letter,
        // with the widened result.
        setToTextViewTokenText(edit->text, edit->caret);
    } else {
        m_acceptedText = m_toView->tokenText();
    }
    showToContactPopover();
    m_host->updateToTextViewHeight();
}

// Setting the cursor emits selectionChanged again; m_widening stops that second round, and
// m_applying skips selections moved by applyTokenText.
void ChatRecipientsController::selectionChanged()
{
    if (m_applying || m_widening || !m_toView)
        return;
    QTextCursor cursor = m_toView->textCursor();
    if (!cursor.hasSelection())
        return;
    const TextRange proposed{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
    const TextRange widened = wholeTokenSelection(m_toView->tokenText(), proposed);
    if (widened == proposed)
        return;
    // Keeps the direction of the selection: the moving end stays the moving end, so extending it
    // further with Shift and an arrow key continues as the user expects.
    const bool forward = cursor.position() >= cursor.anchor();
    cursor.setPosition(int(forward ? widened.location : widened.end()));
    cursor.setPosition(int(forward ? widened.end() : widened.location), QTextCursor::KeepAnchor);
    m_widening = true;
    m_toView->setTextCursor(cursor);
    m_widening = false;
}

// The one place where this class writes the line into the view. The flag has to be set around
// setTokenText, or the write would come back as a user edit. Adding an undo step is left to the
// caller.
void ChatRecipientsController::applyTokenText(const TokenText& text, qsizetype caret)
{
    m_applying = true;
    m_toView->setTokenText(text, caret);
    m_applying = false;
    // Drops any change noted before the write; its positions belong to a line that is no longer
    // shown.
    m_pending = {};
    m_acceptedText = text;
}

// Returns the typed name before the caret and, as a side effect, stores its place in
// m_currentTokenRange. It takes the nearest plain run to the left and skips its leading blanks: in
// "Ann Lee bo" with the token at {0,7}, the run " bo" starts at 7, one blank is skipped, and the
// result is "bo" at {8,2}. Returns nullopt, with the range left as it was, when there is no plain
// run before the caret.
std::optional<QString> ChatRecipientsController::toTokenTextViewSubstring()
{
    if (!m_toView)
        return std::nullopt;
    const TokenText before = m_acceptedText.mid(0, m_toView->textCursor().selectionStart());
    const QList<TokenRun>& runs = before.runs();
    qsizetype end = before.length();
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        const qsizetype start = end - runs[i].text.size();
        if (!runs[i].isToken()) {
            QString text = runs[i].text;
            qsizetype skipped = 0;
            while (text.startsWith(QLatin1Char(' '))) {
                text.remove(0, 1);
                ++skipped;
            }
            m_currentTokenRange = {start + skipped, text.size()};
            return text;
        }
        end = start;
    }
    return std::nullopt;
}

// Asks for contacts matching the typed name and shows the popover when the answer arrives. An
// empty name closes it without asking. A failed request changes nothing, so whatever the popover
// shows stays.
void ChatRecipientsController::showToContactPopover()
{
    const std::optional<QString> name = toTokenTextViewSubstring();
    if (!name || name->isEmpty()) {
        m_popover->close();
        return;
    }
    if (!m_contactAutoComplete)
        m_contactAutoComplete = std::make_shared<RegisteredContactAutoComplete>();
    // Numbers the question, so that an answer overtaken by a later question is recognised and
    // dropped, whatever order the answers come in.
    const quint64 question = ++m_completionGeneration;
    QPointer<ChatRecipientsController> self(this);
    m_contactAutoComplete->autocompleteForString(
        *name,
        [self, question](const std::shared_ptr<ContactAutoComplete>& request, const ModelList& found) {
            if (!self || !request || request != self->m_contactAutoComplete || question != self->m_completionGeneration)
                return;
            // Read again because the name may have been deleted since the question, which asks no
            // new one. The call also refreshes m_currentTokenRange, which places the popover and
            // later receives the picked contact.
            const std::optional<QString> typed = self->toTokenTextViewSubstring();
            if (!typed || typed->isEmpty())
                return;
            // A closed popover starts with a new list; an open one keeps its list and just gets
            // new contents.
            if (!self->m_popover->isShown())
                self->m_popover->discardList();
            ContactsViewController* list = self->m_popover->list();
            ProfileList people;
            for (const ModelPtr& model : found) {
                if (auto profile = std::dynamic_pointer_cast<Profile>(model))
                    people.append(profile);
            }
            list->setContacts(profilesNotCurrentUser(people));
            list->filterContactsWithoutContacts(self->m_toView->tokensArray());
            if (!list->currentContacts().isEmpty()) {
                self->displayContactController();
                setAutomationIdentifier(list->tableView(), QStringLiteral("table_firstContact_groupMessageScreen"));
            } else {
                self->m_popover->close();
            }
        },
        [](const std::shared_ptr<ContactAutoComplete>&, const DravoModelError&) {});
}

void ChatRecipientsController::displayContactController()
{
    if (!m_toView || !m_toView->parentWidget())
        return;
    m_popover->show(m_toView->parentWidget(), rectForCharacterIndex(m_currentTokenRange.location), Qt::BottomEdge,
                    m_toView);
}

// Gives a one-pixel-wide rectangle at a character, in the coordinates of the view's parent, which
// must exist; displayContactController checks that before calling.
QRect ChatRecipientsController::rectForCharacterIndex(qsizetype index) const
{
    if (!m_toView)
        return {};
    QTextCursor cursor(m_toView->document());
    // Qt counts the closing paragraph mark as a character, so the last valid position is the count
    // less one; an empty document has a count of 1 and gives 0.
    cursor.setPosition(int(std::clamp<qsizetype>(index, 0, m_toView->document()->characterCount() - 1)));
    const QRect inViewport = m_toView->cursorRect(cursor);
    const QPoint topLeft = m_toView->viewport()->mapTo(m_toView->parentWidget(), inViewport.topLeft());
    return {topLeft, QSize(1, inViewport.height())};
}

// Replaces the typed name with the picked contact's token and a blank. With "bo" at {8,2} in "Ann
// Lee bo", the first 8 characters are kept, then come the new token, a blank and whatever stood
// after position 10.
void ChatRecipientsController::contactsViewControllerDidSelectContact(ContactsViewController& list,
                                                                      const std::shared_ptr<Profile>& contact)
{
    // A pick is ignored once the recipients are fixed, when the popover has closed or when it
    // comes from a list that has been replaced. The id is required because a token stores nothing
    // else to find its contact by.
    if (!m_host->canEditProfiles() || !m_popover->isShown() || &list != m_popover->currentList() || !contact
        || !contact->modelId() || !m_toView)
        return;
    m_popover->close();
    // Has to happen before the token is in use: contactForToken looks the profile up by id, and a
    // token without an entry is dropped when the line is cleaned up.
    rememberContact(contact);
    const TextRange typed = m_currentTokenRange;
    QList<TokenRun> runs = m_acceptedText.mid(0, typed.location).runs();
    runs.append(TokenText::token(*contact->modelId(), contact->fullName()));
    runs.append(TokenText::plain(QStringLiteral(" ")));
    runs.append(m_acceptedText.mid(typed.end(), m_acceptedText.length()).runs());
    const TokenText text(runs);
    // The view's contact list is updated before the preview, which reads it; the new line follows
    // as one undo step.
    m_toView->addContact(contact);
    updateActiveConversationForCurrentTokens();
    setToTextViewTokenText(text, text.length());
    m_toView->setFocus(Qt::OtherFocusReason);
    m_host->updateToTextViewHeight();
}

// Entries are not removed when a token is deleted, so undo can bring the token back together with
// its profile.
void ChatRecipientsController::rememberContact(const std::shared_ptr<Profile>& profile)
{
    if (profile && profile->modelId())
        m_contacts.insert(*profile->modelId(), profile);
}

std::shared_ptr<Profile> ChatRecipientsController::contactForToken(const TokenRun& run) const
{
    return run.isToken() ? m_contacts.value(*run.profileId) : nullptr;
}

// Tokens whose contact is unknown are left out, so the list can be shorter than the number of
// tokens.
ChatRecipientsController::ProfileList ChatRecipientsController::contactsOfTokens(const TokenText& text) const
{
    ProfileList contacts;
    for (const TokenRun& run : text.runs()) {
        if (const std::shared_ptr<Profile> contact = contactForToken(run))
            contacts.append(contact);
    }
    return contacts;
}

// Rebuilds the line from its known contacts, each followed by a blank, and returns them in line
// order. Typed text and unknown tokens disappear, and of a contact listed twice the rightmost
// token stays. The change is not an undo step. m_currentTokenRange moves to where the typed name
// stood: "Ann Lee bo" with {8,2} becomes "Ann Lee " with {8,0}.
ChatRecipientsController::ProfileList ChatRecipientsController::cleanedUpTextViewTokens()
{
    ProfileList contacts;
    qsizetype afterCaret = 0;
    bool passed = false;
    const QList<TokenRun>& runs = m_acceptedText.runs();
    qsizetype end = m_acceptedText.length();
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        const TextRange run{end - runs[i].text.size(), runs[i].text.size()};
        end = run.location;
        if (const std::shared_ptr<Profile> contact = contactForToken(runs[i])) {
            const bool listed = std::any_of(contacts.cbegin(), contacts.cend(),
                                            [&](const auto& c) { return c->modelId() == contact->modelId(); });
            if (!listed) {
                contacts.prepend(contact);
                // The walk goes from right to left, so contacts met before the typed run stand
                // after it in the line.
                if (!passed)
                    ++afterCaret;
            }
        } else if (!runs[i].isToken() && overlapLength(run, m_currentTokenRange) > 0) {
            // The plain run holding the typed name marks the border between contacts after it and
            // contacts before it.
            passed = true;
        }
    }
    const qsizetype beforeCaret = contacts.size() - afterCaret;
    // With no contact in front of the typed name, or no such name found, the loop below has no
    // place to set and the range becomes the start of the line.
    if (beforeCaret == 0)
        m_currentTokenRange = {0, 0};
    QList<TokenRun> rebuilt;
    qsizetype length = 0;
    for (qsizetype i = 0; i < contacts.size(); ++i) {
        // The id can be dereferenced because rememberContact stores no profile without one.
        rebuilt.append(TokenText::token(*contacts[i]->modelId(), contacts[i]->fullName()));
        rebuilt.append(TokenText::plain(QStringLiteral(" ")));
        length += contacts[i]->fullName().size() + 1;
        if (i + 1 == beforeCaret)
            m_currentTokenRange = {length, 0};
    }
    const TokenText text(rebuilt);
    if (m_toView) {
        applyTokenText(text, text.length());
        m_toView->updateContacts(contacts);
    }
    return contacts;
}

// Appends a contact from code, not from the popover; retrySendMessage refills the line this way.
void ChatRecipientsController::addToTokenWithContact(const std::shared_ptr<Profile>& profile)
{
    if (!profile || !profile->modelId() || !m_toView)
        return;
    rememberContact(profile);
    QList<TokenRun> runs = m_acceptedText.runs();
    runs.append(TokenText::token(*profile->modelId(), profile->fullName()));
    runs.append(TokenText::plain(QStringLiteral(" ")));
    const TokenText text(runs);
    applyTokenText(text, text.length());
    // Older steps hold lines without this contact, and undoing one would remove it again
    // unnoticed.
    clearToTextViewUndoAndRedoActions();
}

// Writes a line as one undoable edit. The step has to be made before applyTokenText, which
// overwrites the m_acceptedText that may serve as its earlier state.
void ChatRecipientsController::setToTextViewTokenText(const TokenText& text, qsizetype caret)
{
    if (!m_toView)
        return;
    // If the entry took the focus since the last edit, the line as it was before that cleanup is
    // used once as the state to return to.
    const TokenText before = m_savedToText.value_or(m_acceptedText);
    m_savedToText.reset();
    // Pushing calls redo at once, which EditCommand skips the first time; the line is therefore
    // written by the call below.
    m_undoStack.push(new EditCommand(this, before, text));
    applyTokenText(text, caret);
}

// Restores a line without pushing a new step, since the stack itself is calling. The view's
// contact list is brought in line with the restored tokens before the preview is rebuilt from it.
void ChatRecipientsController::undoOrRedo(const TokenText& text, qsizetype caret)
{
    if (!m_toView)
        return;
    applyTokenText(text, caret);
    m_toView->updateContacts(contactsOfTokens(text));
    updateActiveConversationForCurrentTokens();
    showToContactPopover();
}

void ChatRecipientsController::clearToTextViewUndoAndRedoActions()
{
    m_undoStack.clear();
}

bool ChatRecipientsController::isCurrentTokens(const ProfileList& profiles) const
{
    if (!m_toView)
        return false;
    ProfileList current = m_toView->tokensArray();
    // The tokens name just the other people, while a conversation's profiles include the signed-in
    // user, who is added before the comparison.
    if (const std::shared_ptr<Profile> me = Session::currentProfile())
        current.append(me);
    return containsSameModelIds(profiles, current, false);
}

// Shows an empty preview for the present tokens at once, then looks for an existing conversation
// with the same people and swaps it in if one is found. Without a signed-in profile the old
// preview stays.
void ChatRecipientsController::showFirstPageMessageForCurrentToTokens()
{
    const std::shared_ptr<Profile> me = Session::currentProfile();
    if (!me || !m_toView)
        return;
    ProfileList profiles = m_toView->tokensArray();
    const bool noTokens = profiles.isEmpty();
    profiles.append(me);
    auto preview = std::make_shared<TextConversation>();
    preview->setProfiles(profiles);
    m_previewConversation = preview;
    m_host->previewConversationDidReset();
    // With no tokens the profile list holds just the signed-in user, so there is no conversation
    // to look for.
    if (noTokens)
        return;
    QPointer<ChatRecipientsController> self(this);
    TextConversation::findConversationForProfiles(
        profiles,
        [self](const std::shared_ptr<TextConversation>& found) {
            if (!found)
                return;
            // A found conversation is handed to the manager even if its answer comes too late for
            // the preview; the check below concerns just what is shown.
            TextConversationsManager::sharedInstance()->addConversation(found);
            // An answer for tokens that have changed meanwhile is dropped.
            if (!self || !self->isCurrentTokens(found->profiles()))
                return;
            self->m_previewConversation = found;
            self->m_host->previewConversationFound(found);
        },
        [](const DravoModelError&) {});
}

void ChatRecipientsController::updateActiveConversationForCurrentTokens()
{
    showFirstPageMessageForCurrentToTokens();
    m_host->configureActiveContactCellView();
}

// Fixes the recipients: cleans the line, makes it read-only and reports the conversation to the
// host. The undo steps go because they could bring back a line that differs from the committed
// one. With no contact left the line stays editable and nothing is reported.
void ChatRecipientsController::endEditingActiveConversation()
{
    if (!m_toView)
        return;
    const ProfileList tokens = cleanedUpTextViewTokens();
    clearToTextViewUndoAndRedoActions();
    if (tokens.isEmpty())
        return;
    m_toView->setReadOnly(true);
    // The cleanup may have changed the recipients. A preview for other people is replaced first,
    // so the host is not given a conversation that does not fit the line.
    const bool previewMatches = m_previewConversation
        && containsSameModelIds(profilesNotCurrentUser(m_previewConversation->profiles()), tokens, false);
    if (!previewMatches)
        showFirstPageMessageForCurrentToTokens();
    m_host->recipientsDidCommit(m_previewConversation);
}

void ChatRecipientsController::entryDidBecomeFirstResponder()
{
    if (m_toView && m_host->canEditProfiles()) {
        // Saved before the cleanup drops typed text, so the next edit's undo step can return to
        // it.
        m_savedToText = m_acceptedText;
        cleanedUpTextViewTokens();
        // A line that is already read-only has been committed, and the host is not told a second
        // time.
        if (!m_toView->isReadOnly())
            endEditingActiveConversation();
        m_popover->close();
        m_host->updateToTextViewHeight();
    }
    clearToTextViewUndoAndRedoActions();
}

// Returns true for a command handled here, which keeps the text view from acting on it. While the
// popover is open its list takes the keys; commands it has no use for go on to the second switch.
bool ChatRecipientsController::doCommand(TextCommand command)
{
    if (m_popover->isShown()) {
        ContactsViewController* list = m_popover->currentList();
        switch (command) {
        case TextCommand::Cancel: m_popover->close(); return true;
        case TextCommand::InsertNewline:
            if (list)
                list->selectContactForSelectedRow();
            return true;
        // Tab picks the selected contact and closes the popover in any case, also when there is no
        // list or no pick was made.
        case TextCommand::InsertTab:
            if (list)
                list->selectContactForSelectedRow();
            m_popover->close();
            return true;
        case TextCommand::MoveUp:
            if (list)
                list->selectPreviousRow();
            return true;
        case TextCommand::MoveDown:
            if (list)
                list->selectNextRow();
            return true;
        }
    }
    switch (command) {
    case TextCommand::InsertTab:
        if (m_entry && m_entry->focusPolicy() != Qt::NoFocus)
            m_entry->setFocus(Qt::TabFocusReason);
        return true;
    // Swallowed without effect, so Return cannot put a line break into the recipient line.
    case TextCommand::InsertNewline: return true;
    default: return false;
    }
}

} // namespace kivo
