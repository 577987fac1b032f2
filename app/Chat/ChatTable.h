#pragma once

// The message table of every chat view: a one-column QListView whose rows its controller's
// delegate paints, with a text selection across rows kept in a ChatTableSelection and fed by the
// viewport's own mouse events (the viewport keeps the pointer while a button is down, and the table
// scrolls while a drag is held above or below it). A press on the focused table starts a
// selection; double and triple clicks select a word (a whole mention) or a paragraph; a click
// (under 3 points of movement) on an attachment line or a preview asks to open the attachment, on
// a web link opens it in the browser (http, https and mailto only). The pointer shows the pointing
// hand over links and previews and the I-beam over text. Copy and Select All are the table's
// actions (Ctrl+C, Ctrl+A). Native row selection is never used.
//
// The table lays its rows out itself (QListView's own layout is never used): each row's height and
// top are kept in a ChatTableRowOffsets. A new set of rows or a new width lays every row out once,
// from the rows' size hints, with estimated heights for the messages not measured yet; rows
// inserted or removed change only their own places (the rows kept keep their heights, and those
// whose measured height was flushed meanwhile are laid out again). Rows are measured when they
// come near the visible part, a few at a time as they come, and then only those rows change
// height; their previews are then started off the main thread. A zoom scales every row's height to the new size and measures again only the rows near
// the view. Throughout, the row at the top of the view (or the bottom, when the view is scrolled
// to it) keeps its place.
//
// The timing switch: when the user default "com.kivo.usetimeprofile" holds any text as a table is
// made, every row height asked of the controller is timed and logged; otherwise not (the table
// made last decides for the whole process).
//
// Main thread only; owned by its widget parent. Logs nothing of the messages.

#include "app/Chat/ChatTableRowOffsets.h"
#include "app/Chat/ChatTableSelection.h"
#include "app/Chat/ChatTableViewController.h"

#include <QListView>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QTextDocument;

namespace kivo {

class Clock;
class Timer;

class ChatTable : public QListView {
    Q_OBJECT

public:
    explicit ChatTable(QWidget* parent = nullptr);
    ~ChatTable() override;

    void setController(ChatTableViewController* controller)
    {
        m_controller = controller;
        m_measuredChecked.reset();
    }
    ChatTableSelection& selection() { return m_selection; }
    const ChatTableSelection& selection() const { return m_selection; }
    // Whether the table has the typing focus (selected text is painted in the focused colour).
    bool isFirstResponder() const;

    QAction* copyAction() const { return m_copyAction; }
    QAction* selectAllAction() const { return m_selectAllAction; }
    void selectAllText();
    void clearSelection();
    void redrawOnScreenCells();

    // The row under `point` (viewport coordinates), or -1.
    int rowAtPoint(QPoint point) const;

    // Lays the rows out (every row when they or the width changed since), measures those near the
    // visible part and keeps the scroll position.
    void doItemsLayout() override;
    void setModel(QAbstractItemModel* model) override;
    // A zoom by `factor`: every row keeps its place at its height times the factor until it is
    // measured again; the rows near the view are measured now. The anchored row keeps its place.
    void scaleRowHeights(double factor);

    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    static bool isTimingOn();
    static constexpr const char* kTimingDefaultKey = "com.kivo.usetimeprofile";
    // The autoscroll of a drag held above or below the rows runs on this clock (the system's by
    // default).
    void setClock(std::shared_ptr<Clock> clock);

signals:
    // A row's width changed: heights measured at the old width no longer hold.
    void widthChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

private:
    struct Hit {
        int row = -1;
        qsizetype index = 0;
        qsizetype textLength = 0;
        QPointF textPoint;
        QPointF cellPoint;
    };
    Hit hitAt(QPoint viewportPoint) const;
    void dragAt(QPoint viewportPoint);
    void updateCursor(QPoint viewportPoint);
    void autoscroll();
    void startAutoscroll();
    void stopAutoscroll();
    void updateActions();

    // Where the view stands: a row and how far into it the top of the view is, or the bottom.
    struct Anchor {
        int row = -1;
        double offset = 0;
        double height = 0;
        bool bottom = false;
    };
    // Runs the layout when one is due (the rows or the width changed).
    void executeDueLayout() const;
    QStyleOptionViewItem rowOption() const;
    int rowSizeHint(QStyleOptionViewItem& option, int row) const;
    // The rows laid out and in the model (they differ only until a layout that is due).
    int laidOutRowCount() const;
    // The row's place in the rows' own coordinates (0 at the first row's top).
    QRect rowRect(int row) const;
    int rowAtContentY(int y) const;
    // Every row from its size hint.
    void layOutAllRows();
    // Which of the rows from `first` to `last` updateRowHeights asks again: all, those laid out
    // with an estimate, or those laid out as measured whose measurement is no longer known.
    enum class Asked { All, Estimated, Flushed };
    // Those rows from their size hints again; true when a height changed.
    bool updateRowHeights(int first, int last, Asked asked);
    // After rows went in or out: the scroll range, the anchored row back in its place, the rows
    // near the view measured.
    void placeRows();
    Anchor currentAnchor() const;
    void restoreAnchor(const Anchor& anchor);
    // Measures the rows near the visible part and lays out again until their heights hold; then
    // starts making those rows' previews.
    void settleNearRows(const Anchor& anchor);
    void scrolled();

    QPointer<ChatTableViewController> m_controller;
    ChatTableSelection m_selection;
    QAction* m_copyAction = nullptr;
    QAction* m_selectAllAction = nullptr;
    QPoint m_pressPoint;
    QPoint m_lastDragPoint;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Timer> m_autoscrollTimer;
    Anchor m_anchor;
    QList<QMetaObject::Connection> m_modelConnections;
    ChatTableRowOffsets m_rows;
    // Per row: laid out with its measured height.
    std::vector<bool> m_measured;
    // The controller's measured state when every row laid out as measured was last known to be
    // so: while it holds, no such row lost its measurement.
    std::optional<ChatTableViewController::MeasuredState> m_measuredChecked;
    // Notes the measured state for a check of every row made from now (none without a controller).
    std::optional<ChatTableViewController::MeasuredState> measuredStateNow() const;
    // The rows or the width changed: the next layout lays every row out.
    bool m_layoutDue = true;
    bool m_inLayout = false;
    qint64 m_lastDoubleClickMs = -1;
    QPoint m_lastDoubleClickPoint;
    int m_lastWidth = -1;
};

} // namespace kivo
