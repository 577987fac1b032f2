#pragma once

// The tour's Next and Done buttons: an image button that shows its hover-state image while the
// pointer is over it and its normal-state image otherwise. A button that becomes visible under
// the pointer shows its hover image at once, without the pointer moving. Main thread only.

#include "app/UIKit/HoverButton.h"

namespace kivo {

class TourButton : public HoverButton {
    Q_OBJECT

public:
    explicit TourButton(QWidget* parent = nullptr);

    QPixmap normalStateImage() const { return normalImage(); }
    void setNormalStateImage(const QPixmap& image) { setNormalImage(image); }
    QPixmap hoverStateImage() const { return hoverImage(); }
    void setHoverStateImage(const QPixmap& image) { setHoverImage(image); }
};

} // namespace kivo
