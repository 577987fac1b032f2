#pragma once

// The message entry of the chat view: what it holds, its keys and its height.
// - The entry's document is the one copy of the text; mentions are runs in it whose character
//   format carries the mentioned profile's id (-1 all members, -2 the members present) in bold 13
//   point type. Text typed anywhere, also inside or right after a mention, is plain.
//   currentAttributedText() hands the text over with the mentions as the "KivoTextAttributeProfileId"
//   attribute, setCurrentAttributedText() takes such a text back (drafts, a refused message).
// - In a one-to-one or group conversation and in a meeting chat every change tells the
//   conversation whether the user is typing (whether the entry holds text).
// - In a chat room that is not a meeting chat, an "@" at the start of the entry or after a blank
//   opens the member list beside the entry ("All Members" and "Present Members" first), filtered by
//   what follows it; choosing puts the member's name in as a mention in place of the "@" and what
//   was typed after it, and "@all " or "@present " put in "All Members" or "Present Members" by
//   themselves. Editing a mention removes the rest of it at once. The @ button types "@" (" @"
//   after a character that is not a blank).
// - Keys: Return sends, Shift+Return breaks the line; with the member list showing, Esc closes it,
//   Return chooses, Tab chooses and closes, Up and Down move; Esc in the entry while the meeting
//   window is the active window posts "EscKeyPressedNotification".
// - The split view above the entry gives the entry area the entry's desired height plus 26 points.
//
// Main thread only; owned by the chat view controller, which outlives neither the entry nor the
// popover. Logs nothing of the text.

#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "common/Utilities/AttributedString.h"

#include <QObject>
#include <QPointer>
#include <QTextCharFormat>

#include <memory>
#include <optional>

class QSplitter;

namespace kivo {

class AbstractTextConversation;
class ChatContactsPopover;
class ChatRoom;
class ContactsViewController;
class KivoMessageEntryTextView;
class Profile;

inline constexpr const char* kKivoTextAttributeProfileId = "KivoTextAttributeProfileId";
inline constexpr const char* kEscKeyPressedNotification = "EscKeyPressedNotification";

class ChatEntryController : public QObject {
    Q_OBJECT

public:
    class Host {
    public:
        virtual ~Host() = default;
        virtual std::shared_ptr<AbstractTextConversation> conversation() const = 0;
        // The meeting window is the active window.
        virtual bool isMeetingWindowKey() const = 0;
        // The send action (Return).
        virtual void send() = 0;
    };

    static constexpr int kMentionProfileIdProperty = QTextFormat::UserProperty + 20;
    // Keeps two mentions side by side two runs.
    static constexpr int kMentionSerialProperty = QTextFormat::UserProperty + 21;
    static constexpr double kMentionFontSize = 13;
    static constexpr double kEntryAreaPadding = 26;

    ChatEntryController(KivoMessageEntryTextView* entry, ChatContactsPopover* popover, Host* host,
                        QObject* parent = nullptr);
    ~ChatEntryController() override;

    KivoMessageEntryTextView* entry() const { return m_entry; }
    // The plain format of typed text (the system font at `size`).
    void setTypingFontSize(double size);
    QTextCharFormat typingAttributes() const { return m_typingFormat; }

    AttributedString currentAttributedText() const;
    // Puts `text` into the entry, its mentions included, without treating it as typing; the caret
    // goes to the end.
    void setCurrentAttributedText(const AttributedString& text);
    // Empties the entry.
    void clear();
    // The entry's plain text, trimmed of blanks and line breaks, is empty.
    bool isTextContentEmpty() const;

    // The member list's choice (the chat view routes the choices of a chat room here).
    void contactsViewControllerDidSelectContact(ContactsViewController& list, const std::shared_ptr<Profile>& contact);
    void removeEditedMentions();
    void userClickedMentionsButton();
    // The mentions of `textToSend` for the room, last in the text first; none when it holds code
    // snippets, and none for a run whose member left the room or whose text is no longer the name.
    ChatRoomMessage::MentionList mentionsForSending(const QString& textToSend) const;

    void setSplitter(QSplitter* splitter);
    // Divider 0 of the split view, leaving the entry area `entryHeight` + 26 points.
    static double desiredDividerPosition(double splitHeight, double entryHeight, double dividerThickness);
    void updateMessageTextViewHorizontalSplitViewDividerPosition();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<ChatRoom> chatRoom() const;
    bool isMentionRoom() const;
    void textDidChange();
    void detectMention();
    bool hasMentionIn(qsizetype location, qsizetype length) const;
    QString nameForMention(qint64 id) const;
    std::shared_ptr<Profile> memberWithId(qint64 id) const;
    QTextCharFormat mentionFormat(const std::optional<qint64>& id);
    void resetTypingFormat();
    void setDivider(double position);
    // Answers whether the key was taken.
    bool keyPressed(int key, Qt::KeyboardModifiers modifiers);

    QPointer<KivoMessageEntryTextView> m_entry;
    ChatContactsPopover* m_popover;
    Host* m_host;
    QPointer<QSplitter> m_splitter;
    QTextCharFormat m_typingFormat;
    bool m_inChange = false;
    qint64 m_nextMentionSerial = 1;
};

} // namespace kivo
