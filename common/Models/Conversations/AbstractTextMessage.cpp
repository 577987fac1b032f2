/*
 * Implements what the message subclasses share: the link to the conversation, the mappings for the
 * service, the file part of a save, the keyed archive and the data kept for display. The private
 * members are read and written under propertyMutex(). A conversation adopts a message through
 * setConversation(), while a copy nested in an answer comes in through setConversationRecord();
 * the two differ in who keeps whom alive. A save whose error was consumed is passed on to that
 * conversation. Replacing the laid-out text drops the heights measured for it and raises a count
 * shared by the whole process.
 */
#include "common/Models/Conversations/AbstractTextMessage.h"

#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Conversations/AbstractTextConversation.h"
#include "common/Models/Rest/MultipartFormData.h"

#include <QUuid>

#include <atomic>

namespace kivo {

namespace {

const QString kRawContentAttributedString = QStringLiteral("rawContentAttributedString");
const QString kClientUUID = QStringLiteral("clientUUID");

// The fields of the table that the keyed archive keeps: the base record's, then these two.
std::vector<const PropertyInfo*> archivedFields()
{
    // Starts from the base class's table, not this class's, so a property declared in
    // AbstractTextMessage, such as content, stays out of the archive unless it is pushed here by
    // name. Encoding and decoding both use this list.
    std::vector<const PropertyInfo*> fields = DravoModel::staticModelClass().properties();
    fields.push_back(AbstractTextMessage::staticModelClass().property(QStringLiteral("attachment")));
    fields.push_back(AbstractTextMessage::staticModelClass().property(QStringLiteral("isAttachmentOnly")));
    return fields;
}

} // namespace

bool AbstractTextMessage::isError() const
{
    // The stored flag counts only while the message is new. A message flagged after a failed save
    // and later saved reads as false here, although m_error still holds true.
    if (!isNew())
        return false;
    std::lock_guard lock(propertyMutex());
    return m_error;
}

void AbstractTextMessage::setError(const bool& error)
{
    std::lock_guard lock(propertyMutex());
    m_error = error;
}

std::shared_ptr<AbstractTextConversation> AbstractTextMessage::conversation() const
{
    // Null when there is no conversation, when a weakly held one has been destroyed, or when the
    // stored record is of another class.
    return std::dynamic_pointer_cast<AbstractTextConversation>(conversationRecord());
}

void AbstractTextMessage::setConversation(const std::shared_ptr<AbstractTextConversation>& conversation)
{
    // Marks the conversation as the holder of its messages, so that setConversationRecord() also
    // keeps only a weak reference when it is given this same object later.
    if (conversation)
        conversation->m_holdsMessages = true;
    std::lock_guard lock(propertyMutex());
    m_conversationRef = conversation;
    // Drops a nested copy that was held until now; otherwise conversationRecord() would go on
    // returning it in place of the new conversation.
    m_conversationHeld = nullptr;
}

std::shared_ptr<DravoModel> AbstractTextMessage::conversationRecord() const
{
    std::lock_guard lock(propertyMutex());
    // The held copy wins; without one the weak reference is tried, which gives null once the
    // conversation is gone.
    return m_conversationHeld ? m_conversationHeld : m_conversationRef.lock();
}

void AbstractTextMessage::setConversationRecord(const std::shared_ptr<DravoModel>& conversation)
{
    const auto* owner = dynamic_cast<const AbstractTextConversation*>(conversation.get());
    // A conversation that holds its messages must not be held by them in turn: the two shared
    // pointers would form a cycle and neither object would be freed. Null, or a record of another
    // class, counts as not holding messages.
    const bool holdsMessages = owner && owner->m_holdsMessages;
    std::lock_guard lock(propertyMutex());
    m_conversationRef = conversation;
    m_conversationHeld = holdsMessages ? nullptr : conversation;
}

void AbstractTextMessage::commonErrorHandlingDidConsumeError(const DravoModelError&)
{
    if (const auto owner = conversation())
        owner->messageSaveWasConsumed(*this);
}

void AbstractTextMessage::initWithClientUUID()
{
    // QUuid writes lower-case digits, so they are raised here; modelWithClientUUIDBlock() compares
    // with regard to case, and both copies of the id must be spelled alike.
    setClientUUID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

ObjectMapping AbstractTextMessage::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMappings({{"client_uuid", "clientUUID"}});
    return mapping;
}

ObjectMapping AbstractTextMessage::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    // The attachment is mapped as a nested record of its own class. For sending, its bytes travel
    // as the file part that appendFileDataBlock() builds.
    mapping.addRelationshipMapping(QStringLiteral("attachment"), QStringLiteral("attachment"),
                                   Attachment::staticModelClass());
    mapping.addAttributeMappings({{"attachment_only", "isAttachmentOnly"}});
    return mapping;
}

QString AbstractTextMessage::alertBody() const
{
    QString text = content();
    if (containsCodeSnippets(text))
        text = codeSnippetsString(text);
    const std::shared_ptr<Profile> author = profile();
    // Both values go into a single arg() call, so a "%2" inside the author's name is left as text
    // and not replaced by the message. Without an author the result starts with ": ".
    return QStringLiteral("%1: %2").arg(author ? author->fullName() : QString(), text);
}

DravoModel::AppendFileDataBlock AbstractTextMessage::appendFileDataBlock() const
{
    if (!attachment())
        return {};
    const QString name = QStringLiteral("%1[attachment]").arg(requestRootKeyPath());
    // Null when no shared pointer owns the message; the block then falls back on the attachment
    // captured below. With an owner, the attachment is read when the form is built, so one
    // replaced in the meantime is the one sent.
    std::shared_ptr<const AbstractTextMessage> message =
        std::static_pointer_cast<const AbstractTextMessage>(weak_from_this().lock());
    const std::shared_ptr<Attachment> held = attachment();
    return [message, held, name](MultipartFormData& formData) {
        const std::shared_ptr<Attachment> file = message ? message->attachment() : held;
        if (file)
            formData.appendPartWithFileData(file->fileData(), name, file->fileName(), file->contentType());
    };
}

QByteArray AbstractTextMessage::attachmentData()
{
    {
        std::lock_guard lock(propertyMutex());
        // Tests for null, not empty: an empty but non-null array that was stored counts as an
        // answer and is returned.
        if (!m_attachmentData.isNull())
            return m_attachmentData;
    }
    const std::shared_ptr<Attachment> file = attachment();
    if (!file || !file->isImageType())
        return {};
    // The preview is chosen whenever its text is non-null. If that text cannot be decoded the
    // result is null, which is not remembered as an answer, so the next call works it out again.
    const QByteArray data = file->previewData().isNull() ? file->fileData() : file->previewImageData();
    std::lock_guard lock(propertyMutex());
    m_attachmentData = data;
    return data;
}

void AbstractTextMessage::setAttachmentData(const QByteArray& data)
{
    std::lock_guard lock(propertyMutex());
    m_attachmentData = data;
}

AttributedString AbstractTextMessage::rawContentAttributedString() const
{
    std::lock_guard lock(propertyMutex());
    return m_rawContentAttributedString;
}

void AbstractTextMessage::setRawContentAttributedString(const AttributedString& string)
{
    std::lock_guard lock(propertyMutex());
    m_rawContentAttributedString = string;
}

QString AbstractTextMessage::sendFailedFromClass() const
{
    std::lock_guard lock(propertyMutex());
    return m_sendFailedFromClass;
}

void AbstractTextMessage::setSendFailedFromClass(const QString& className)
{
    std::lock_guard lock(propertyMutex());
    m_sendFailedFromClass = className;
}

AttributedString AbstractTextMessage::cachedAttributedString() const
{
    std::lock_guard lock(propertyMutex());
    return m_cachedAttributedString;
}

void AbstractTextMessage::setCachedAttributedString(const AttributedString& string)
{
    {
        std::lock_guard lock(propertyMutex());
        // Setting an equal text keeps the heights, since they still fit. A null text skips this
        // shortcut and so goes on to flush the heights even if the text was null already.
        if (!string.isNull() && string == m_cachedAttributedString)
            return;
        m_cachedAttributedString = string;
    }
    // Called after the block above has released the mutex, because flushAllCachedHeights() locks
    // it again.
    flushAllCachedHeights();
}

QMap<double, double> AbstractTextMessage::cachedAttributedHeightsDict() const
{
    std::lock_guard lock(propertyMutex());
    return m_cachedAttributedHeightsDict;
}

double AbstractTextMessage::cachedHeightForSize(double width) const
{
    std::lock_guard lock(propertyMutex());
    const auto found = m_cachedAttributedHeightsDict.constFind(width);
    // Rounded through float, so a stored 0.1 comes back as about 0.100000001. Widths are looked up
    // as exact doubles, with no tolerance.
    return found == m_cachedAttributedHeightsDict.constEnd() ? 0.0 : double(float(*found));
}

namespace {

// One count for all messages, created on first use. It is atomic, so cachedHeightsLostCount() can
// read it without a message's mutex.
std::atomic<quint64>& cachedHeightsLost()
{
    static std::atomic<quint64> count{0};
    return count;
}

} // namespace

void AbstractTextMessage::setCachedHeight(double height, double width)
{
    std::lock_guard lock(propertyMutex());
    m_cachedAttributedHeightsDict.insert(width, height);
    // Applies the same rounding as cachedHeightForSize(): a height of 1e-50 becomes 0 as a float
    // and would read as not stored, so it counts as lost. Writing the test as a negated "greater
    // than" also catches NaN.
    if (!(double(float(height)) > 0))
        ++cachedHeightsLost();
}

void AbstractTextMessage::flushAllCachedHeights()
{
    std::lock_guard lock(propertyMutex());
    // Flushing an empty map leaves the count alone, so callers that watch it are not told of a
    // loss that did not happen.
    if (m_cachedAttributedHeightsDict.isEmpty())
        return;
    m_cachedAttributedHeightsDict.clear();
    ++cachedHeightsLost();
}

quint64 AbstractTextMessage::cachedHeightsLostCount()
{
    return cachedHeightsLost().load();
}

void AbstractTextMessage::flushAllCachedData()
{
    setCachedAttributedString(AttributedString());
    flushAllCachedHeights();
}

void AbstractTextMessage::encodeWithCoder(KeyedArchiver& coder) const
{
    encodeProperties(coder, archivedFields());
    coder.encodeValue(rawContentAttributedString().toVariant(), kRawContentAttributedString);
    const QString uuid = clientUUID();
    // A null UUID is written as an invalid variant, which keeps it apart from an empty string.
    coder.encodeValue(uuid.isNull() ? QVariant() : QVariant(uuid), kClientUUID);
}

void AbstractTextMessage::initWithCoder(KeyedUnarchiver& coder)
{
    // Must read the same field list that encodeWithCoder() writes. After a failure nothing further
    // is decoded, and the fields read so far are not rolled back.
    decodeProperties(coder, archivedFields());
    if (coder.failed())
        return;
    const std::optional<AttributedString> raw =
        AttributedString::fromVariant(coder.decodeValue(kRawContentAttributedString));
    // A value that cannot be turned into an attributed string fails the whole decoding, unlike a
    // missing client UUID, which is accepted below and leaves the current one in place.
    if (!raw) {
        coder.failWithError(QStringLiteral("\"%1\" holds no attributed string").arg(kRawContentAttributedString));
        return;
    }
    setRawContentAttributedString(*raw);
    if (coder.containsValueForKey(kClientUUID))
        setClientUUID(coder.decodeString(kClientUUID));
}

} // namespace kivo
