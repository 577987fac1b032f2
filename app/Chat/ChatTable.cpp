#include "app/Chat/ChatTable.h"

#include "app/Chat/ChatTableContent.h"
#include "app/Chat/ChatTableDelegate.h"
#include "app/Chat/ChatTableViewController.h"
#include "common/Models/Conversations/AbstractTextMessage.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kivo {
namespace {

bool isOpenableWebLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

} // namespace

ChatTable::ChatTable(QWidget* parent) : QListView(parent)
{
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(false);
    setSpacing(0);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(true);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, Qt::white);
    viewport()->setPalette(palette);

    m_copyAction = new QAction(tr("Copy"), this);
    m_copyAction->setShortcut(QKeySequence::Copy);
    m_copyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_copyAction, &QAction::triggered, this, [this] {
        if (m_controller)
            m_controller->performCopy();
    });
    m_selectAllAction = new QAction(tr("Select All"), this);
    m_selectAllAction->setShortcut(QKeySequence::SelectAll);
    m_selectAllAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_selectAllAction, &QAction::triggered, this, &ChatTable::selectAllText);
    addAction(m_copyAction);
    addAction(m_selectAllAction);
    updateActions();

    m_autoscrollTimer.setInterval(30);
    connect(&m_autoscrollTimer, &QTimer::timeout, this, &ChatTable::autoscroll);
}

bool ChatTable::isFirstResponder() const
{
    // The focus inside its own window, whether or not that window is the active one.
    return window()->focusWidget() == this;
}

void ChatTable::updateActions()
{
    m_copyAction->setEnabled(m_selection.canCopy());
}

void ChatTable::selectAllText()
{
    m_selection.selectAll(model() ? model()->rowCount() : 0);
    updateActions();
    redrawOnScreenCells();
}

void ChatTable::clearSelection()
{
    m_selection.clear();
    updateActions();
    redrawOnScreenCells();
}

void ChatTable::redrawOnScreenCells()
{
    viewport()->update();
}

int ChatTable::rowAtPoint(QPoint point) const
{
    const QModelIndex index = indexAt(point);
    return index.isValid() ? index.row() : -1;
}

ChatTable::Hit ChatTable::hitAt(QPoint viewportPoint) const
{
    Hit hit;
    hit.row = rowAtPoint(viewportPoint);
    if (hit.row < 0 || !m_controller)
        return hit;
    const QRect rowRect = visualRect(model()->index(hit.row, 0));
    hit.cellPoint = QPointF(viewportPoint - rowRect.topLeft());
    const ChatTableCellGeometry g = m_controller->messageGeometry(hit.row, rowRect.size());
    hit.textPoint = hit.cellPoint - g.text.topLeft();
    QTextDocument* document = m_controller->documentForRow(hit.row, g.text.width());
    if (!document)
        return hit;
    hit.textLength = document->characterCount() - 1;
    const int position = document->documentLayout()->hitTest(hit.textPoint, Qt::FuzzyHit);
    hit.index = std::clamp<qsizetype>(position, 0, hit.textLength);
    return hit;
}

void ChatTable::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    const bool hadFocus = hasFocus();
    setFocus(Qt::MouseFocusReason);
    m_pressPoint = event->position().toPoint();
    const Hit hit = hitAt(m_pressPoint);
    updateCursor(m_pressPoint);
    if (hit.row < 0)
        return;
    // A triple click: a press soon after a double click, close to it.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool triple = m_lastDoubleClickMs >= 0 && now - m_lastDoubleClickMs < QApplication::doubleClickInterval()
        && (m_pressPoint - m_lastDoubleClickPoint).manhattanLength() < 6;
    m_lastDoubleClickMs = -1;
    m_selection.press(hit.row, hit.index, hit.textLength, hadFocus);
    if (triple && m_controller) {
        if (QTextDocument* document = m_controller->documentForRow(
                hit.row,
                m_controller->messageGeometry(hit.row, visualRect(model()->index(hit.row, 0)).size()).text.width())) {
            QTextCursor cursor(document);
            cursor.setPosition(static_cast<int>(hit.index));
            cursor.select(QTextCursor::BlockUnderCursor);
            qsizetype start = cursor.selectionStart();
            // The block selection takes the separator before the paragraph; the paragraph alone is meant.
            if (start > 0 && document->characterAt(static_cast<int>(start)) == QChar::ParagraphSeparator)
                ++start;
            m_selection.selectClickedRange(hit.row, {start, cursor.selectionEnd() - start});
        }
    }
    updateActions();
    redrawOnScreenCells();
}

void ChatTable::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_controller) {
        QListView::mouseDoubleClickEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    const Hit hit = hitAt(point);
    m_lastDoubleClickMs = QDateTime::currentMSecsSinceEpoch();
    m_lastDoubleClickPoint = point;
    if (hit.row < 0)
        return;
    const QRect rowRect = visualRect(model()->index(hit.row, 0));
    QTextDocument* document =
        m_controller->documentForRow(hit.row, m_controller->messageGeometry(hit.row, rowRect.size()).text.width());
    if (!document)
        return;
    QTextCursor cursor(document);
    cursor.setPosition(static_cast<int>(hit.index));
    cursor.select(QTextCursor::WordUnderCursor);
    const TextRange word{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
    const auto mention = ChatTableContent::mentionRangeAt(*document, static_cast<int>(word.location));
    const std::optional<TextRange> mentionRange =
        mention.first >= 0 ? std::optional<TextRange>(TextRange{mention.first, mention.second}) : std::nullopt;
    m_selection.selectClickedRange(hit.row, ChatTableSelection::wordOrMention(word, mentionRange));
    updateActions();
    redrawOnScreenCells();
}

void ChatTable::dragAt(QPoint viewportPoint)
{
    // Above or below the rows the pointer counts over the first or last row on screen.
    QPoint clamped(viewportPoint.x(), std::clamp(viewportPoint.y(), 0, viewport()->height() - 1));
    Hit hit = hitAt(clamped);
    if (hit.row < 0 && model() && model()->rowCount() > 0) {
        const int last = model()->rowCount() - 1;
        const QRect lastRect = visualRect(model()->index(last, 0));
        if (clamped.y() > lastRect.bottom())
            hit = hitAt(QPoint(clamped.x(), lastRect.bottom()));
    }
    if (hit.row < 0)
        return;
    m_selection.dragTo(hit.row, hit.index, hit.textLength);
    updateActions();
    redrawOnScreenCells();
}

void ChatTable::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if ((event->buttons() & Qt::LeftButton) && m_selection.isSelecting()) {
        m_lastDragPoint = point;
        dragAt(point);
        const bool outside = point.y() < 0 || point.y() >= viewport()->height();
        if (outside && !m_autoscrollTimer.isActive())
            m_autoscrollTimer.start();
        else if (!outside)
            m_autoscrollTimer.stop();
        return;
    }
    updateCursor(point);
}

void ChatTable::autoscroll()
{
    if (!m_selection.isSelecting()) {
        m_autoscrollTimer.stop();
        return;
    }
    const int y = m_lastDragPoint.y();
    const int step = y < 0 ? std::max(-40, y) : std::min(40, y - viewport()->height() + 1);
    verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
    dragAt(m_lastDragPoint);
}

void ChatTable::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    m_autoscrollTimer.stop();
    const QPoint point = event->position().toPoint();
    const QPoint moved = point - m_pressPoint;
    const bool click = ChatTableSelection::isClick(moved.x(), moved.y());
    const Hit hit = hitAt(point);
    if (click && hit.row >= 0 && m_controller) {
        const QRect rowRect = visualRect(model()->index(hit.row, 0));
        const ChatTableCellGeometry g = m_controller->messageGeometry(hit.row, rowRect.size());
        const ChatTableRow* row = m_controller->model().rowAt(hit.row);
        QTextDocument* document = m_controller->documentForRow(hit.row, g.text.width());
        QTextCharFormat format;
        if (document && hit.textLength > 0 && g.text.contains(hit.cellPoint)) {
            const int position = document->documentLayout()->hitTest(hit.textPoint, Qt::ExactHit);
            if (position >= 0) {
                QTextCursor cursor(document);
                cursor.setPosition(position + 1 <= hit.textLength ? position + 1 : position);
                format = cursor.charFormat();
            }
        }
        const bool onPreview = row && row->message && !g.preview.isEmpty() && g.preview.contains(hit.cellPoint);
        if (row && row->kind == ChatTableRow::Kind::SearchHeader
            && ChatTableDelegate::jumpButtonRect(QRectF(QPointF(0, 0), rowRect.size())).contains(hit.cellPoint)) {
            m_controller->searchJumpTo(hit.row);
        } else if ((format.isAnchor() && format.boolProperty(kAttachmentLinkProperty)) || onPreview) {
            m_controller->performOpenAttachment(hit.row);
        } else if (format.isAnchor()) {
            const QUrl url(format.anchorHref());
            if (isOpenableWebLink(url))
                QDesktopServices::openUrl(url);
        }
    }
    if (m_selection.isSelecting()) {
        m_selection.release();
        updateActions();
        redrawOnScreenCells();
    }
    updateCursor(point);
}

void ChatTable::updateCursor(QPoint viewportPoint)
{
    const Hit hit = hitAt(viewportPoint);
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (hit.row >= 0 && m_controller) {
        const QRect rowRect = visualRect(model()->index(hit.row, 0));
        const ChatTableCellGeometry g = m_controller->messageGeometry(hit.row, rowRect.size());
        const ChatTableRow* row = m_controller->model().rowAt(hit.row);
        const bool message = row && row->message && !row->message->isTyping();
        if (message && !g.text.contains(hit.cellPoint)) {
            if (!g.preview.isEmpty() && g.preview.contains(hit.cellPoint))
                shape = Qt::PointingHandCursor;
        } else if (message && hit.textLength > 0) {
            QTextDocument* document = m_controller->documentForRow(hit.row, g.text.width());
            const int exact = document ? document->documentLayout()->hitTest(hit.textPoint, Qt::ExactHit) : -1;
            QTextCharFormat format;
            if (exact >= 0) {
                QTextCursor cursor(document);
                cursor.setPosition(std::min<int>(exact + 1, static_cast<int>(hit.textLength)));
                format = cursor.charFormat();
            }
            if (format.isAnchor())
                shape = Qt::PointingHandCursor;
            else if (hit.index >= 1)
                shape = Qt::IBeamCursor;
        }
        if (row && row->kind == ChatTableRow::Kind::SearchHeader
            && ChatTableDelegate::jumpButtonRect(QRectF(QPointF(0, 0), rowRect.size())).contains(hit.cellPoint))
            shape = Qt::PointingHandCursor;
    }
    viewport()->setCursor(shape);
}

void ChatTable::leaveEvent(QEvent* event)
{
    viewport()->unsetCursor();
    QListView::leaveEvent(event);
}

void ChatTable::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    redrawOnScreenCells();
}

void ChatTable::focusOutEvent(QFocusEvent* event)
{
    QListView::focusOutEvent(event);
    redrawOnScreenCells();
}

void ChatTable::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    const int width = viewport()->width();
    if (width != m_lastWidth) {
        m_lastWidth = width;
        emit widthChanged();
    }
}

} // namespace kivo
