/*
 * Holds the state behind one roster row's indicator and paints it. A setter that sees a new value
 * stores it and, except for the pressed state, runs updateUI, which passes the button to
 * KivoVolumeIndicatorDecorator. Images and the enabled flag come back through the button's own
 * setters, and paint later reads them. The image lookup and the image cache are shared by the
 * whole process.
 */
#include "app/Meeting/Roster/VolumeIndicatorButton.h"

#include "app/UIKit/ApplicationImages.h"
#include "common/Models/Calls/Call.h"

#include <QPainter>

#include <mutex>

namespace kivo {

namespace {

// The decorator's images, loaded once and kept.
const QVariantList& indicatorImageCache()
{
    // The list is never deleted, so its images are not destroyed during static destruction, when
    // the application object may already be gone.
    static const QVariantList* cache = new QVariantList(KivoVolumeIndicatorDecorator::imageCache());
    return *cache;
}

} // namespace

VolumeIndicatorButton::VolumeIndicatorButton(QObject* parent) : QObject(parent)
{
    // The lookup goes in before the cache, which is filled only once and would not fetch its
    // images again.
    installImageLookup();
    (void)indicatorImageCache();
    updateUI();
}

void VolumeIndicatorButton::installImageLookup()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        KivoVolumeIndicatorDecorator::setImageNamed([](const QString& name) {
            const QPixmap image = applicationImage(name);
            // A missing image becomes an invalid QVariant rather than one that holds a null
            // pixmap.
            return image.isNull() ? QVariant() : QVariant::fromValue(image);
        });
    });
}

void VolumeIndicatorButton::setVolumeLevel(qint64 level)
{
    if (m_volumeLevel == level)
        return;
    m_volumeLevel = level;
    updateUI();
}

void VolumeIndicatorButton::setSignalLevel(qint64 level)
{
    if (m_signalLevel == level)
        return;
    m_signalLevel = level;
    updateUI();
}

void VolumeIndicatorButton::setIsPOTS(bool pots)
{
    if (m_isPOTS == pots)
        return;
    m_isPOTS = pots;
    updateUI();
}

void VolumeIndicatorButton::setIsCurrentUser(bool currentUser)
{
    if (m_isCurrentUser == currentUser)
        return;
    m_isCurrentUser = currentUser;
    updateUI();
}

void VolumeIndicatorButton::setHover(bool hover)
{
    if (m_hover == hover)
        return;
    m_hover = hover;
    updateUI();
}

void VolumeIndicatorButton::setPressed(bool pressed)
{
    if (m_pressed == pressed)
        return;
    m_pressed = pressed;
    // Both images are already held and paint picks between them, so the decorator need not run
    // again.
    if (redraw)
        redraw();
}

void VolumeIndicatorButton::setImage(const QVariant& image)
{
    // A variant without a pixmap gives a null one, for which paint draws nothing.
    m_image = image.value<QPixmap>();
}

void VolumeIndicatorButton::setAlternateImage(const QVariant& image)
{
    m_alternateImage = image.value<QPixmap>();
}

void VolumeIndicatorButton::updateUI()
{
    // Cleared first, so no enabled state survives from the previous look.
    m_enabled = false;
    KivoVolumeIndicatorDecorator::decorate(*this);
    if (!m_isCurrentUser && isMuted())
        m_enabled = false;
    const std::shared_ptr<Call> active = Call::activeCall();
    if (m_isCurrentUser && isMuted() && !(active && active->isAudioEnabled()))
        m_enabled = false;
    if (redraw)
        redraw();
}

void VolumeIndicatorButton::paint(QPainter& painter, const QPoint& origin) const
{
    if (m_hidden)
        return;
    const QPixmap& shown = m_pressed && m_enabled && !m_alternateImage.isNull() ? m_alternateImage : m_image;
    if (shown.isNull())
        return;
    const QRect target = m_frame.translated(origin);
    // The image is fitted to the frame without distortion: 20 × 20 in a 30 × 16 frame is drawn 16
    // × 16.
    const QSize size = shown.deviceIndependentSize().toSize().scaled(target.size(), Qt::KeepAspectRatio);
    painter.drawPixmap(QRect(target.center() - QPoint(size.width() / 2, size.height() / 2), size), shown);
}

} // namespace kivo
