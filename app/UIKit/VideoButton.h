#pragma once

// A button over video: its whole area is first filled with the palette's semi-transparent black,
// then the button is drawn on it. Main thread only.

#include "app/UIKit/Button.h"

namespace kivo {

class VideoButton : public Button {
    Q_OBJECT

public:
    explicit VideoButton(QWidget* parent = nullptr);

protected:
    void drawButton(QPainter& painter) override;
};

} // namespace kivo
