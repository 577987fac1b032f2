#pragma once

// Rooms filtered by the start of their name, and members sorted by full name.

#include "common/Models/ChatRooms/ChatRoom.h"

#include <QList>

#include <algorithm>
#include <functional>
#include <memory>

namespace kivo {

// Rooms whose name begins with `text`, in any letter case; a room without a name never passes.
inline std::function<bool(const std::shared_ptr<ChatRoom>& room)> chatRoomsMatchingFilterBlock(const QString& text)
{
    return [text](const std::shared_ptr<ChatRoom>& room) {
        const QString name = room ? room->name() : QString();
        return !name.isEmpty() && name.startsWith(text, Qt::CaseInsensitive);
    };
}

template <class T>
QList<std::shared_ptr<T>> chatRoomsMatchingString(const QList<std::shared_ptr<T>>& rooms, const QString& text)
{
    const auto test = chatRoomsMatchingFilterBlock(text);
    QList<std::shared_ptr<T>> matching;
    for (const std::shared_ptr<T>& room : rooms)
        if (test(room))
            matching.append(room);
    return matching;
}

// By full name, ascending, in any letter case; equal names keep their order.
template <class T>
QList<std::shared_ptr<T>> membersSortedByFullName(const QList<std::shared_ptr<T>>& members)
{
    QList<std::shared_ptr<T>> sorted = members;
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
        const QString nameA = a ? a->fullName() : QString();
        const QString nameB = b ? b->fullName() : QString();
        return nameA.compare(nameB, Qt::CaseInsensitive) < 0;
    });
    return sorted;
}

} // namespace kivo
