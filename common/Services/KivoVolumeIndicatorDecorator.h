#pragma once

// The images of a participant's volume and telephone indicator: which image a view shows for the
// participant's level, signal, telephone line and mute, whether a click on it would mute or
// unmute (hover and pressed images), and whether it can be clicked at all. The images are the
// application's, found by name through the lookup it installs (an image travels as a QVariant of
// the toolkit's image type, an invalid one when there is no image of that name); without a lookup
// no image is found.
//
// Main thread only. A missing image leaves the view's image (or pressed image) as it was.

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtGlobal>

#include <functional>

namespace kivo {

// A view that shows a participant's indicator. The last four are optional (empty by default).
class KivoVolumeIndicatorDecorable {
public:
    virtual ~KivoVolumeIndicatorDecorable() = default;

    // -1 muted, else 0 to 3.
    virtual qint64 volumeLevel() const = 0;
    // Below 2 there is no usable signal.
    virtual qint64 signalLevel() const = 0;
    // The participant is on the telephone.
    virtual bool isPOTS() const = 0;
    virtual void setImage(const QVariant& image) = 0;

    virtual void setEnabled(bool enabled) { (void)enabled; }
    // The participant is the signed-in user.
    virtual bool isCurrentUser() const { return false; }
    // The pointer is over the view.
    virtual bool hover() const { return false; }
    // The image shown while the view is pressed.
    virtual void setAlternateImage(const QVariant& image) { (void)image; }
};

// What a view shows: its image, its pressed image (none when empty) and whether it is enabled.
struct KivoVolumeIndicatorChoice {
    QString image;
    QString alternateImage;
    bool enabled = true;
};

class KivoVolumeIndicatorDecorator {
public:
    using ImageNamed = std::function<QVariant(const QString& name)>;

    static void setImageNamed(ImageNamed lookup);
    // Every indicator image, loaded; a view keeps the list so that they stay loaded.
    static QVariantList imageCache();
    // The choice for the view as it is now, by the current session (signed in, guest or none).
    static KivoVolumeIndicatorChoice choiceFor(const KivoVolumeIndicatorDecorable& view);
    // Applies that choice to the view.
    static void decorate(KivoVolumeIndicatorDecorable& view);
};

} // namespace kivo
