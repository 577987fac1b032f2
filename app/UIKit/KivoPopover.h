#pragma once

// A small window that shows a content widget next to a spot of another widget, with an arrow
// pointing at that spot. Two kinds:
// - Transient: a Qt::Popup that closes on a click outside it (menus of the meeting window).
// - ApplicationDefined: a frameless tool window that never takes the typing focus and stays until
//   it is told to close (the completion and member lists beside a text view, which keeps the
//   typing while the list shows).
// It goes on the preferred side of the spot and on the opposite side when the screen has no room
// there. The content is owned by the popover. The window is shaped to the body and arrow, so the
// corners show what lies under them with or without a compositing window manager.
//
// Main thread only; a popover without a parent is deleted by its owner. Logs nothing.

#include <QPainterPath>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace kivo {

class KivoPopover : public QWidget {
    Q_OBJECT

public:
    enum class Behavior { ApplicationDefined, Transient };

    static constexpr int kArrowHeight = 8;
    static constexpr int kArrowWidth = 16;
    static constexpr int kCornerRadius = 6;

    explicit KivoPopover(Behavior behavior = Behavior::ApplicationDefined, QWidget* parent = nullptr);

    Behavior behavior() const { return m_behavior; }
    // The popover takes the widget over; the previous content is deleted.
    void setContentWidget(QWidget* content);
    QWidget* contentWidget() const { return m_content.data(); }
    // The size of the content, without the frame and the arrow.
    void setContentSize(const QSize& size);
    QSize contentSize() const { return m_contentSize; }

    // Shows the popover beside `rect` (in `view`'s coordinates) on `preferredEdge` of the rect:
    // Qt::BottomEdge below it, Qt::TopEdge above it, Qt::LeftEdge or Qt::RightEdge beside it.
    void showRelativeToRect(const QRect& rect, QWidget* view, Qt::Edge preferredEdge);
    bool isShown() const { return isVisible(); }
    // The side it was put on by the last showRelativeToRect.
    Qt::Edge shownEdge() const { return m_edge; }

signals:
    void popoverDidClose();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void layoutContent();
    QRect bodyRect() const;
    // The body with its arrow; `inset` pulls the edges in (half a pixel for the painted border).
    QPainterPath outline(double inset) const;

    Behavior m_behavior;
    QPointer<QWidget> m_content;
    QSize m_contentSize{200, 150};
    Qt::Edge m_edge = Qt::BottomEdge;
    int m_arrowOffset = 0; // from the body's left (top for the side edges) to the arrow's middle
};

} // namespace kivo
