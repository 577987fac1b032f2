/*
 * Builds a label's window in one pass: it asks once whether there is a compositor, lets the view
 * measure the label, fits the window to that and, if needed, cuts it to shape. Later changes of
 * text or image go straight to the view and alter neither the size nor the mask.
 */
#include "app/ScreenSharing/LabelWindow.h"

#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/WindowCaptureVisibility.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>

namespace kivo {

LabelWindow::LabelWindow(const QString& message, const QImage& image, const QPointF& center, const LabelStyle& style,
                         SharingDisplay::Level level)
    : KivoWindow(nullptr,
                 Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint
                     | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput | Qt::Tool)
{
    captureVisibility()->setFollowsSetting(false);
    // The viewers see the controllers' names beside their pointers; the rest stays out of capture.
    captureVisibility()->setSharingType(level == SharingDisplay::Pointers ? 1 : 0);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const bool translucent = SharingDisplay::shared().isComposited();
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    // Without a compositor nothing shows through: the box takes its colour without the alpha.
    LabelStyle drawn = style;
    if (!translucent)
        drawn.background.setAlphaF(1.0f);
    m_labelView = new LabelView(message, image, center, drawn, this);
    const QRectF frame = m_labelView->frameFromLine(true);
    // Rounding outwards keeps a fractional frame whole; the view is then stretched to the window,
    // replacing the size it gave itself.
    setGeometry(frame.toAlignedRect());
    m_labelView->setGeometry(rect());
    if (!translucent) {
        QBitmap mask(size());
        mask.fill(Qt::color0);
        QPainter painter(&mask);
        // A bitmap has one bit per pixel, so edges cannot be smoothed: color1 pixels stay in the
        // window, color0 pixels are cut off.
        painter.setRenderHint(QPainter::Antialiasing, false);
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(QPointF(0, 0), frame.size()), style.cornerRadius, style.cornerRadius);
        painter.fillPath(rounded, Qt::color1);
        // Painting must be finished before the bitmap is handed on as the mask.
        painter.end();
        setMask(mask);
    }
    SharingDisplay::shared().addWindow(this, level);
}

LabelStyle LabelWindow::pointerLabelStyle()
{
    return LabelStyle{KivoColors::pointerLabelBackgroundColor(), KivoColors::pointerLabelTextColor(),
                      KivoFonts::helveticaNeueBold(12), 4, 4};
}

} // namespace kivo
