/*
 * Turns a chat message into styled text, and that text into a document a row can paint. The text
 * is first assembled as attribute runs, the attachment's name and then the content, and stored on
 * the message for later calls to reuse. Content goes through its steps in a fixed order (links,
 * mentions, emphasis marks, emoji), because links and mentions are located by character positions
 * that the later steps shift. For the document, attributes become character formats, and marks
 * such as the mention range travel along as custom format properties that can be read back.
 */
#include "app/Chat/ChatTableContent.h"

#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "common/Categories/Emojize.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/ChatRooms/AllChatRoomMention.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "common/Models/ChatRooms/PresentChatRoomMention.h"
#include "common/Models/Conversations/AbstractTextMessage.h"
#include "platform/Log.h"

#include <QFontDatabase>

#include <QGuiApplication>
#include <QPalette>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <algorithm>

namespace kivo {
namespace {

QVariantMap faceAttributes(const char* face, double fontSize)
{
    return {{kChatFontFaceAttribute, QString::fromLatin1(face)}, {kFontSizeAttribute, fontSize}};
}

// Compares model ids and not pointers, so another Profile object with the same id still matches.
// The test of the id itself keeps two profiles without ids from matching each other.
bool isSignedInProfile(const std::shared_ptr<Profile>& profile)
{
    const auto me = Session::currentProfile();
    return profile && me && profile->modelId() && profile->modelId() == me->modelId();
}

// Takes a member function of Profile so that one null check serves both permissions asked here.
// With nobody signed in the answer is no, and the text is built without links.
bool hasPermission(bool (Profile::*permission)() const)
{
    const auto me = Session::currentProfile();
    return me && ((*me).*permission)();
}

QTextCharFormat formatForAttributes(const QVariantMap& attributes)
{
    QTextCharFormat format;
    // The font has to be set first: setFont also writes the underline property, so it would undo a
    // link's underline set before it. The link colour likewise follows the foreground, which it
    // replaces.
    format.setFont(ChatTableContent::fontForAttributes(attributes));
    const QVariant foreground = attributes.value(kChatForegroundAttribute);
    format.setForeground(foreground.isValid() ? foreground.value<QColor>() : QColor(Qt::black));
    const QVariant background = attributes.value(kChatBackgroundAttribute);
    if (background.isValid())
        format.setBackground(background.value<QColor>());
    const QVariant link = attributes.value(kChatLinkAttribute);
    if (link.isValid()) {
        // The default look of links: the palette's link colour, underlined.
        format.setAnchor(true);
        format.setForeground(QGuiApplication::palette().color(QPalette::Link));
        format.setFontUnderline(true);
        // The type of the value tells the two kinds of link apart: a QUrl is a web link, anything
        // else is marked as the attachment line's.
        if (link.typeId() == QMetaType::QUrl) {
            format.setAnchorHref(link.toUrl().toString());
        } else {
            format.setAnchorHref(link.toString());
            format.setProperty(kAttachmentLinkProperty, true);
        }
    }
    const QVariant mention = attributes.value(kMentionRangeAttribute);
    if (mention.isValid())
        format.setProperty(kMentionRangeProperty, mention);
    // Lets ChatTableDelegate::mentionMeShapes find the run and paint a shape behind it, against
    // which the white text is readable.
    if (attributes.value(kMentionMeAttribute).toBool())
        format.setProperty(kMentionMeProperty, true);
    return format;
}

} // namespace

QFont ChatTableContent::fontForAttributes(const QVariantMap& attributes)
{
    const double size = attributes.value(kFontSizeAttribute, 12.0).toDouble();
    const QString family = attributes.value(kFontFamilyAttribute).toString();
    if (!family.isEmpty()) {
        QFont font(family);
        // Point sizes must be above zero, hence the second fallback; the default of 12 above
        // covers just a missing attribute.
        font.setPointSizeF(size > 0 ? size : 12.0);
        return font;
    }
    const QString face = attributes.value(kChatFontFaceAttribute).toString();
    if (face == QLatin1String("medium"))
        return KivoFonts::helveticaNeueMedium(size);
    if (face == QLatin1String("code")) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Pixel sizes are whole numbers, so 12.5 becomes 13.
        font.setPixelSize(qRound(size));
        return font;
    }
    return KivoFonts::systemFont(size);
}

AttributedString ChatTableContent::attributedTextFromMessage(AbstractTextMessage& message, bool isChatRoom,
                                                             double fontSize)
{
    // Neither the font size nor the flag takes part in this lookup, so a caller that changes one
    // has to flush the message's caches first.
    const AttributedString cached = message.cachedAttributedString();
    if (!cached.isNull())
        return cached;
    // Starts empty but not null, so that a message with neither part is still recognised as cached
    // next time.
    AttributedString text(QStringLiteral(""));
    const AttributedString attachment = attachmentStringFromMessage(message, fontSize);
    if (!attachment.isNull())
        text.replaceCharacters(0, 0, attachment);
    const AttributedString content = contentStringFromMessage(message, isChatRoom, fontSize);
    if (!content.isNull()) {
        // The break goes in only between two parts: the name a.png and the content hi give two
        // lines, while either one alone gets no break.
        if (!attachment.isNull())
            text.replaceCharacters(text.string().size(), 0, AttributedString(QStringLiteral("\n")));
        text.replaceCharacters(text.string().size(), 0, content);
    }
    message.setCachedAttributedString(text);
    return text;
}

AttributedString ChatTableContent::attachmentStringFromMessage(const AbstractTextMessage& message, double fontSize)
{
    const auto attachment = message.attachment();
    if (!attachment || attachment->fileName().isEmpty())
        return {};
    QVariantMap attributes = faceAttributes("system", fontSize);
    // Without a URL or the permission the name is still shown, as plain text.
    if (attachment->hasURL() && hasPermission(&Profile::hasAttachmentsPermission))
        attributes.insert(kChatLinkAttribute, attachment->url());
    const QString name = attachment->fileName();
    return AttributedString(name, {{0, name.size(), attributes}});
}

AttributedString ChatTableContent::contentStringFromMessage(const AbstractTextMessage& message, bool isChatRoom,
                                                            double fontSize)
{
    const QString content = message.content();
    if (content.isEmpty() || message.isAttachmentOnly())
        return {};
    const QVariantMap highlight{{kChatBackgroundAttribute, QColor(Qt::yellow)}};

    // Code returns early, so links, mentions and emoji codes inside it stay as typed; just the
    // emphasis marks of search hits are taken out.
    if (containsCodeSnippets(content)) {
        const QString code = codeSnippetsString(content);
        AttributedString text(code, {{0, code.size(), faceAttributes("code", fontSize)}});
        highlightEmphasisMarks(text, highlight);
        return text;
    }

    AttributedString text(content, {{0, content.size(), faceAttributes("system", fontSize)}});
    if (hasPermission(&Profile::hasHyperlinksPermission)) {
        // The positions found in the content fit the text because nothing has changed its length
        // yet.
        for (const DetectedLink& link : detectLinks(content))
            text.addAttributes({{kChatLinkAttribute, link.url}}, link.location, link.length);
    }

    const auto* roomMessage = dynamic_cast<const ChatRoomMessage*>(&message);
    if (roomMessage && isChatRoom) {
        for (const auto& mention : roomMessage->mentions()) {
            if (!mention)
                continue;
            const MentionRange range = mention->range();
            // Read afresh for each mention, since an earlier replacement may have changed the
            // text.
            const qsizetype size = text.string().size();
            // The length is compared with what remains after the location, not added to it, so
            // huge values cannot overflow. In a text of 10 characters, location 8 with length 3 is
            // skipped (3 is more than 2), while length 2 passes.
            if (range.location < 0 || range.length < 0 || range.location > size
                || range.length > size - range.location) {
                KLOG_WARNING(
                    "wrong mention.range {%lld, %lld} for a text of %lld characters, ignoring malformed mention",
                    static_cast<long long>(range.location), static_cast<long long>(range.length),
                    static_cast<long long>(size));
                continue;
            }
            // Keeps the range as the message states it, so mentionRangeAt can still return it
            // after later steps have moved the characters.
            const QVariantList rangeValue{range.location, range.length};
            QVariantMap attributes = faceAttributes("medium", fontSize);
            attributes.insert(kMentionRangeAttribute, rangeValue);
            const bool me = dynamic_cast<const AllChatRoomMention*>(mention.get())
                || dynamic_cast<const PresentChatRoomMention*>(mention.get()) || isSignedInProfile(mention->profile());
            if (me) {
                attributes.insert(kChatForegroundAttribute, QColor(Qt::white));
                attributes.insert(kMentionMeAttribute, true);
            }
            // Non-breaking spaces keep a name of several words from being wrapped at its spaces.
            const QString part = stringWithNonBreakingSpaces(text.string().mid(range.location, range.length));
            text.replaceCharacters(range.location, range.length,
                                   AttributedString(part, {{0, part.size(), attributes}}));
        }
    }

    // Has to follow the mentions: removing marks shortens the text, and ranges applied afterwards
    // would hit the wrong characters.
    highlightEmphasisMarks(text, highlight);
    return Emojize::emojizedAttributeStringWithAttributedString(text, fontSize, true);
}

void ChatTableContent::highlightEmphasisMarks(AttributedString& text, const QVariantMap& attributes)
{
    static const QString open = QStringLiteral("<em>");
    static const QString close = QStringLiteral("</em>");
    for (;;) {
        const qsizetype start = text.string().indexOf(open);
        if (start < 0)
            return;
        text.replaceCharacters(start, open.size(), QString());
        // The search begins where the opening mark stood, so a closing mark before it is left
        // alone. For a, opening mark, b, closing mark, c, start is 1 and end is 2, and in the
        // remaining abc the b is highlighted. Each pass removes an opening mark, so the loop ends.
        const qsizetype end = text.string().indexOf(close, start);
        if (end < 0)
            return;
        text.replaceCharacters(end, close.size(), QString());
        if (end > start)
            text.addAttributes(attributes, start, end - start);
    }
}

QList<DetectedLink> ChatTableContent::detectLinks(const QString& text)
{
    // The lookbehind refuses a match right after a word character, an at sign, a slash or a dot,
    // so the tail of a longer word does not become a link. Angle brackets end a match, which keeps
    // emphasis marks, still present in the content, out of the URL.
    static const QRegularExpression pattern(QStringLiteral(R"((?<![\w@/.])(?:https?://|www\.)[^\s<>"]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QString trailing = QStringLiteral(".,;:!?'\")]}");
    QList<DetectedLink> links;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        QString found = match.captured();
        while (!found.isEmpty() && trailing.contains(found.back())) {
            // A closing bracket that the link itself opened belongs to it.
            if (found.back() == u')' && found.count(u'(') >= found.count(u')'))
                break;
            found.chop(1);
        }
        const bool bare = found.startsWith(QLatin1String("www."), Qt::CaseInsensitive);
        const QUrl url(bare ? QStringLiteral("http://") + found : found, QUrl::TolerantMode);
        if (found.size() <= 4 || !url.isValid() || url.host().isEmpty())
            continue;
        // The length is that of the trimmed characters in the text, without the scheme added for a
        // bare address, so the link attribute covers exactly what is shown.
        links.append({match.capturedStart(), found.size(), url});
    }
    return links;
}

std::unique_ptr<QTextDocument> ChatTableContent::documentFromAttributedString(const AttributedString& text)
{
    auto document = std::make_unique<QTextDocument>();
    // Without a margin the text begins at the document's origin, so document coordinates can be
    // placed directly against a row's text rectangle.
    document->setDocumentMargin(0);
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document.get());
    const QString& string = text.string();
    // The attributes change only where a run starts or ends.
    QList<qsizetype> bounds{0, string.size()};
    for (const AttributedString::Run& run : text.runs()) {
        // In a text of 10 characters, a run at 2 of length 3 gives the bounds 0, 2, 5 and 10, so
        // three pieces. Removing duplicates avoids empty pieces, and an empty text leaves a single
        // bound and inserts nothing.
        bounds << std::clamp<qsizetype>(run.location, 0, string.size())
               << std::clamp<qsizetype>(run.location + run.length, 0, string.size());
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    for (qsizetype b = 0; b + 1 < bounds.size(); ++b) {
        const qsizetype start = bounds.at(b);
        const qsizetype end = bounds.at(b + 1);
        const QVariantMap attributes = text.attributesAt(start);
        const QVariant image = attributes.value(kAttachmentAttribute);
        if (image.isValid()) {
            // Inline custom emoji: each image character with an image format.
            QTextImageFormat format;
            // Merged in before the image's own name and size, so an emoji within a link or a
            // highlight keeps that format too.
            format.merge(formatForAttributes(attributes));
            format.setName(image.toMap().value(QStringLiteral("image")).toString());
            const double size = attributes.value(kFontSizeAttribute, 12.0).toDouble();
            // At size 12 the image is 15.6 square, a little larger than the letters beside it.
            format.setWidth(size * 1.3);
            format.setHeight(size * 1.3);
            for (qsizetype i = start; i < end; ++i) {
                if (string.at(i) == QChar(kAttachmentCharacter))
                    cursor.insertText(QString(QChar(kAttachmentCharacter)), format);
                else
                    cursor.insertText(QString(string.at(i)), formatForAttributes(attributes));
            }
        } else {
            cursor.insertText(string.mid(start, end - start), formatForAttributes(attributes));
        }
    }
    return document;
}

std::pair<qsizetype, qsizetype> ChatTableContent::mentionRangeAt(const QTextDocument& document, int position)
{
    QTextCursor cursor(const_cast<QTextDocument*>(&document));
    cursor.setPosition(position);
    // A cursor reports the format of the character before it, so it steps past the one at the
    // position before asking.
    cursor.movePosition(QTextCursor::NextCharacter);
    const QVariantList range = cursor.charFormat().property(kMentionRangeProperty).toList();
    if (range.size() != 2)
        return {-1, 0};
    return {range.at(0).toLongLong(), range.at(1).toLongLong()};
}

} // namespace kivo
