/*
 * Paints a single picture over the widget: a pixmap centred at its own size, or a frame stretched
 * to the edges. A new non-null picture of one kind displaces the other, and paintEvent() draws
 * whichever is left.
 */
#include "app/Meeting/Video/KivoImageView.h"

#include <QMutexLocker>
#include <QPainter>

namespace kivo {

namespace {

// The same frame: the same pixels, not only equal ones.
bool sameImage(const QImage& a, const QImage& b)
{
    // Copies of a QImage share a cache key until one is modified, so no pixels are compared; two
    // null images count as the same.
    return a.isNull() ? b.isNull() : !b.isNull() && a.cacheKey() == b.cacheKey();
}

} // namespace

KivoImageView::KivoImageView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

KivoImageView::~KivoImageView()
{
    QMutexLocker locker(&m_lock);
    m_heldImage = QImage();
}

void KivoImageView::setCGImage(const QImage& image)
{
    {
        QMutexLocker locker(&m_lock);
        if (sameImage(m_heldImage, image))
            return;
        m_heldImage = image;
    }
    // Dropping the frame asks for no repaint here; setImage(), which comes this way with a null
    // image, calls update() itself.
    if (image.isNull())
        return;
    if (!m_systemImage.isNull()) {
        m_systemImage = QPixmap();
    }
    update();
}

QImage KivoImageView::heldImage() const
{
    QMutexLocker locker(&m_lock);
    return m_heldImage;
}

void KivoImageView::setImage(const QPixmap& image)
{
    if (!image.isNull())
        setCGImage(QImage());
    m_systemImage = image;
    update();
}

void KivoImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_systemImage.isNull()) {
        const QSize size = m_systemImage.deviceIndependentSize().toSize();
        painter.drawPixmap(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size),
                           m_systemImage);
    }
    QImage frame;
    {
        QMutexLocker locker(&m_lock);
        frame = m_heldImage;
    }
    if (frame.isNull() || isHidden())
        return;
    painter.drawImage(QRect(0, 0, width(), height()), frame);
}

} // namespace kivo
