#pragma once

// The content of a selection window: the mat over its screen, the clear hole over the hovered or
// shared source, the rounded frame round the hole (radius 5, 10 wide, in the view's points at any
// screen scale; red while remote-controlled, else orange) and, inside the frame, the covered parts of a framed window tinted. The hole and the
// covered parts are in root pixels (origin top left); the view maps them onto itself from the root
// frame of its screen. A translucent view paints the mat; an opaque one (no compositor) leaves the
// mat to nobody and paints the frame and tint without their alpha, and frameRegion() gives the
// region its window shapes itself to. Main thread only.

#include <QColor>
#include <QPainterPath>
#include <QRect>
#include <QRegion>
#include <QWidget>

namespace kivo {

class HoleView : public QWidget {
    Q_OBJECT

public:
    HoleView(const QRect& rootFrame, bool translucent, QWidget* parent = nullptr);

    QColor background() const { return m_background; }
    void setBackground(const QColor& color) { m_background = color; }
    QRect hole() const { return m_hole; }
    void setHole(const QRect& hole) { m_hole = hole; }
    QPainterPath occlusion() const { return m_occlusion; }
    void setOcclusion(const QPainterPath& path) { m_occlusion = path; }
    bool isRemoteControlled() const { return m_remoteControlled; }
    void setRemoteControlled(bool remoteControlled) { m_remoteControlled = remoteControlled; }
    bool isTranslucent() const { return m_translucent; }
    QRect rootFrame() const { return m_rootFrame; }

    // The hole's frame as the window's shape, in the view's own coordinates: empty when there is
    // no frame to draw.
    QRegion frameRegion() const;
    // What a change from `hole` to the current hole repaints, in the view's own coordinates.
    QRect changedArea(const QRect& hole) const;

    // The rounded frame's path in root pixels (empty without a hole).
    QPainterPath framePath() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor frameColor() const;
    // View points per root pixel (below 1 on a scaled screen).
    qreal viewScale() const;
    QRect toView(const QRect& root) const;

    QRect m_rootFrame;
    bool m_translucent;
    QColor m_background;
    QRect m_hole;
    QPainterPath m_occlusion;
    bool m_remoteControlled = false;
};

} // namespace kivo
