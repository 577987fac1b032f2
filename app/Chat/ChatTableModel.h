#pragma once

// The rows of the chat table: a day (a date separator), a search hit's header (the keys
// "display_name", "created_at", "parent_type", "parent_id", "target_type", "target_id") or a
// message (also the typing indicator's placeholder). The owner fills the rows; the table's
// delegate paints them from the row objects, so no widget is made per row.
//
// Main thread only; owned by the table's controller. Logs nothing.

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QVariantMap>

#include <memory>

namespace kivo {

class AbstractTextMessage;

struct ChatTableRow {
    enum class Kind { Day, SearchHeader, Message };
    Kind kind = Kind::Message;
    QDateTime day;
    QVariantMap header;
    std::shared_ptr<AbstractTextMessage> message;

    static ChatTableRow dayRow(const QDateTime& day) { return {Kind::Day, day, {}, nullptr}; }
    static ChatTableRow headerRow(const QVariantMap& header) { return {Kind::SearchHeader, {}, header, nullptr}; }
    static ChatTableRow messageRow(std::shared_ptr<AbstractTextMessage> message)
    {
        return {Kind::Message, {}, {}, std::move(message)};
    }
    bool operator==(const ChatTableRow& other) const
    {
        return kind == other.kind && message == other.message && day == other.day && header == other.header;
    }
};

class ChatTableModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    // The messages in order, with a day row before the first message of each day (the typing
    // placeholder gets none).
    static QList<ChatTableRow> rowsWithDays(const QList<std::shared_ptr<AbstractTextMessage>>& messages);

    // The new rows in place of the old. When the two share a run of message rows at the start or
    // the end (a page of older messages above, a new message below, one gone), only the rows
    // between change, as removed and inserted rows, and the shared rows are reported changed under
    // kRowsKeptRole (their caches may have been flushed); otherwise the model is reset.
    void setRows(QList<ChatTableRow> rows);
    // `rows` in place of the `count` rows from `first` (both clamped to the rows), as removed and
    // inserted rows; the other rows are reported changed under kRowsKeptRole, as setRows does. For
    // an owner that knows what changed: a page of older messages costs its own rows only.
    void replaceRows(int first, int count, QList<ChatTableRow> rows);
    // The role of the change reported for the rows a setRows kept.
    static constexpr int kRowsKeptRole = Qt::UserRole + 1;
    const QList<ChatTableRow>& rows() const { return m_rows; }
    // Grows with every setRows and replaceRows: the same number says the rows are the same.
    quint64 rowsRevision() const { return m_rowsRevision; }
    // The row at `row`, or nothing outside the rows.
    const ChatTableRow* rowAt(int row) const;
    // Tells the view that the rows' sizes or looks changed (after a zoom or a new width).
    void reloadAll();
    void reloadRow(int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Rows are never selectable: the table keeps its own text selection.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<ChatTableRow> m_rows;
    quint64 m_rowsRevision = 0;
};

} // namespace kivo
