#pragma once

// KivoImageView: the view of one video tile's frame. It shows either a system image (setImage, a
// placeholder drawn centred at its own size) or the held frame image (setCGImage), never both.
// The frame is painted stretched over the whole view, its aspect not kept, straight from the
// held image without copying or scaling it first. The held image is read and replaced under a
// lock of the view's own; painting takes its own reference under the lock and paints outside it.
// Setting the image already held does nothing (no repaint); a hidden view paints no frame.
//
// Main thread for everything but the held image, which any thread may read or replace.

#include <QImage>
#include <QMutex>
#include <QPixmap>
#include <QWidget>

namespace kivo {

class KivoImageView : public QWidget {
    Q_OBJECT

public:
    explicit KivoImageView(QWidget* parent = nullptr);
    ~KivoImageView() override;

    // Holds `image` (a null image: none); a new non-null image clears the system image and
    // asks for a repaint.
    void setCGImage(const QImage& image);
    QImage heldImage() const;
    // A non-null system image first drops the held frame image.
    void setImage(const QPixmap& image);
    QPixmap image() const { return m_systemImage; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    mutable QMutex m_lock;
    QImage m_heldImage;
    QPixmap m_systemImage;
};

} // namespace kivo
