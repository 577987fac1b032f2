#pragma once

// ScreenView: the document view of the viewer's zooming scroll area. It draws the current frame
// fitted into its own size keeping the aspect (so, sized to the picture times the magnification,
// one picture pixel per magnified point from (0, 0)), and passes the mouse, wheel and key input it
// receives to its controller with positions in its own coordinates. Clicks are counted here: a
// press within the double-click interval (the style hints') of the previous one, measured on the
// controller's clock, counts one more; a release carries its press's count.
//
// Main thread only. Holds only the current image.

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <chrono>

namespace kivo {

class ScreenViewController;

class ScreenView : public QWidget {
    Q_OBJECT
public:
    explicit ScreenView(QWidget* parent = nullptr);

    const QImage& image() const { return m_image; }
    // Stores the image and repaints; a null image clears it without a repaint.
    void setImage(const QImage& image);
    void setScreenViewController(ScreenViewController* controller) { m_controller = controller; }
    ScreenViewController* screenViewController() const { return m_controller; }

    // The image's size fitted into `frame` keeping its aspect, and where it starts (centred on the
    // axis where it is smaller).
    static QSizeF scaledSize(const QSizeF& imageSize, const QSizeF& frame);
    static QPointF scaledPosition(const QSizeF& imageSize, const QSizeF& frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void press(QMouseEvent* event);

    QImage m_image;
    QPointer<ScreenViewController> m_controller;
    int m_clickCount = 0;
    std::chrono::steady_clock::time_point m_lastPress{};
};

} // namespace kivo
