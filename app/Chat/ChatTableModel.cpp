#include "app/Chat/ChatTableModel.h"

#include "common/Models/Conversations/AbstractTextMessage.h"

namespace kivo {

QList<ChatTableRow> ChatTableModel::rowsWithDays(const QList<std::shared_ptr<AbstractTextMessage>>& messages)
{
    QList<ChatTableRow> rows;
    QDate lastDay;
    for (const auto& message : messages) {
        if (!message)
            continue;
        if (!message->isTyping()) {
            const QDateTime created =
                message->createdAt().isValid() ? message->createdAt().toLocalTime() : QDateTime::currentDateTime();
            if (created.date() != lastDay) {
                lastDay = created.date();
                rows.append(ChatTableRow::dayRow(QDateTime(lastDay, QTime(0, 0))));
            }
        }
        rows.append(ChatTableRow::messageRow(message));
    }
    return rows;
}

void ChatTableModel::setRows(QList<ChatTableRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

const ChatTableRow* ChatTableModel::rowAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr;
}

void ChatTableModel::reloadAll()
{
    // The same rows in new sizes: the view lays them out again and keeps its place.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void ChatTableModel::reloadRow(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
}

int ChatTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ChatTableModel::data(const QModelIndex& index, int role) const
{
    const ChatTableRow* row = rowAt(index.row());
    if (!row || role != Qt::AccessibleTextRole)
        return {};
    if (row->kind == ChatTableRow::Kind::Message && row->message)
        return row->message->content();
    if (row->kind == ChatTableRow::Kind::SearchHeader)
        return row->header.value(QStringLiteral("display_name"));
    return row->day.date().toString(Qt::ISODate);
}

Qt::ItemFlags ChatTableModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

} // namespace kivo
