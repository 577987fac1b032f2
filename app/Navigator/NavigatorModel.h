#pragma once

// The navigator's rows as a flat list model: one entry per row of the five sections (headers
// included), made anew by the navigator from what it holds. A row carries its (section, item), its
// record (a conversation, chat room, search list or joinable meeting; none for a header), the
// navigator's marks (the open conversation, the meeting of the meeting window, the selected
// meeting) and what it showed of its record (title, counts). New rows of the same number as before
// are compared with the old ones, and only the rows that differ are announced as changed (a moved
// conversation, a new count), so the view paints those and keeps its layout; a different number of
// rows resets the model. Rooms and favourites can be dragged under a private MIME type; where a
// drop may land and what it does are the navigator's, through the hooks. Rows are painted, not
// widgets: a row's accessible text is its title, and while automation is enabled AutomationPartsRole
// gives the parts the row shows, by automation identifier, with their places in the view.
//
// Main thread only; owned by the navigator. Logs nothing.

#include "app/Navigator/NavigatorRows.h"
#include "common/Models/Base/ModelProperty.h"

#include <QAbstractListModel>

#include <functional>
#include <vector>

namespace kivo {

// What a row shows of its record, taken when the rows are set.
struct NavigatorRowContent {
    QString title;
    quint64 unreadCount = 0;
    bool unreadMentions = false;
    bool unreadMissedCall = false; // for a meeting: it is badgeable
    friend bool operator==(const NavigatorRowContent&, const NavigatorRowContent&) = default;
};

struct NavigatorRow {
    NavigatorRowIndex index;
    ModelPtr object;
    bool active = false;      // the open conversation; for a meeting, that of the meeting window
    bool highlighted = false; // a meeting: the navigator's selected meeting
    NavigatorRowContent content;
};

class NavigatorModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr const char* kMimeType = "application/x-kivo-navigator-tab";
    // RowRole: the row (const NavigatorRow*). AutomationPartsRole: while automation is enabled, a
    // QVariantMap from the automation identifier of each part the row shows to the part's
    // rectangle (QRect) in the view's viewport.
    enum Role { RowRole = Qt::UserRole + 1, AutomationPartsRole };

    explicit NavigatorModel(QObject* parent = nullptr);

    // Takes the rows (their content is read here): the rows that differ from the old ones are
    // announced as changed, or the model is reset when their number differs.
    void setRows(const NavigatorSectionCounts& counts, std::vector<NavigatorRow> rows);
    const NavigatorSectionCounts& counts() const { return m_counts; }
    // Null outside the table.
    const NavigatorRow* rowAt(int row) const;
    // Tells the view that the row needs painting again (its record changed).
    void rowChanged(int row);

    // Dragging: whether the row may be dragged (it is then remembered as dragged), whether a drop
    // above `row` is accepted, and the drop itself (true when accepted).
    std::function<bool(int row)> beginDrag;
    std::function<bool(int row)> acceptsDrop;
    std::function<bool(int row)> drop;
    // The parts the row shows: automation identifier -> rectangle in the view's viewport.
    std::function<QVariantMap(int row)> automationParts;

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
