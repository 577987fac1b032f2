/*
 * Lets a test drive the abstract conversation code through plain public fields. A first page load
 * starts in loadMessagesFirstPage(), which registers its request object as the base's findAll(),
 * and ends in didLoadObjects() or didFailWithError(), which ignore a model other than that object.
 * Sending builds a message, adds it to the shown list and queues it while the base's conversation
 * lock is held. A test sets the switches before the call they are meant to affect.
 */
#pragma once

// A message and a conversation class made on the conversation and message bases the way the
// application's conversations are: the message is saved at "/text_messages" under the root key
// "text_message"; the conversation sends through the base's queue and, when asked to, fetches its
// first page from the service and keeps to the first-page contract of the base.

#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Conversations/AbstractTextConversation.h"
#include "common/Models/Conversations/AbstractTextMessage.h"

#include <mutex>
#include <optional>

namespace kivo::test {

class TestTextMessage : public AbstractTextMessage {
    KIVO_MODEL(TestTextMessage, AbstractTextMessage)
public:
    QString resourcePath() const override { return QStringLiteral("/text_messages"); }
    QString requestRootKeyPath() const override { return QStringLiteral("text_message"); }
    ObjectMapping objectMapping() const override
    {
        // Starting from the base's mapping keeps the attributes it already maps; a fresh mapping
        // here would drop them.
        ObjectMapping mapping = AbstractTextMessage::objectMapping();
        mapping.addAttributeMappings({{"content", "content"}});
        return mapping;
    }
    ObjectMapping responseMapping() const override
    {
        ObjectMapping mapping = AbstractTextMessage::responseMapping();
        mapping.addAttributeMappings({{"content", "content"}});
        return mapping;
    }

    bool isOutgoing() const override { return outgoing; }
    bool isDelivered() const override { return delivered; }
    bool isRead() const override { return read; }

    static std::shared_ptr<TestTextMessage> make(std::optional<qint64> modelId, const QString& content = {})
    {
        auto message = std::make_shared<TestTextMessage>();
        message->setModelId(modelId);
        message->setContent(content);
        return message;
    }

    // These three flags are the whole answer of isOutgoing(), isDelivered() and isRead(), so a
    // test sets a message's state directly on the object.
    bool outgoing = false;
    bool delivered = false;
    bool read = false;
};
KIVO_DEFINE_MODEL_INLINE(TestTextMessage)

class TestConversation : public AbstractTextConversation {
    KIVO_MODEL(TestConversation, AbstractTextConversation)
public:
    static std::shared_ptr<TestConversation> make(std::optional<qint64> modelId)
    {
        auto conversation = std::make_shared<TestConversation>();
        conversation->setModelId(modelId);
        return conversation;
    }

    ModelPtr loadMessagesFirstPage() override
    {
        // Counted before the switch is looked at, so a test sees the call even when no request
        // goes out and null is returned.
        ++firstPageLoads;
        if (!fetchFirstPage)
            return nullptr;
        auto find = std::make_shared<TestTextMessage>();
        find->setDelegate(std::static_pointer_cast<TestConversation>(shared_from_this()));
        // Has to come before find(): the answer is recognised by comparing it with findAll(), and
        // one that arrived unregistered would be ignored.
        setFindAll(find);
        find->find();
        return find;
    }

    void didLoadObjects(const ModelPtr& model, const ModelList& objects) override
    {
        // The null check matters because findAll() may be null as well, and two nulls would
        // compare equal.
        if (!model || model != findAll())
            return;
        MessageList page;
        for (const ModelPtr& object : objects)
            if (const auto message = std::dynamic_pointer_cast<AbstractTextMessage>(object))
                page.append(message);
        // The page is handed over before the flag is set, so whoever sees the first page as loaded
        // finds its messages in place.
        firstPageDidLoad(page);
        setFirstPageLoaded(true);
    }

    void didFailWithError(const ModelPtr& model, const DravoModelError&) override
    {
        if (!model || model != findAll())
            return;
        firstPageDidFail();
        if (const auto delegate = retrieveMessageDelegate())
            delegate->retrieveMessageDidFailedWithType(RetrieveMessageDelegate::FirstPage);
    }

    void sendMessage(const QString& text) override
    {
        auto message = std::make_shared<TestTextMessage>();
        message->initWithClientUUID();
        message->setContent(text);
        message->setConversation(std::static_pointer_cast<TestConversation>(shared_from_this()));
        // One lock covers reading the list, writing it back and queueing, so another thread that
        // takes this lock cannot find the message shown but not yet queued.
        std::lock_guard lock(conversationLock());
        setMessages(messages() << message);
        enqueueMessage(message);
    }

    QString title() const override { return titleText; }
    std::optional<QList<qint64>> profileIds() const override
    {
        // No value at all is a different answer from an empty list; the switch lets a test produce
        // the former.
        return keepsNoProfileIds ? std::nullopt : AbstractTextConversation::profileIds();
    }

    using AbstractTextConversation::findAll;
    using AbstractTextConversation::findAllMerges;
    using AbstractTextConversation::isSendingMessage;

    int firstPageLoads = 0;
    bool fetchFirstPage = false;
    QString titleText;
    bool keepsNoProfileIds = false;
};
KIVO_DEFINE_MODEL_INLINE(TestConversation)

} // namespace kivo::test
