#pragma once

// The meeting-ID button of the meeting controls: a hover button that swaps no images but, when
// asked to, outlines itself with a rounded border while the pointer is over it (black unless a
// border colour is given). Main thread only.

#include "app/UIKit/HoverButton.h"

#include <QColor>

namespace kivo {

class MeetingPinButton : public HoverButton {
    Q_OBJECT

public:
    explicit MeetingPinButton(QWidget* parent = nullptr);

    bool shouldShowBorder() const { return m_shouldShowBorder; }
    void setShouldShowBorder(bool show);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);

    // Only repaints.
    void updateUI() override;

protected:
    void drawButton(QPainter& painter) override;

private:
    bool m_shouldShowBorder = false;
    QColor m_borderColor;
};

} // namespace kivo
