#pragma once

// The recipients of a new conversation on the "To:" line of the chat view. Every edit of the line
// (keys, input methods, paste, cut) is checked before it stays: one that touches any part of a
// token removes the whole token and its recipient, the typed text landing where the rightmost
// touched run was; a selection that reaches into a token covers the whole token. The name typed
// after the tokens is completed from the service's registered contacts in the pop-up list at the
// caret (people already on the line and the signed-in user are not offered; an answer to an older
// question, or one that arrives after the name was cleared, is dropped); choosing one makes a token
// followed by one space. Token edits are undone and redone as whole steps ("Editing") on the
// line's own QUndoStack; typing itself is not an undo step. Every change of the tokens looks up the
// existing conversation with exactly these people, whose messages the chat view then previews; an
// answer for a set of tokens that has changed since is dropped. When the entry gets the focus the
// line is rebuilt from its tokens (free text dropped, each person once) and, with at least one
// token, the recipients are committed: the line is read-only from then on.
//
// What the chat view does around this (tables, navigator, drafts, header) goes through the Host.
// Main thread only; owned by the chat view controller, which outlives neither the line nor the
// entry. Logs nothing of names.

#include "app/UIKit/TokenText.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUndoStack>

#include <memory>
#include <optional>

class QWidget;

namespace kivo {

class AbstractTextConversation;
class ChatContactsPopover;
class ContactsViewController;
class KivoMessageEntryTextView;
class Profile;
class RegisteredContactAutoComplete;
class TextConversation;
class TextConversationToView;
enum class TextCommand;

class ChatRecipientsController : public QObject {
    Q_OBJECT

public:
    using ProfileList = QList<std::shared_ptr<Profile>>;

    class Host {
    public:
        virtual ~Host() = default;
        // New-conversation mode: the recipients may still change.
        virtual bool canEditProfiles() const = 0;
        // The preview became a new, empty conversation: reload the table and stop the first-page
        // loading state.
        virtual void previewConversationDidReset() = 0;
        // The service named the existing conversation of the current tokens: show its messages.
        virtual void previewConversationFound(const std::shared_ptr<TextConversation>& conversation) = 0;
        // Refresh the navigator's row of the new conversation.
        virtual void configureActiveContactCellView() = 0;
        // The recipients were committed: the chat view now shows the preview conversation.
        virtual void recipientsDidCommit(const std::shared_ptr<TextConversation>& preview) = 0;
        // Size the "To:" box to its text.
        virtual void updateToTextViewHeight() = 0;
    };

    // `entry` is the message entry: the Tab key moves to it, and its getting the focus commits.
    ChatRecipientsController(TextConversationToView* toView, KivoMessageEntryTextView* entry,
                             ChatContactsPopover* popover, Host* host, QObject* parent = nullptr);
    ~ChatRecipientsController() override;

    TextConversationToView* toView() const { return m_toView; }
    QUndoStack* undoStack() { return &m_undoStack; }
    std::shared_ptr<TextConversation> previewConversation() const { return m_previewConversation; }
    TextRange currentTokenRange() const { return m_currentTokenRange; }

    // The name being typed (the last plain run before the caret without its leading spaces); sets
    // currentTokenRange. None when only tokens stand before the caret.
    std::optional<QString> toTokenTextViewSubstring();
    // Completes the name being typed, or closes the list when there is none.
    void showToContactPopover();
    // The list's choice while it shows (the chat view routes the choices of a conversation here).
    void contactsViewControllerDidSelectContact(ContactsViewController& list, const std::shared_ptr<Profile>& contact);
    // Rebuilds the line from its tokens, each person once, and answers them in line order.
    ProfileList cleanedUpTextViewTokens();
    // Appends a token and a space (no undo step; the undo history is cleared).
    void addToTokenWithContact(const std::shared_ptr<Profile>& profile);
    // Replaces the line as one undoable step.
    void setToTextViewTokenText(const TokenText& text, qsizetype caret);
    void clearToTextViewUndoAndRedoActions();
    // Whether `profiles` are exactly the tokens plus the signed-in user (by id, any order).
    bool isCurrentTokens(const ProfileList& profiles) const;
    void showFirstPageMessageForCurrentToTokens();
    void updateActiveConversationForCurrentTokens();
    // Commits the recipients (the entry got the focus, a file is being attached, the navigator).
    void endEditingActiveConversation();
    // The entry got the focus.
    void entryDidBecomeFirstResponder();
    // The rectangle of the character at `index` of the line, in the coordinates of the line's parent.
    QRect rectForCharacterIndex(qsizetype index) const;
    // The line's editing commands; answers whether one was taken.
    bool doCommand(TextCommand command);

    // The edit rule on its own: `replacement` in place of `range` of `text`. Answers the line to
    // apply instead and its caret, with the ids of the tokens it removed, or none when the edit may
    // stand as it is.
    struct TokenEdit {
        TokenText text;
        qsizetype caret = 0;
        QList<qint64> removedTokens;
    };
    static std::optional<TokenEdit> tokenAwareEdit(const TokenText& text, TextRange range, const QString& replacement);
    // The selection rule on its own: `selection` widened to whole tokens (an empty one unchanged).
    static TextRange wholeTokenSelection(const TokenText& text, TextRange selection);

protected:
    // Undo and redo keys of the line go to the stack.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class EditCommand;

    void contentsChanged(int position, int removed, int added);
    void textEdited();
    void selectionChanged();
    void applyTokenText(const TokenText& text, qsizetype caret);
    void undoOrRedo(const TokenText& text, qsizetype caret);
    std::shared_ptr<Profile> contactForToken(const TokenRun& run) const;
    ProfileList contactsOfTokens(const TokenText& text) const;
    void rememberContact(const std::shared_ptr<Profile>& profile);
    void displayContactController();

    QPointer<TextConversationToView> m_toView;
    QPointer<QWidget> m_entry;
    ChatContactsPopover* m_popover;
    Host* m_host;
    QUndoStack m_undoStack;
    // The line as last accepted, against which the next edit is read.
    TokenText m_acceptedText;
    struct PendingChange {
        int position = 0;
        int removed = 0;
        int added = 0;
        int count = 0;
    };
    PendingChange m_pending;
    bool m_applying = false;
    bool m_widening = false;
    std::optional<TokenText> m_savedToText; // the undo state of the next token edit
    TextRange m_currentTokenRange;
    std::shared_ptr<RegisteredContactAutoComplete> m_contactAutoComplete;
    quint64 m_completionGeneration = 0;
    quint64 m_lookupGeneration = 0;
    std::shared_ptr<TextConversation> m_previewConversation;
    QHash<qint64, std::shared_ptr<Profile>> m_contacts; // every person that has been a token
};

} // namespace kivo
