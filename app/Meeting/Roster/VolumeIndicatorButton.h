#pragma once

// The volume, signal and telephone indicator of one roster row: a painted area of the row (not a
// widget of its own) that shows the image KivoVolumeIndicatorDecorator chooses for its level
// (-1 muted, 0 to 3 speaking), signal (below 2: no usable signal), telephone line and the pointer
// over it, the pressed image while pressed, and that is clicked to mute. The row places it, hands
// it the pointer (hover, pressed) and paints it; the button asks the row to redraw through
// `redraw` whenever its look changes.
//
// Each setter redraws only when its value changes. updateUI lets the decorator choose, then
// disables the button on another participant's muted row (no one is unmuted from here) and on
// the user's own muted row while the active call has no computer audio. The decorator's images
// are held for as long as any button exists, so that they stay loaded.
//
// Main thread only. Logs nothing.

#include "common/Services/KivoVolumeIndicatorDecorator.h"

#include <QObject>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <functional>

class QPainter;

namespace kivo {

inline constexpr const char* kVolumeButtonIdentifier = "button_muteOrUnmuteMyMicrophone_meetingRoster";

class VolumeIndicatorButton : public QObject, public KivoVolumeIndicatorDecorable {
    Q_OBJECT

public:
    explicit VolumeIndicatorButton(QObject* parent = nullptr);

    // The application's images as the decorator's lookup, installed once per process unless a
    // lookup was installed before.
    static void installImageLookup();

    qint64 volumeLevel() const override { return m_volumeLevel; }
    void setVolumeLevel(qint64 level);
    qint64 signalLevel() const override { return m_signalLevel; }
    void setSignalLevel(qint64 level);
    bool isPOTS() const override { return m_isPOTS; }
    void setIsPOTS(bool pots);
    bool isCurrentUser() const override { return m_isCurrentUser; }
    void setIsCurrentUser(bool currentUser);
    bool hover() const override { return m_hover; }
    void setHover(bool hover);
    bool isPressed() const { return m_pressed; }
    void setPressed(bool pressed);
    bool isMuted() const { return m_volumeLevel == -1; }

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    void setImage(const QVariant& image) override;
    void setAlternateImage(const QVariant& image) override;
    const QPixmap& image() const { return m_image; }
    const QPixmap& alternateImage() const { return m_alternateImage; }

    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }
    // Where the button sits in its row.
    QRect frame() const { return m_frame; }
    void setFrame(const QRect& frame) { m_frame = frame; }
    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString& toolTip) { m_toolTip = toolTip; }

    void updateUI();
    // Paints the pressed image while pressed (when there is one), else the image, in the frame
    // moved by `origin`.
    void paint(QPainter& painter, const QPoint& origin) const;

    // Asked when the look changed.
    std::function<void()> redraw;

private:
    qint64 m_volumeLevel = 0;
    qint64 m_signalLevel = 2;
    bool m_isPOTS = false;
    bool m_isCurrentUser = false;
    bool m_hover = false;
    bool m_pressed = false;
    bool m_enabled = true;
    bool m_hidden = true;
    QPixmap m_image;
    QPixmap m_alternateImage;
    QRect m_frame;
    QString m_toolTip;
};

} // namespace kivo
