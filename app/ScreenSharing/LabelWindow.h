#pragma once

// A label in a window of its own: frameless, above the other windows (at its sharing level, see
// SharingDisplay), never taking the focus or a click, holding one LabelView sized to its label
// rectangle and centred on the label's centre (Qt logical coordinates). Translucent with a
// compositor; shaped to the rounded box without one. Hidden from screen capture whatever the
// process-wide setting, except at the pointers' level. Closing hides it; its owner deletes it.
// Pointer labels of the remote-control session are label windows at the pointers' level, which the
// viewers see: black with white 12 pt text, margin 4, radius 4 (pointerLabelStyle). Main thread
// only.

#include "app/ScreenSharing/LabelView.h"
#include "app/ScreenSharing/SharingDisplay.h"
#include "app/UIKit/KivoWindow.h"

namespace kivo {

class LabelWindow : public KivoWindow {
    Q_OBJECT

public:
    LabelWindow(const QString& message, const QImage& image, const QPointF& center, const LabelStyle& style,
                SharingDisplay::Level level = SharingDisplay::Pointers);

    static LabelStyle pointerLabelStyle();

    LabelView* labelView() const { return m_labelView; }
    QString label() const { return m_labelView->message(); }
    void setLabel(const QString& message) { m_labelView->setMessage(message); }
    QImage image() const { return m_labelView->image(); }
    void setImage(const QImage& image) { m_labelView->setImage(image); }

private:
    LabelView* m_labelView;
};

} // namespace kivo
