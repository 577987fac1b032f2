/*
 * Decides how far a message has got for the signed-in user, words its status line, and reports the
 * user's own progress back to the service. isInState is the shared test behind isDelivered and
 * isRead. deliver and read ask those first, then go through markState, which changes the local
 * state and passes an action record on to performRestfulAction. stateString looks from the other
 * side, counting the receipts of everyone but the current user. Where receipts exist, they take
 * precedence over the single state string.
 */
#include "common/Models/Conversations/TextMessage.h"

#include "common/Categories/CommonStrings.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Conversations/TextMessage_Private_Deliver.h"
#include "common/Models/Conversations/TextMessage_Private_Hide.h"
#include "common/Models/Conversations/TextMessage_Private_Read.h"
#include "common/Models/People/ProfileArrayAdditions.h"
#include "platform/Log.h"

namespace kivo {

namespace {

const QString kStateDelivered = QStringLiteral("delivered");
const QString kStateRead = QStringLiteral("read");

// The fields the keyed archive keeps after those of the base message.
std::vector<const PropertyInfo*> textMessageArchivedFields()
{
    const ModelClass& cls = TextMessage::staticModelClass();
    // Encoding and decoding share this list, so a field added here is both written and read back.
    return {cls.property(QStringLiteral("profile")), cls.property(QStringLiteral("content")),
            cls.property(QStringLiteral("state")), cls.property(QStringLiteral("textMessageReceipts"))};
}

// `format` with each "%lu" replaced by the next number, in order.
QString withCounts(QString format, std::initializer_list<qsizetype> numbers)
{
    for (const qsizetype number : numbers) {
        // Searching from the start again is fine because the inserted text is only digits: "Read
        // by %lu of %lu." with 2 and 5 becomes "Read by 2 of %lu.", then "Read by 2 of 5.".
        const qsizetype at = format.indexOf(QLatin1String("%lu"));
        // A format with fewer placeholders than numbers ignores the numbers left over.
        if (at < 0)
            break;
        format.replace(at, 3, QString::number(number));
    }
    return format;
}

} // namespace

ObjectMapping TextMessage::objectMapping() const
{
    ObjectMapping mapping = AbstractTextMessage::objectMapping();
    mapping.addAttributeMappings({{"content", "content"}});
    return mapping;
}

ObjectMapping TextMessage::responseMapping() const
{
    ObjectMapping mapping = AbstractTextMessage::responseMapping();
    mapping.addAttributeMappings({{"state", "state"}, {"noisy?", "isNoisy"}, {"auto_open_tab?", "autoOpenTab"}});
    mapping.addRelationshipMapping(QStringLiteral("text_conversation"), QStringLiteral("conversation"),
                                   TextConversation::embeddedResponseMapping());
    mapping.addRelationshipMapping(QStringLiteral("text_message_receipts"), QStringLiteral("textMessageReceipts"),
                                   TextMessageReceipt::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("profile"), QStringLiteral("profile"), Profile::staticModelClass());
    return mapping;
}

// States

bool TextMessage::isOutgoing() const
{
    // Tested first because an unsaved message counts as outgoing even without an author or a
    // current profile.
    if (isNew())
        return true;
    const std::shared_ptr<Profile> author = profile();
    const std::shared_ptr<Profile> current = Session::currentProfile();
    // A saved message with no author, or read while there is no current profile, counts as
    // incoming.
    return author && current && author->isEqualTo(current.get());
}

bool TextMessage::isInState(const QStringList& states, const char* notLoggedInError) const
{
    const std::shared_ptr<Profile> session = Session::currentSession();
    if (!session || !session->modelId()) {
        KLOG_ERROR("%s", notLoggedInError);
        return true;
    }
    if (isOutgoing())
        return true;
    const QList<std::shared_ptr<TextMessageReceipt>> receipts = textMessageReceipts();
    if (!receipts.isEmpty()) {
        // The user's own receipt settles the answer. With receipts 7 "read" and 9 "delivered" and
        // session id 9, isDelivered gives true and isRead gives false.
        for (const std::shared_ptr<TextMessageReceipt>& receipt : receipts)
            if (receipt && receipt->profileId() == session->modelId())
                return states.contains(receipt->state());
        // Receipts that include none for this user leave nothing to mark, and the state string is
        // not consulted.
        return true;
    }
    const QString current = state();
    // A null state needs its own test, since it matches no entry of the list.
    return current.isNull() || states.contains(current);
}

bool TextMessage::isDelivered() const
{
    // "read" is listed too, because a message that was read has also been received.
    return isInState({kStateDelivered, kStateRead},
                     "We attempted to check if a message is delivered while not logged in.");
}

bool TextMessage::isRead() const
{
    return isInState({kStateRead}, "We attempted to check if a message is read while not logged in.");
}

bool TextMessage::isSent() const
{
    if (isRead() || isDelivered())
        return false;
    return !isNew();
}

QString TextMessage::stateString() const
{
    if (!isOutgoing())
        return QStringLiteral("");
    const QList<std::shared_ptr<TextMessageReceipt>> receipts = textMessageReceipts();
    if (receipts.isEmpty()) {
        // The state string decides only when there are no receipts; any other state falls through
        // to the checks below.
        if (state() == kStateRead)
            return commonString("Read.");
        if (state() == kStateDelivered)
            return commonString("Delivered.");
    }
    const std::shared_ptr<Profile> current = Session::currentProfile();
    const std::optional<qint64> currentId = current ? current->profileId() : std::nullopt;
    qsizetype readCount = 0;
    qsizetype deliveredCount = 0;
    for (const std::shared_ptr<TextMessageReceipt>& receipt : receipts) {
        // The user's own receipt must not count as a recipient's. Without a current profile
        // nothing is filtered out.
        if (!receipt || (currentId && receipt->profileId() == currentId))
            continue;
        // A receipt counts once, under its present state, so one that is read does not add to
        // deliveredCount.
        if (receipt->state() == kStateRead)
            ++readCount;
        else if (receipt->state() == kStateDelivered)
            ++deliveredCount;
    }
    const auto owner = std::dynamic_pointer_cast<TextConversation>(conversation());
    // Without a text conversation there are no others and no group, so a single read receipt
    // yields "Read.".
    const qsizetype others = owner ? profilesNotCurrentUser(owner->profiles()).size() : 0;
    const bool group = owner && owner->isGroupConversation();

    if (isTyping())
        return QString();
    if (readCount > 0) {
        if (!group)
            return commonString("Read.");
        // With three others, three read receipts give "Read by All." and one gives "Read by 1 of
        // 3.".
        if (readCount == others)
            return commonString("Read by All.");
        // A group with no other profiles gets an empty line instead of a count "of 0".
        return others != 0 ? withCounts(commonString("Read by %lu of %lu."), {readCount, others}) : QStringLiteral("");
    }
    // This needs the single state "delivered" from every other member. A group never shows it:
    // with three of three delivered and none read, the line is "Sent.".
    if (deliveredCount > 0 && deliveredCount == others && !group)
        return commonString("Delivered.");
    if (isNew())
        return isError() ? commonString("Error!") : commonString("Sending\u2026");
    return commonString("Sent.");
}

// Actions

void TextMessage::markState(const QString& newState, const std::shared_ptr<TextMessage_Private_Action>& action)
{
    const QList<std::shared_ptr<TextMessageReceipt>> receipts = textMessageReceipts();
    if (!receipts.isEmpty()) {
        const std::shared_ptr<Profile> current = Session::currentProfile();
        const std::optional<qint64> currentId = current ? current->profileId() : std::nullopt;
        // Only the user's own receipt changes; those of the other recipients keep what the service
        // reported.
        for (const std::shared_ptr<TextMessageReceipt>& receipt : receipts)
            if (receipt && currentId && receipt->profileId() == currentId)
                receipt->setState(newState);
    } else if (!state().isNull()) {
        setState(newState);
    }
    // The local change comes first, so a second deliver or read finds the state already set and
    // sends nothing more.
    performRestfulAction(action);
}

void TextMessage::deliver()
{
    // A message already read also passes this test, so deliver cannot lower "read" to "delivered".
    if (isDelivered())
        return;
    markState(kStateDelivered, std::make_shared<TextMessage_Private_Deliver>());
}

void TextMessage::read()
{
    if (isRead())
        return;
    // deliver need not have run before: a message goes straight to "read", with the read action
    // alone.
    markState(kStateRead, std::make_shared<TextMessage_Private_Read>());
}

void TextMessage::hide()
{
    // No state is tested or changed here, so each call sends an action if the message and its
    // conversation are saved.
    performRestfulAction(std::make_shared<TextMessage_Private_Hide>());
}

void TextMessage::performRestfulAction(const std::shared_ptr<TextMessage_Private_Action>& action)
{
    if (!action)
        return;
    const std::shared_ptr<AbstractTextConversation> owner = conversation();
    // The action's path contains the ids of both the conversation and the message, so both must be
    // saved first.
    if (!owner || owner->isNew() || isNew()) {
        KLOG_ERROR("%s: %s has no saved conversation or is not saved; not sent", __func__, qPrintable(description()));
        return;
    }
    // All three must be set before save: the path is filled from the first two, and the outcome
    // goes to the delegate. shared_from_this requires that a shared_ptr already owns this message.
    action->setConversationRecord(owner);
    action->setMessage(std::static_pointer_cast<TextMessage>(shared_from_this()));
    action->setDelegate(owner);
    action->save();
}

void TextMessage::commonErrorHandlingDidConsumeError(const DravoModelError& error)
{
    AbstractTextMessage::commonErrorHandlingDidConsumeError(error);
    // The save is over: the message no longer needs its conversation as delegate.
    const std::shared_ptr<AbstractTextConversation> owner = conversation();
    // A delegate other than the conversation is left in place.
    if (owner && delegate() == std::static_pointer_cast<DravoModelDelegate>(owner))
        setDelegate(nullptr);
}

// Archiving

void TextMessage::encodeWithCoder(KeyedArchiver& coder) const
{
    AbstractTextMessage::encodeWithCoder(coder);
    encodeProperties(coder, textMessageArchivedFields());
}

void TextMessage::initWithCoder(KeyedUnarchiver& coder)
{
    AbstractTextMessage::initWithCoder(coder);
    // When the base part fails to decode, the fields of this class are not read.
    if (coder.failed())
        return;
    decodeProperties(coder, textMessageArchivedFields());
}

} // namespace kivo
