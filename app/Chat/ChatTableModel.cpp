/*
 * Turns the conversation's messages into table rows and moves the table from one list of rows to
 * the next. rowsWithDays builds a list, which setRows takes as a whole and compares with the
 * current one, while replaceRows trusts its caller's range and compares nothing. Both announce
 * removals before insertions, change m_rows only between the matching begin and end calls, and
 * raise the revision on each call. Content is read from the row objects through rowAt; data
 * answers for accessibility only.
 */
#include "app/Chat/ChatTableModel.h"

#include "common/Models/Conversations/AbstractTextMessage.h"

#include <algorithm>
#include <vector>

namespace kivo {

QList<ChatTableRow> ChatTableModel::rowsWithDays(const QList<std::shared_ptr<AbstractTextMessage>>& messages)
{
    // Each message's local day first (none for the typing placeholder), so that the rows are made
    // in one list of the right size rather than grown past the messages' count.
    std::vector<QDate> days(static_cast<size_t>(messages.size()));
    // Counts changes of day, not distinct days: messages dated Monday, Tuesday, Monday in that
    // order get three day rows. The second pass uses the same test, so the reserved size always
    // suffices.
    qsizetype dayRows = 0;
    QDate lastDay;
    // The local day found last and its span in time, [spanStart, spanEnd) in milliseconds since
    // the epoch: a message within it is on that day without its time being converted.
    QDate spanDay;
    qint64 spanStart = 0;
    qint64 spanEnd = 0;
    QDate today;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const auto& message = messages.at(i);
        // The day stays invalid for these, which keeps the second pass from putting a separator
        // before them.
        if (!message || message->isTyping())
            continue;
        const QDateTime created = message->createdAt();
        QDate day;
        // A message without a valid time counts as today's. The date is read once per call, so all
        // such messages land on the same day even if midnight passes during the loop.
        if (!created.isValid()) {
            if (!today.isValid())
                today = QDate::currentDate();
            day = today;
        } else if (const qint64 at = created.toMSecsSinceEpoch(); at >= spanStart && at < spanEnd) {
            day = spanDay;
        } else {
            // The span runs from midnight to the next local midnight instead of a fixed 24 hours,
            // so days of 23 or 25 hours at a clock change stay right. Both bounds start at 0, an
            // empty span, so the first dated message always comes here.
            day = created.toLocalTime().date();
            spanDay = day;
            spanStart = QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch();
            spanEnd = QDateTime(day.addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
        }
        days[static_cast<size_t>(i)] = day;
        if (day != lastDay) {
            lastDay = day;
            ++dayRows;
        }
    }
    QList<ChatTableRow> rows;
    rows.reserve(messages.size() + dayRows);
    lastDay = QDate();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const auto& message = messages.at(i);
        if (!message)
            continue;
        if (const QDate day = days[static_cast<size_t>(i)]; day.isValid() && day != lastDay) {
            lastDay = day;
            rows.append(ChatTableRow::dayRow(QDateTime(lastDay, QTime(0, 0))));
        }
        rows.append(ChatTableRow::messageRow(message));
    }
    return rows;
}

// Finds the longest equal run at each end and replaces what lies between. With old rows day, A, B
// and new rows day, A, X, B, the prefix is 2 and the suffix 1, so one row is inserted at 2 and
// nothing is removed.
void ChatTableModel::setRows(QList<ChatTableRow> rows)
{
    ++m_rowsRevision;
    const qsizetype oldCount = m_rows.size();
    const qsizetype newCount = rows.size();
    qsizetype prefix = 0;
    while (prefix < oldCount && prefix < newCount && m_rows.at(prefix) == rows.at(prefix))
        ++prefix;
    // The suffix may only use rows the prefix left over in both lists; otherwise repeated equal
    // rows could be counted twice and the ranges below would turn negative.
    qsizetype suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix
           && m_rows.at(oldCount - 1 - suffix) == rows.at(newCount - 1 - suffix))
        ++suffix;
    // Only a shared message says the rows are the same conversation's: a day alone does not.
    bool sharesMessage = false;
    for (qsizetype i = 0; i < prefix && !sharesMessage; ++i)
        sharesMessage = m_rows.at(i).message != nullptr;
    for (qsizetype i = oldCount - suffix; i < oldCount && !sharesMessage; ++i)
        sharesMessage = m_rows.at(i).message != nullptr;
    // Also taken when either list is empty, since nothing can then be shared.
    if (!sharesMessage) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    const int first = static_cast<int>(prefix);
    if (oldCount - suffix > prefix) {
        beginRemoveRows({}, first, static_cast<int>(oldCount - suffix - 1));
        m_rows.remove(prefix, oldCount - suffix - prefix);
        endRemoveRows();
    }
    // After the removal the suffix directly follows the prefix, so the new rows go in at the same
    // index.
    if (newCount - suffix > prefix) {
        beginInsertRows({}, first, static_cast<int>(newCount - suffix - 1));
        // Opens the whole gap with blank rows in one step, then moves the new rows over them, so
        // the kept rows behind shift only once.
        m_rows.insert(prefix, newCount - suffix - prefix, ChatTableRow());
        std::move(rows.begin() + prefix, rows.begin() + (newCount - suffix), m_rows.begin() + prefix);
        endInsertRows();
    }
    // The kept rows may show something new (their messages' caches flushed).
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(static_cast<int>(m_rows.size()) - 1), {kRowsKeptRole});
}

void ChatTableModel::replaceRows(int first, int count, QList<ChatTableRow> rows)
{
    ++m_rowsRevision;
    // The count is limited by what remains after the start: with 10 rows, first 8 and count 5
    // remove 2 rows. A start past the end appends, and a negative count removes nothing.
    const qsizetype at = std::clamp<qsizetype>(first, 0, m_rows.size());
    const qsizetype removed = std::clamp<qsizetype>(count, 0, m_rows.size() - at);
    if (removed > 0) {
        beginRemoveRows({}, static_cast<int>(at), static_cast<int>(at + removed - 1));
        m_rows.remove(at, removed);
        endRemoveRows();
    }
    if (!rows.isEmpty()) {
        beginInsertRows({}, static_cast<int>(at), static_cast<int>(at + rows.size() - 1));
        m_rows.insert(at, rows.size(), ChatTableRow());
        std::move(rows.begin(), rows.end(), m_rows.begin() + at);
        endInsertRows();
    }
    // Silent when nothing was removed or inserted, and when the table ended up empty, as there is
    // no row to build an index for.
    if ((removed > 0 || !rows.isEmpty()) && !m_rows.isEmpty())
        emit dataChanged(index(0), index(static_cast<int>(m_rows.size()) - 1), {kRowsKeptRole});
}

// The pointer leads into m_rows, so it must not be kept across setRows or replaceRows.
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

// Names no role, which in Qt means that anything about the row may have changed, unlike the
// kRowsKeptRole report.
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
    // Day rows read as an ISO date such as 2024-03-05. A message row without a message also ends
    // here, and its invalid day gives an empty string.
    return row->day.date().toString(Qt::ISODate);
}

Qt::ItemFlags ChatTableModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

} // namespace kivo
