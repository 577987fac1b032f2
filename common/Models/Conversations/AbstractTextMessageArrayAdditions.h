/*
 * Builds tests on single records and applies them to lists of messages. The functions ending in
 * Block return a test that takes a plain DravoModel, casts it and asks the message; the templates
 * below hand such a test to detail::passing() for a filtered list or to detail::firstPassing() for
 * one element. Filters return the list type they take, so they can be nested:
 * textMessagesUnread(textMessagesIncoming(list)) gives the unread incoming messages.
 */
#pragma once

// Filters and look-ups on lists of messages. Each filter keeps the list's order; elements that
// are not messages (or null) are never passed by the tests.

#include "common/Models/Base/DravoModelArrayAdditions.h"
#include "common/Models/Conversations/AbstractTextMessage.h"

#include <QList>

#include <memory>

namespace kivo {

namespace detail {

// Copies the shared pointers, not the messages, so both lists refer to the same objects and
// duplicates stay. A null element reaches the test as a null pointer, which the test has to
// withstand.
template <class T>
QList<std::shared_ptr<T>> passing(const QList<std::shared_ptr<T>>& array, const DravoModelTest& test)
{
    QList<std::shared_ptr<T>> passed;
    for (const std::shared_ptr<T>& element : array)
        if (test(element.get()))
            passed.append(element);
    return passed;
}

inline const AbstractTextMessage* asTextMessage(const DravoModel* element)
{
    // A dynamic_cast of null gives null, so this one check covers null elements as well as records
    // of other classes.
    return dynamic_cast<const AbstractTextMessage*>(element);
}

} // namespace detail

inline DravoModelTest textMessagesIncomingBlock()
{
    return [](const DravoModel* element) {
        const AbstractTextMessage* message = detail::asTextMessage(element);
        // AbstractTextMessage::isOutgoing() returns false, so a message whose class does not
        // override it counts as incoming.
        return message && !message->isOutgoing();
    };
}

inline DravoModelTest textMessagesOutgoingBlock()
{
    return [](const DravoModel* element) {
        const AbstractTextMessage* message = detail::asTextMessage(element);
        return message && message->isOutgoing();
    };
}

// Typing placeholders are never undelivered.
inline DravoModelTest textMessagesUndeliveredBlock()
{
    return [](const DravoModel* element) {
        const AbstractTextMessage* message = detail::asTextMessage(element);
        // Direction is not looked at: incoming messages pass too if they report no delivery. Nest
        // with textMessagesOutgoing() to narrow the list.
        return message && !message->isDelivered() && !message->isTyping();
    };
}

// Typing placeholders are never unread.
inline DravoModelTest textMessagesUnreadBlock()
{
    return [](const DravoModel* element) {
        const AbstractTextMessage* message = detail::asTextMessage(element);
        // The base isRead() returns false, so messages of a class that gives it no meaning pass as
        // unread.
        return message && !message->isRead() && !message->isTyping();
    };
}

// Messages whose author is the same record as `profile`.
inline DravoModelTest modelWithProfileBlock(const std::shared_ptr<Profile>& profile)
{
    // The test captures the shared pointer by value, so it keeps the profile alive and may outlive
    // the caller's variable.
    return [profile](const DravoModel* element) {
        const AbstractTextMessage* message = detail::asTextMessage(element);
        const std::shared_ptr<Profile> author = message ? message->profile() : nullptr;
        // A message without an author matches no profile, and a null profile matches no message,
        // not even those without an author.
        return author && profile && author->isSameModel(profile.get());
    };
}

inline DravoModelTest modelWithClientUUIDBlock(const QString& clientUUID)
{
    return [clientUUID](const DravoModel* element) {
        const AbstractTextMessage* message = detail::asTextMessage(element);
        // Two null QStrings compare equal, so without the null check a search for a null UUID
        // would find the first message that has none.
        return message && !clientUUID.isNull() && message->clientUUID() == clientUUID;
    };
}

template <class T>
QList<std::shared_ptr<T>> textMessagesIncoming(const QList<std::shared_ptr<T>>& array)
{
    return detail::passing(array, textMessagesIncomingBlock());
}

template <class T>
QList<std::shared_ptr<T>> textMessagesOutgoing(const QList<std::shared_ptr<T>>& array)
{
    return detail::passing(array, textMessagesOutgoingBlock());
}

template <class T>
QList<std::shared_ptr<T>> textMessagesUndelivered(const QList<std::shared_ptr<T>>& array)
{
    return detail::passing(array, textMessagesUndeliveredBlock());
}

template <class T>
QList<std::shared_ptr<T>> textMessagesUnread(const QList<std::shared_ptr<T>>& array)
{
    return detail::passing(array, textMessagesUnreadBlock());
}

template <class T>
QList<std::shared_ptr<T>> textMessagesFromProfile(const QList<std::shared_ptr<T>>& array,
                                                  const std::shared_ptr<Profile>& profile)
{
    return detail::passing(array, modelWithProfileBlock(profile));
}

// The first message with that client UUID, or null.
template <class T>
std::shared_ptr<T> textMessageWithClientUUID(const QList<std::shared_ptr<T>>& array, const QString& clientUUID)
{
    return detail::firstPassing(array, modelWithClientUUIDBlock(clientUUID));
}

} // namespace kivo
