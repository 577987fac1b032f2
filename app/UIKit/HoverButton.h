#pragma once

// An image button that shows a second image while the pointer is over it and its alternate image
// while pressed. It follows the pointer with a tracking area: made when the button is shown or
// resized (and whenever updateTrackingAreas() is called), and each time it is made the hover state
// is read from where the pointer is, so the right image shows without any pointer movement.
// `mouseInside` follows the pointer even without a hover image; after every change updateUI()
// runs, which subclasses override (calling this one first) to redraw for the new state.
//
// setImage() changes the resting image: the hover image shows again at the next pointer movement
// while the pointer is inside. Main thread only.

#include "app/UIKit/Button.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

namespace kivo {

class HoverButton : public Button {
    Q_OBJECT

public:
    explicit HoverButton(QWidget* parent = nullptr);

    bool mouseInside() const { return m_mouseInside; }
    QPixmap hoverImage() const { return m_hoverImage; }
    void setHoverImage(const QPixmap& image) { m_hoverImage = image; }
    QPixmap normalImage() const { return m_normalImage; }
    void setNormalImage(const QPixmap& image) { m_normalImage = image; }
    // Whether the button follows the pointer now.
    bool hasTrackingArea() const { return m_hasTrackingArea; }

    // Sets the resting image and shows it.
    void setImage(const QPixmap& image) override;

    // Loads the resting, hover and pressed images by resource name (applicationImage); a name
    // that finds no image leaves that image unset. Then updateUI().
    void configureHoverButtonImagesWithNormalImageName(const QString& normalImageName, const QString& hoverImageName,
                                                       const QString& alternativeImageName);
    // Gives `button` the title in `font` and `foregroundColor`, centred and truncated at the tail,
    // the same while pressed.
    static void configureHoverButton(Button* button, const QString& title, const QColor& foregroundColor,
                                     const QFont& font);

    // Shows the hover image while the pointer is inside, the resting image otherwise; nothing
    // without a hover image, and nothing when the wanted image is already the one shown.
    virtual void updateUI();
    // The pointer counts as outside.
    void resetButtonState();
    // Starts following the pointer and reads where it is now.
    void createTrackingArea();
    // Stops following the pointer and starts again (createTrackingArea).
    virtual void updateTrackingAreas();

    virtual void mouseEntered();
    virtual void mouseMoved();
    virtual void mouseExited();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_mouseInside = false;
    QPixmap m_hoverImage;
    QPixmap m_normalImage;
    bool m_hasTrackingArea = false;
};

} // namespace kivo
