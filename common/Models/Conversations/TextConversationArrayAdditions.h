/*
 * Each function makes one pass over the input and copies the shared pointers that pass its test
 * into a new list, leaving the input as it was.
 */
#pragma once

// Lists of text conversations split into one-to-one and group conversations, in list order.

#include "common/Models/Conversations/TextConversation.h"

#include <QList>

#include <memory>

namespace kivo {

template <class T>
QList<std::shared_ptr<T>> oneToOneConversations(const QList<std::shared_ptr<T>>& array)
{
    QList<std::shared_ptr<T>> found;
    // Null elements are tested first and skipped, so they appear in neither list.
    for (const std::shared_ptr<T>& element : array)
        if (element && !element->isGroupConversation())
            found.append(element);
    return found;
}

template <class T>
QList<std::shared_ptr<T>> groupConversations(const QList<std::shared_ptr<T>>& array)
{
    QList<std::shared_ptr<T>> found;
    for (const std::shared_ptr<T>& element : array)
        if (element && element->isGroupConversation())
            found.append(element);
    return found;
}

} // namespace kivo
