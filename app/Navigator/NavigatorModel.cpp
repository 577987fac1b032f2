/*
 * Presents the navigator's sections as one flat list, where headers and entries are rows alike.
 * setRows takes the rows, derives each one's displayed content from its object and stores that as
 * a snapshot; views are then told what changed and read it back through data(). Drag and drop only
 * converts positions here: the beginDrag, acceptsDrop and drop callbacks decide and act, and an
 * unset one refuses.
 */
#include "app/Navigator/NavigatorModel.h"

#include "app/UIKit/AutomationIdentifier.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Meetings/JoinableMeeting.h"

#include <QMimeData>
#include <QSize>

#include <utility>

namespace kivo {

namespace {

// The first matching cast wins; a null object or one of another type leaves the content at its
// defaults. For meetings, unreadMissedCall carries isBadgeable().
NavigatorRowContent contentOf(const ModelPtr& object)
{
    NavigatorRowContent content;
    if (const auto meeting = std::dynamic_pointer_cast<JoinableMeeting>(object)) {
        content.title = meeting->summary();
        content.unreadMissedCall = meeting->isBadgeable();
    } else if (const auto conversation = std::dynamic_pointer_cast<AbstractTextConversation>(object)) {
        content.title = conversation->title();
        content.unreadCount = conversation->unreadCount();
        if (const auto room = std::dynamic_pointer_cast<ChatRoom>(conversation))
            content.unreadMentions = room->hasUnreadMentions();
        else if (const auto text = std::dynamic_pointer_cast<TextConversation>(conversation))
            content.unreadMissedCall = text->hasUnreadMissedCall();
    }
    return content;
}

// The content has to be compared too: a room whose unread count goes from 2 to 3 is still the same
// object.
bool sameRow(const NavigatorRow& a, const NavigatorRow& b)
{
    return a.index == b.index && a.object == b.object && a.active == b.active && a.highlighted == b.highlighted
        && a.content == b.content;
}

} // namespace

NavigatorModel::NavigatorModel(QObject* parent) : QAbstractListModel(parent) { }

void NavigatorModel::setRows(const NavigatorSectionCounts& counts, std::vector<NavigatorRow> rows)
{
    for (NavigatorRow& row : rows)
        row.content = contentOf(row.object);
    // A different count is announced as a full reset, which makes views drop their selection and
    // current index. With equal counts the positions stay, and swapping the entries at rows 2 and
    // 3 reports just those two.
    if (rows.size() != m_rows.size()) {
        beginResetModel();
        m_counts = counts;
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    // The new rows go in before the signals, since views may call data() while handling them.
    const std::vector<NavigatorRow> old = std::exchange(m_rows, std::move(rows));
    m_counts = counts;
    // One row at a time: the view paints a single changed row only where it shows.
    for (int row = 0; row < int(m_rows.size()); ++row)
        if (!sameRow(old[row], m_rows[row]))
            emit dataChanged(index(row), index(row));
}

const NavigatorRow* NavigatorModel::rowAt(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? &m_rows[row] : nullptr;
}

void NavigatorModel::rowChanged(int row)
{
    if (!rowAt(row))
        return;
    // Takes a new snapshot, so the next setRows compares against what was last reported.
    m_rows[row].content = contentOf(m_rows[row].object);
    emit dataChanged(index(row), index(row));
}

int NavigatorModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant NavigatorModel::data(const QModelIndex& index, int role) const
{
    const NavigatorRow* row = rowAt(index.row());
    if (!row)
        return {};
    // Hands out a pointer into m_rows, valid only until the next setRows replaces them.
    if (role == RowRole)
        return QVariant::fromValue(row);
    if (role == Qt::SizeHintRole)
        return QSize(0, kNavigatorRowHeight);
    if (role == Qt::DisplayRole && row->index.isHeader())
        return navigatorSectionTitle(row->index.section);
    if (role == Qt::AccessibleTextRole)
        return row->index.isHeader() ? navigatorSectionTitle(row->index.section) : row->content.title;
    if (role == AutomationPartsRole && automationParts && isAutomationEnabled())
        return automationParts(index.row());
    return {};
}

Qt::ItemFlags NavigatorModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the space between rows; the rows themselves get no drop flag.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    const NavigatorRow* row = rowAt(index.row());
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (row && !row->index.isHeader() && row->index.section != kNavigatorCallsAndMeetings)
        flags |= Qt::ItemIsSelectable;
    if (row && !row->index.isHeader()
        && (row->index.section == kNavigatorChatRooms || row->index.section == kNavigatorFavorites))
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList NavigatorModel::mimeTypes() const
{
    return {QString::fromLatin1(kMimeType)};
}

QMimeData* NavigatorModel::mimeData(const QModelIndexList& indexes) const
{
    // One room or favourite at a time.
    if (indexes.size() != 1 || !beginDrag || !beginDrag(indexes.first().row()))
        return nullptr;
    auto* data = new QMimeData;
    // Row 7 travels as the text "7"; the drop methods here check the format but don't read the
    // number.
    data->setData(QString::fromLatin1(kMimeType), QByteArray::number(indexes.first().row()));
    return data;
}

bool NavigatorModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                     const QModelIndex& parent) const
{
    // Only between rows: a drop onto a row comes with that row as parent.
    if (!data || !data->hasFormat(QString::fromLatin1(kMimeType)) || parent.isValid())
        return false;
    // Row -1 without a parent means past the last row: with 8 rows it becomes 8, while 3 means the
    // gap above row 3.
    const int above = row < 0 ? rowCount() : row;
    return acceptsDrop && acceptsDrop(above);
}

bool NavigatorModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                  const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    return drop && drop(row < 0 ? rowCount() : row);
}

} // namespace kivo
