#include "app/Chat/ChatViewRows.h"

#include "common/Categories/DateUtilityMethods.h"
#include "common/Models/Conversations/SearchResultsList.h"

namespace kivo {
namespace {

QList<std::shared_ptr<AbstractTextMessage>> contextMessages(const SearchResultsList& hit)
{
    QList<std::shared_ptr<AbstractTextMessage>> messages;
    for (const ModelPtr& record : hit.context()) {
        if (auto message = std::dynamic_pointer_cast<AbstractTextMessage>(record))
            messages.append(std::move(message));
    }
    return messages;
}

} // namespace

QVariantMap ChatViewRows::searchHitHeader(const SearchResultsList& hit)
{
    const QList<std::shared_ptr<AbstractTextMessage>> context = contextMessages(hit);
    if (context.isEmpty() || !hit.parentId() || !hit.targetId())
        return {};
    const QDateTime created = context.first()->createdAt();
    return {
        {QStringLiteral("display_name"), hit.displayName()},
        {QStringLiteral("created_at"), stringRelativeDateForSeparator(created.toLocalTime())},
        {QStringLiteral("parent_type"), hit.parentType()},
        {QStringLiteral("parent_id"), *hit.parentId()},
        {QStringLiteral("target_type"), hit.targetType()},
        {QStringLiteral("target_id"), *hit.targetId()},
    };
}

QList<ChatTableRow> ChatViewRows::searchResultRows(const QList<std::shared_ptr<SearchResultsList>>& hits)
{
    QList<ChatTableRow> rows;
    for (const std::shared_ptr<SearchResultsList>& hit : hits) {
        const QVariantMap header = hit ? searchHitHeader(*hit) : QVariantMap();
        if (header.isEmpty())
            continue;
        rows.append(ChatTableRow::headerRow(header));
        for (auto& message : contextMessages(*hit))
            rows.append(ChatTableRow::messageRow(std::move(message)));
    }
    return rows;
}

QList<ChatTableRow> ChatViewRows::rowsFor(Kind kind, AbstractTextConversation& conversation)
{
    if (kind == Kind::SearchResults) {
        const auto* list = dynamic_cast<const SearchResultsList*>(&conversation);
        return list ? searchResultRows(list->hits()) : QList<ChatTableRow>();
    }
    return messageRows(kind, conversation.messages());
}

QList<ChatTableRow> ChatViewRows::messageRows(Kind kind, const MessageList& messages)
{
    if (kind == Kind::SearchResults)
        return {};
    if (kind == Kind::MeetingChat) {
        QList<ChatTableRow> rows;
        rows.reserve(messages.size());
        for (const auto& message : messages) {
            if (message)
                rows.append(ChatTableRow::messageRow(message));
        }
        return rows;
    }
    return ChatTableModel::rowsWithDays(messages);
}

ChatViewRows::FrontRows ChatViewRows::rowsBefore(Kind kind, const MessageList& older, const QList<ChatTableRow>& rows)
{
    FrontRows front{messageRows(kind, older), 0};
    if (kind != Kind::Conversation || rows.isEmpty() || rows.first().kind != ChatTableRow::Kind::Day)
        return front;
    // The day of the last older message: the last day row among the new ones.
    for (auto it = front.rows.crbegin(); it != front.rows.crend(); ++it) {
        if (it->kind == ChatTableRow::Kind::Day) {
            if (it->day.date() == rows.first().day.date())
                front.replaced = 1;
            break;
        }
    }
    return front;
}

} // namespace kivo
