#pragma once

// The text of a message row: an optional attachment line (the file name, a link to the attachment
// when it can be downloaded) above the content, in which a code snippet is set in a fixed-pitch
// face without links, web links are detected, chat-room mentions are set in the medium face (the
// signed-in user's, "@All" and "@Present" in white on the mention colour, drawn as a rounded shape
// by the row's painter), search hits ("<em>…</em>") are highlighted in yellow and emoji codes
// become emoji. The text is built as an AttributedString, cached on the message until its caches
// are flushed, and turned into a QTextDocument only through QTextCursor::insertText with character
// formats (never from HTML), so nothing in a message is ever read as markup.
//
// Main thread only (fonts). A mention whose range lies outside the text is skipped with a warning
// naming its range (message text is never logged).

#include "common/Utilities/AttributedString.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextFormat>
#include <QUrl>

#include <memory>

class QTextDocument;

namespace kivo {

class AbstractTextMessage;

// Attribute keys of the cell text (the emoji conversion sets "fontFamily" and "fontSize" itself).
inline constexpr const char* kChatFontFaceAttribute = "chatFontFace"; // "system", "medium", "code"
inline constexpr const char* kChatForegroundAttribute = "foregroundColor";
inline constexpr const char* kChatBackgroundAttribute = "backgroundColor";
inline constexpr const char* kChatLinkAttribute = "link"; // QUrl: web link; QString: attachment url
inline constexpr const char* kMentionRangeAttribute = "MentionRangeAttribute"; // QVariantList{location, length}
inline constexpr const char* kMentionMeAttribute = "com.kivo.mention.me";

// The same marks as properties of a document's character formats.
enum ChatTextProperty {
    kMentionRangeProperty = QTextFormat::UserProperty + 1,
    kMentionMeProperty,
    kAttachmentLinkProperty, // the anchor is the attachment line's, not a web link
};

struct DetectedLink {
    qsizetype location = 0;
    qsizetype length = 0;
    QUrl url;
    bool operator==(const DetectedLink&) const = default;
};

class ChatTableContent {
public:
    // The full cell text, cached on the message (font size and flag of the first build stay until
    // the message's caches are flushed). Never null.
    static AttributedString attributedTextFromMessage(AbstractTextMessage& message, bool isChatRoom, double fontSize);
    // The attachment line, or a null text when the attachment has no file name.
    static AttributedString attachmentStringFromMessage(const AbstractTextMessage& message, double fontSize);
    // The formatted content, or a null text when there is none (or the message is attachment-only).
    static AttributedString contentStringFromMessage(const AbstractTextMessage& message, bool isChatRoom,
                                                     double fontSize);
    // Removes each "<em>" … "</em>" pair (paired in order of appearance) and adds `attributes` to
    // the text between; an unmatched "<em>" is removed, an unmatched "</em>" stays.
    static void highlightEmphasisMarks(AttributedString& text, const QVariantMap& attributes);
    // Web links in plain text: "http://", "https://" and "www." addresses, without trailing
    // punctuation.
    static QList<DetectedLink> detectLinks(const QString& text);

    // The text as a document, built by inserting each run with its character format.
    static std::unique_ptr<QTextDocument> documentFromAttributedString(const AttributedString& text);
    static QFont fontForAttributes(const QVariantMap& attributes);
    // The mention range stored at `position` of the document, or {-1, 0}.
    static std::pair<qsizetype, qsizetype> mentionRangeAt(const QTextDocument& document, int position);
};

} // namespace kivo
