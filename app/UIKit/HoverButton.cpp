/*
 * Swaps a button's image as the pointer enters and leaves. The enter, move and leave handlers set
 * one inside flag, and updateUI() turns it into the normal or the hover image. Pointer events
 * count only once a tracking area exists, which showEvent() sets up and a resize while visible
 * renews.
 */
#include "app/UIKit/HoverButton.h"

#include "app/UIKit/ApplicationImages.h"

#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>

namespace kivo {

HoverButton::HoverButton(QWidget* parent) : Button(parent) { }

// Records the image as the normal one even while the pointer is inside; with a hover image set,
// the next updateUI() brings that back.
void HoverButton::setImage(const QPixmap& image)
{
    m_normalImage = image;
    Button::setImage(image);
}

void HoverButton::configureHoverButtonImagesWithNormalImageName(const QString& normalImageName,
                                                                const QString& hoverImageName,
                                                                const QString& alternativeImageName)
{
    m_normalImage = applicationImage(normalImageName);
    m_hoverImage = applicationImage(hoverImageName);
    setAlternateImage(applicationImage(alternativeImageName));
    updateUI();
}

void HoverButton::configureHoverButton(Button* button, const QString& title, const QColor& foregroundColor,
                                       const QFont& font)
{
    // Acts on the button passed in, not on this one; null is ignored.
    if (!button)
        return;
    const ButtonTitle look{title, font, foregroundColor, Qt::AlignHCenter, Qt::ElideRight};
    button->setAttributedTitle(look);
    button->setAttributedAlternateTitle(look);
}

void HoverButton::updateUI()
{
    if (m_hoverImage.isNull())
        return;
    const QPixmap& wanted = m_mouseInside ? m_hoverImage : m_normalImage;
    // Equal cache keys mean the same pixmap, so repeated mouse moves don't set it again. The base
    // setter is called because this class's own would store the hover image as the normal one.
    if (wanted.cacheKey() != image().cacheKey())
        Button::setImage(wanted);
}

void HoverButton::resetButtonState()
{
    m_mouseInside = false;
    updateUI();
}

void HoverButton::createTrackingArea()
{
    setMouseTracking(true);
    m_hasTrackingArea = true;
    // The cursor is looked up because the button can appear or change size under a pointer that is
    // not moving.
    if (rect().contains(mapFromGlobal(QCursor::pos())))
        mouseEntered();
    else
        mouseExited();
}

void HoverButton::updateTrackingAreas()
{
    if (m_hasTrackingArea) {
        setMouseTracking(false);
        m_hasTrackingArea = false;
    }
    createTrackingArea();
}

void HoverButton::mouseEntered()
{
    m_mouseInside = true;
    updateUI();
}

void HoverButton::mouseMoved()
{
    m_mouseInside = true;
    updateUI();
}

void HoverButton::mouseExited()
{
    m_mouseInside = false;
    updateUI();
}

void HoverButton::enterEvent(QEnterEvent* event)
{
    Button::enterEvent(event);
    if (m_hasTrackingArea)
        mouseEntered();
}

void HoverButton::leaveEvent(QEvent* event)
{
    Button::leaveEvent(event);
    if (m_hasTrackingArea)
        mouseExited();
}

void HoverButton::mouseMoveEvent(QMouseEvent* event)
{
    Button::mouseMoveEvent(event);
    // A drag that started on the button goes on reporting outside it; only movement over the
    // button counts.
    if (m_hasTrackingArea && rect().contains(event->position().toPoint()))
        mouseMoved();
}

void HoverButton::showEvent(QShowEvent* event)
{
    Button::showEvent(event);
    updateTrackingAreas();
}

void HoverButton::resizeEvent(QResizeEvent* event)
{
    Button::resizeEvent(event);
    // A hidden button needs no update here, since showEvent() does it when the button appears.
    if (isVisible())
        updateTrackingAreas();
}

} // namespace kivo
