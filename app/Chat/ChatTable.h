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
// Rows are laid out with estimated heights until they come near the visible part: then they are
// measured and the rows laid out again, the row at the top of the view (or the bottom, when the
// view is scrolled to it) kept in its place. A zoom or a new width therefore measures only what
// is shown and what is about to be.
//
// The timing switch: when the user default "com.kivo.usetimeprofile" holds any text as a table is
// made, every row height asked of the controller is timed and logged; otherwise not (the table
// made last decides for the whole process).
//
// Main thread only; owned by its widget parent. Logs nothing of the messages.

#include "app/Chat/ChatTableSelection.h"

#include <QListView>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QTextDocument;

namespace kivo {

class ChatTableViewController;
class Clock;
class Timer;

class ChatTable : public QListView {
    Q_OBJECT

public:
    explicit ChatTable(QWidget* parent = nullptr);
    ~ChatTable() override;

    void setController(ChatTableViewController* controller) { m_controller = controller; }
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

    // Lays the rows out, measures those near the visible part and keeps the scroll position.
    void doItemsLayout() override;
    void setModel(QAbstractItemModel* model) override;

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
    Anchor currentAnchor() const;
    void restoreAnchor(const Anchor& anchor);
    // Measures the rows near the visible part and lays out again until their heights hold.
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
    bool m_inLayout = false;
    qint64 m_lastDoubleClickMs = -1;
    QPoint m_lastDoubleClickPoint;
    int m_lastWidth = -1;
};

} // namespace kivo
