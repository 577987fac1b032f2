#pragma once

// The rows of a chat view, built from its conversation alone (no widgets): a search-result list
// gives, for each hit in order, its header row (display name, the relative day of its first context
// message, parent type and id, target type and id) and then the hit's context messages; a meeting
// chat gives its messages without day rows; any other conversation its messages with a day row
// before the first message of each day. A hit without context messages or without a parent or
// target id has no header to show and is left out.
//
// Pure functions; any thread. Logs nothing.

#include "app/Chat/ChatTableModel.h"

#include <memory>

namespace kivo {

class AbstractTextConversation;
class SearchResultsList;

class ChatViewRows {
public:
    enum class Kind { Conversation, MeetingChat, SearchResults };

    static QList<ChatTableRow> rowsFor(Kind kind, AbstractTextConversation& conversation);
    static QList<ChatTableRow> searchResultRows(const QList<std::shared_ptr<SearchResultsList>>& hits);
    // The header keys of one hit; empty when the hit cannot be shown.
    static QVariantMap searchHitHeader(const SearchResultsList& hit);
};

} // namespace kivo
