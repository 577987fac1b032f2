/*
 * Places a framed window with an arrow beside an anchor rectangle. showRelativeToRect() picks the
 * edge, calls layoutContent() to resize for it, then moves the window and records where the arrow
 * sits. bodyRect() derives the part without the arrow from that edge, and both the content's
 * geometry and outline() build on it. paintEvent() uses the outline twice, for the window mask and
 * for the border. setContentWidget() and setContentSize() rerun the layout but keep the edge
 * chosen before.
 */
#include "app/UIKit/KivoPopover.h"

#include "app/UIKit/KivoColors.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QScreen>

#include <algorithm>

namespace kivo {

namespace {

constexpr int kPopoverBorder = 1;

bool isVerticalEdge(Qt::Edge edge)
{
    return edge == Qt::TopEdge || edge == Qt::BottomEdge;
}

Qt::Edge oppositeEdge(Qt::Edge edge)
{
    switch (edge) {
    case Qt::TopEdge: return Qt::BottomEdge;
    case Qt::BottomEdge: return Qt::TopEdge;
    case Qt::LeftEdge: return Qt::RightEdge;
    case Qt::RightEdge: return Qt::LeftEdge;
    }
    return Qt::BottomEdge;
}

} // namespace

KivoPopover::KivoPopover(Behavior behavior, QWidget* parent) : QWidget(parent), m_behavior(behavior)
{
    if (behavior == Behavior::Transient) {
        setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    } else {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_ShowWithoutActivating);
    }
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

void KivoPopover::setContentWidget(QWidget* content)
{
    // Setting the same widget again must stop here, or the content in use would be scheduled for
    // deletion below.
    if (m_content == content)
        return;
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    if (content) {
        content->setParent(this);
        content->show();
    }
    layoutContent();
}

void KivoPopover::setContentSize(const QSize& size)
{
    m_contentSize = size;
    layoutContent();
}

// QRect's bottom() and right() are inclusive, hence the extra 1: above the spot, a window 160 high
// has its body end at row 160 - 1 - 8 = 151, which makes 152 rows.
QRect KivoPopover::bodyRect() const
{
    QRect body = rect();
    switch (m_edge) {
    case Qt::BottomEdge: body.setTop(kArrowHeight); break; // the arrow points up at the spot
    case Qt::TopEdge: body.setBottom(height() - 1 - kArrowHeight); break;
    case Qt::RightEdge: body.setLeft(kArrowHeight); break;
    case Qt::LeftEdge: body.setRight(width() - 1 - kArrowHeight); break;
    }
    return body;
}

void KivoPopover::layoutContent()
{
    const QSize body = m_contentSize + QSize(2 * kPopoverBorder, 2 * kPopoverBorder);
    // Read before resize() so the change can be undone in the position: above the spot, growing
    // from 160 to 180 high moves the window up by 20 and its lower edge stays put.
    const QSize before = size();
    resize(isVerticalEdge(m_edge) ? body + QSize(0, kArrowHeight) : body + QSize(kArrowHeight, 0));
    // A popover above (or left of) its spot keeps its arrow on the spot as it grows or shrinks.
    if (isVisible() && m_edge == Qt::TopEdge)
        move(x(), y() + before.height() - height());
    else if (isVisible() && m_edge == Qt::LeftEdge)
        move(x() + before.width() - width(), y());
    if (m_content)
        m_content->setGeometry(bodyRect().adjusted(kPopoverBorder, kPopoverBorder, -kPopoverBorder, -kPopoverBorder));
    update();
}

void KivoPopover::showRelativeToRect(const QRect& rect, QWidget* view, Qt::Edge preferredEdge)
{
    if (!view)
        return;
    const QRect anchor(view->mapToGlobal(rect.topLeft()), rect.size());
    const QScreen* screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen();
    const QRect available =
        screen ? screen->availableGeometry() : QRect(anchor.center() - QPoint(2000, 2000), QSize(4000, 4000));

    const QSize body = m_contentSize + QSize(2 * kPopoverBorder, 2 * kPopoverBorder);
    const QSize vertical = body + QSize(0, kArrowHeight);
    const QSize horizontal = body + QSize(kArrowHeight, 0);
    // Both sides are compared as exclusive ends: an anchor with top 100 and height 20 has bottom()
    // 119, so a popover 160 high starts at 120 and needs the screen to reach 280.
    auto fits = [&](Qt::Edge edge) {
        switch (edge) {
        case Qt::BottomEdge: return anchor.bottom() + 1 + vertical.height() <= available.bottom() + 1;
        case Qt::TopEdge: return anchor.top() - vertical.height() >= available.top();
        case Qt::RightEdge: return anchor.right() + 1 + horizontal.width() <= available.right() + 1;
        case Qt::LeftEdge: return anchor.left() - horizontal.width() >= available.left();
        }
        return true;
    };
    // The opposite edge wins only when it has room and the preferred one has not; when neither
    // fits, the preferred edge stays.
    m_edge = fits(preferredEdge) || !fits(oppositeEdge(preferredEdge)) ? preferredEdge : oppositeEdge(preferredEdge);
    // Must follow the choice of edge and come before the placement, which reads the width() and
    // height() set here.
    layoutContent();

    QPoint topLeft;
    if (isVerticalEdge(m_edge)) {
        // Centred on the anchor, then pushed back onto the screen; the arrow offset makes up for
        // the shift. On a screen from 0 to 1920, with width 202 and the anchor's centre at 1900, x
        // goes from 1799 to 1718 and the offset becomes 182. std::max keeps the range valid for a
        // popover wider than the screen.
        const int x = std::clamp(anchor.center().x() - width() / 2, available.left(),
                                 std::max(available.left(), available.right() + 1 - width()));
        const int y = m_edge == Qt::BottomEdge ? anchor.bottom() + 1 : anchor.top() - height();
        topLeft = {x, y};
        m_arrowOffset = std::clamp(anchor.center().x() - x, kCornerRadius + kArrowWidth / 2,
                                   width() - kCornerRadius - kArrowWidth / 2);
    } else {
        const int y = std::clamp(anchor.center().y() - height() / 2, available.top(),
                                 std::max(available.top(), available.bottom() + 1 - height()));
        const int x = m_edge == Qt::RightEdge ? anchor.right() + 1 : anchor.left() - width();
        topLeft = {x, y};
        m_arrowOffset = std::clamp(anchor.center().y() - y, kCornerRadius + kArrowWidth / 2,
                                   height() - kCornerRadius - kArrowWidth / 2);
    }
    move(topLeft);
    show();
    raise();
}

QPainterPath KivoPopover::outline(double inset) const
{
    const QRectF body = QRectF(bodyRect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(body, kCornerRadius, kCornerRadius);
    // The arrow's base reaches 1 into the body, so united() merges the two shapes and no border
    // line is drawn between them.
    QPolygonF arrow;
    const double half = kArrowWidth / 2.0;
    switch (m_edge) {
    case Qt::BottomEdge:
        arrow << QPointF(m_arrowOffset - half, body.top() + 1) << QPointF(m_arrowOffset, inset)
              << QPointF(m_arrowOffset + half, body.top() + 1);
        break;
    case Qt::TopEdge:
        arrow << QPointF(m_arrowOffset - half, body.bottom() - 1) << QPointF(m_arrowOffset, height() - inset)
              << QPointF(m_arrowOffset + half, body.bottom() - 1);
        break;
    case Qt::RightEdge:
        arrow << QPointF(body.left() + 1, m_arrowOffset - half) << QPointF(inset, m_arrowOffset)
              << QPointF(body.left() + 1, m_arrowOffset + half);
        break;
    case Qt::LeftEdge:
        arrow << QPointF(body.right() - 1, m_arrowOffset - half) << QPointF(width() - inset, m_arrowOffset)
              << QPointF(body.right() - 1, m_arrowOffset + half);
        break;
    }
    QPainterPath arrowPath;
    arrowPath.addPolygon(arrow);
    arrowPath.closeSubpath();
    return path.united(arrowPath);
}

void KivoPopover::paintEvent(QPaintEvent*)
{
    // Shaped to the outline: without a compositor the transparent corners would show black.
    const QRegion shape(outline(0).toFillPolygon().toPolygon(), Qt::WindingFill);
    if (mask() != shape)
        setMask(shape);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(KivoColors::grayCellSeparatorColor(), 1));
    painter.setBrush(Qt::white);
    // A pen 1 wide is centred on its path, so the half-pixel inset keeps the whole border inside
    // the mask.
    painter.drawPath(outline(0.5));
}

// Tied to hiding rather than to a close call, so a click outside a popup and a plain hide() both
// emit the signal.
void KivoPopover::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit popoverDidClose();
}

} // namespace kivo
