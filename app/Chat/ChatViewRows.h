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

    using MessageList = QList<std::shared_ptr<AbstractTextMessage>>;

    static QList<ChatTableRow> rowsFor(Kind kind, AbstractTextConversation& conversation);
    // The rows of a conversation or meeting chat holding `messages`.
    static QList<ChatTableRow> messageRows(Kind kind, const MessageList& messages);
    // A page of older messages: the rows `older` adds in front of `rows`, made by messageRows for
    // the messages that follow them, and how many of the first of `rows` the new ones replace (the
    // day row that opened `rows`, when the last older message falls on its day). Together they
    // are the rows messageRows makes for all the messages. Not for search results.
    struct FrontRows {
        QList<ChatTableRow> rows;
        int replaced = 0;
    };
    static FrontRows rowsBefore(Kind kind, const MessageList& older, const QList<ChatTableRow>& rows);
    static QList<ChatTableRow> searchResultRows(const QList<std::shared_ptr<SearchResultsList>>& hits);
    // The header keys of one hit; empty when the hit cannot be shown.
    static QVariantMap searchHitHeader(const SearchResultsList& hit);
};

} // namespace kivo
