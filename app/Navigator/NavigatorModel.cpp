#include "app/Navigator/NavigatorModel.h"

#include <QMimeData>
#include <QSize>

namespace kivo {

NavigatorModel::NavigatorModel(QObject* parent) : QAbstractListModel(parent) { }

void NavigatorModel::setRows(const NavigatorSectionCounts& counts, std::vector<NavigatorRow> rows)
{
    beginResetModel();
    m_counts = counts;
    m_rows = std::move(rows);
    endResetModel();
}

const NavigatorRow* NavigatorModel::rowAt(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? &m_rows[row] : nullptr;
}

void NavigatorModel::rowChanged(int row)
{
    if (rowAt(row))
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
    if (role == RowRole)
        return QVariant::fromValue(row);
    if (role == Qt::SizeHintRole)
        return QSize(0, kNavigatorRowHeight);
    if (role == Qt::DisplayRole && row->index.isHeader())
        return navigatorSectionTitle(row->index.section);
    return {};
}

Qt::ItemFlags NavigatorModel::flags(const QModelIndex& index) const
{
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
    data->setData(QString::fromLatin1(kMimeType), QByteArray::number(indexes.first().row()));
    return data;
}

bool NavigatorModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                     const QModelIndex& parent) const
{
    // Only between rows: a drop onto a row comes with that row as parent.
    if (!data || !data->hasFormat(QString::fromLatin1(kMimeType)) || parent.isValid())
        return false;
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
