#pragma once

// Look-ups and orders on lists of conversations, for the navigator and the conversations manager.

#include "common/Models/Base/DravoModelArrayAdditions.h"
#include "common/Models/Conversations/AbstractTextConversation.h"

#include <QList>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace kivo {

namespace detail {

inline const AbstractTextConversation* asTextConversation(const DravoModel* element)
{
    return dynamic_cast<const AbstractTextConversation*>(element);
}

} // namespace detail

// Conversations whose participants other than the signed-in user are those of `profiles`.
inline DravoModelTest textConversationHasProfilesBlock(const QList<std::shared_ptr<Profile>>& profiles)
{
    return [profiles](const DravoModel* element) {
        const AbstractTextConversation* conversation = detail::asTextConversation(element);
        return conversation && conversation->hasSameProfiles(profiles);
    };
}

// Conversations with the profile among their participants' ids.
inline DravoModelTest textConversationHasProfileIdBlock(std::optional<qint64> profileId)
{
    return [profileId](const DravoModel* element) {
        const AbstractTextConversation* conversation = detail::asTextConversation(element);
        const auto ids = conversation ? conversation->profileIds() : std::nullopt;
        return profileId && ids && ids->contains(*profileId);
    };
}

// Conversations, which all have a last-message field (that may hold nothing).
inline DravoModelTest textConversationHasLastMessageBlock()
{
    return [](const DravoModel* element) { return detail::asTextConversation(element) != nullptr; };
}

// The conversations, newest last message first. The order is that of a stable merge that keeps a
// pair as it is whenever either last message has no id: such a conversation stays before the
// conversations it is compared with that came after it.
template <class T>
QList<std::shared_ptr<T>> textConversationsSortedByLastMessageIdReverse(const QList<std::shared_ptr<T>>& array)
{
    using Ptr = std::shared_ptr<T>;
    const DravoModelTest hasLastMessage = textConversationHasLastMessageBlock();
    std::vector<Ptr> items;
    for (const Ptr& element : array)
        if (hasLastMessage(element.get()))
            items.push_back(element);
    // Whether `second` goes before `first`: only when both last messages have ids and the
    // second's is larger.
    const auto lastMessageId = [](const Ptr& element) -> std::optional<qint64> {
        const auto message = detail::asTextConversation(element.get())->lastMessage();
        return message ? message->modelId() : std::nullopt;
    };
    const auto secondFirst = [&lastMessageId](const Ptr& first, const Ptr& second) {
        const std::optional<qint64> firstId = lastMessageId(first);
        const std::optional<qint64> secondId = lastMessageId(second);
        return firstId && secondId && *secondId > *firstId;
    };
    std::vector<Ptr> merged(items.size());
    for (std::size_t width = 1; width < items.size(); width *= 2) {
        for (std::size_t start = 0; start < items.size(); start += 2 * width) {
            const std::size_t middle = std::min(start + width, items.size());
            const std::size_t end = std::min(start + 2 * width, items.size());
            std::size_t left = start, right = middle, out = start;
            while (left < middle && right < end)
                merged[out++] = secondFirst(items[left], items[right]) ? items[right++] : items[left++];
            while (left < middle)
                merged[out++] = items[left++];
            while (right < end)
                merged[out++] = items[right++];
        }
        items.swap(merged);
    }
    return QList<Ptr>(items.begin(), items.end());
}

// By title, ascending, without regard to case; equal titles keep their order.
template <class T>
QList<std::shared_ptr<T>> textConversationsSortedByTitle(const QList<std::shared_ptr<T>>& array)
{
    QList<std::shared_ptr<T>> sorted = array;
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
        const QString titleA = a ? a->title() : QString();
        const QString titleB = b ? b->title() : QString();
        return titleA.compare(titleB, Qt::CaseInsensitive) < 0;
    });
    return sorted;
}

// The first conversation with the participants of `profiles` other than the signed-in user, or
// null.
template <class T>
std::shared_ptr<T> textConversationWithProfiles(const QList<std::shared_ptr<T>>& array,
                                                const QList<std::shared_ptr<Profile>>& profiles)
{
    return detail::firstPassing(array, textConversationHasProfilesBlock(profiles));
}

// The first conversation with that participant, or null.
template <class T>
std::shared_ptr<T> textConversationWithProfileId(const QList<std::shared_ptr<T>>& array,
                                                 std::optional<qint64> profileId)
{
    return detail::firstPassing(array, textConversationHasProfileIdBlock(profileId));
}

} // namespace kivo
