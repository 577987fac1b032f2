#pragma once

// The navigator's rows as a flat list model: one entry per row of the five sections (headers
// included), rebuilt whole by the navigator on every reload from what it holds. A row carries its
// (section, item), its record (a conversation, chat room, search list or joinable meeting; none
// for a header) and the navigator's marks (the open conversation, the meeting of the meeting
// window, the selected meeting). Rooms and favourites can be dragged under a private MIME type;
// where a drop may land and what it does are the navigator's, through the hooks.
//
// Main thread only; owned by the navigator. Logs nothing.

#include "app/Navigator/NavigatorRows.h"
#include "common/Models/Base/ModelProperty.h"

#include <QAbstractListModel>

#include <functional>
#include <vector>

namespace kivo {

struct NavigatorRow {
    NavigatorRowIndex index;
    ModelPtr object;
    bool active = false;      // the open conversation; for a meeting, that of the meeting window
    bool highlighted = false; // a meeting: the navigator's selected meeting
};

class NavigatorModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr const char* kMimeType = "application/x-kivo-navigator-tab";
    enum Role { RowRole = Qt::UserRole + 1 };

    explicit NavigatorModel(QObject* parent = nullptr);

    void setRows(const NavigatorSectionCounts& counts, std::vector<NavigatorRow> rows);
    const NavigatorSectionCounts& counts() const { return m_counts; }
    // Null outside the table.
    const NavigatorRow* rowAt(int row) const;
    // Tells the view that the row needs painting again.
    void rowChanged(int row);

    // Dragging: whether the row may be dragged (it is then remembered as dragged), whether a drop
    // above `row` is accepted, and the drop itself (true when accepted).
    std::function<bool(int row)> beginDrag;
    std::function<bool(int row)> acceptsDrop;
    std::function<bool(int row)> drop;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

private:
    NavigatorSectionCounts m_counts{};
    std::vector<NavigatorRow> m_rows;
};

} // namespace kivo

Q_DECLARE_METATYPE(const kivo::NavigatorRow*)
