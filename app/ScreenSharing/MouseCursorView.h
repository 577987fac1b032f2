#pragma once

// The picture of a remote controller's pointer: the application image "screen_control_cursor", or
// "screen_control_ghostbuster" while the controller is locked out of the mouse button (another
// controller holds it). The image is drawn whole at the view's top-left corner, source over, at full
// opacity; its top-left corner is the pointer's hot spot. Unlocked at creation. Main thread only.

#include <QImage>
#include <QWidget>

namespace kivo {

class MouseCursorView : public QWidget {
    Q_OBJECT

public:
    explicit MouseCursorView(QWidget* parent = nullptr);

    // The two images from the application's resources (null when missing).
    static QImage cursorImage();
    static QImage cursorLockedImage();

    bool isLocked() const { return m_locked; }
    // Stores the flag and asks for a repaint (which the event loop carries out later); locking a
    // locked view only repaints it.
    void setLocked(bool locked);
    // The image drawn now.
    QImage currentImage() const { return m_locked ? m_cursorLockedImage : m_cursorImage; }

signals:
    void lockedChanged(bool locked);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_cursorImage;
    QImage m_cursorLockedImage;
    bool m_locked = false;
};

} // namespace kivo
