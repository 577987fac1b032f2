/*
 * Turns a view's state and the current session into two image names and an enabled flag, then
 * applies them to the view. choiceFor only picks names and loads nothing; decorate resolves them
 * through the one lookup that setImageNamed stores for the whole process, and imageCache goes
 * through the same lookup. Until a lookup is installed every name resolves to an invalid QVariant,
 * so decorate then changes the enabled flag and nothing else.
 */
#include "common/Services/KivoVolumeIndicatorDecorator.h"

#include "common/Models/Account/Session.h"

namespace kivo {
namespace {

KivoVolumeIndicatorDecorator::ImageNamed& indicatorImageLookup()
{
    // Allocated once and never deleted, so the lookup stays usable while other statics are
    // destroyed at exit.
    static auto* lookup = new KivoVolumeIndicatorDecorator::ImageNamed;
    return *lookup;
}

QVariant indicatorImageNamed(const QString& name)
{
    const KivoVolumeIndicatorDecorator::ImageNamed& lookup = indicatorImageLookup();
    return lookup && !name.isEmpty() ? lookup(name) : QVariant();
}

} // namespace

void KivoVolumeIndicatorDecorator::setImageNamed(ImageNamed lookup)
{
    indicatorImageLookup() = std::move(lookup);
}

QVariantList KivoVolumeIndicatorDecorator::imageCache()
{
    static const char* const names[] = {
        "volume-muted-button",
        "volume-muted",
        "volume-0",
        "volume-1",
        "volume-2",
        "volume-3",
        "dial-in-muted",
        "dial-in-0",
        "dial-in-1",
        "dial-in-2",
        "dial-in-3",
        "volume-no-signal-button",
        "volume-no-signal-muted",
        "volume-mute-down",
        "volume-mute-hover",
        "dial-in-mute-down",
        "dial-in-mute-hover",
        "volume-no-signal-muted",
        "volume-no-signal",
        "volume-no-signal-down",
        "volume-no-signal-hover",
        "volume-no-signal-muted-down",
        "volume-no-signal-muted-hover",
        "volume-unmute-down",
        "volume-unmute-hover",
    };
    // A name the lookup can't find still adds an entry, an invalid QVariant, so positions match
    // the names above.
    QVariantList images;
    for (const char* name : names)
        images.append(indicatorImageNamed(QLatin1String(name)));
    return images;
}

KivoVolumeIndicatorChoice KivoVolumeIndicatorDecorator::choiceFor(const KivoVolumeIndicatorDecorable& view)
{
    const bool hovered = view.hover();
    const bool me = view.isCurrentUser();
    const bool muted = view.volumeLevel() == -1;
    const bool weak = view.signalLevel() < 2;
    const bool telephone = view.isPOTS();
    const bool signedIn = Session::currentSession() != nullptr;
    const bool guest = Session::currentSessionIsAnonymous();
    // Reads "-1" for a muted view; only the unmuted branches append it to a name.
    const QString level = QString::number(view.volumeLevel());

    KivoVolumeIndicatorChoice choice;
    // A guest, or a user with no session, who points at someone else's view falls through to the
    // plain images below.
    if (hovered && (me || (signedIn && !guest))) {
        // What a click would do; nothing shows pressed.
        if (telephone) {
            choice.image = muted ? "dial-in-muted" : "dial-in-mute-hover";
            choice.enabled = !muted;
        } else if (muted) {
            // Another participant's muted view keeps its plain image on a good signal and is
            // disabled, since only the user's own view can be unmuted here.
            choice.image = weak ? "volume-no-signal-muted-hover" : me ? "volume-unmute-hover" : "volume-muted";
            choice.enabled = me;
        } else {
            choice.image = weak ? "volume-no-signal-hover" : "volume-mute-hover";
        }
        return choice;
    }

    // Starting values that the branches below may replace. For a signed-in user viewing another
    // participant at level -1 with signal 3 and no telephone, they survive: the result is
    // "volume-muted", pressed "volume-mute-down", disabled.
    if (me) {
        choice.alternateImage = weak ? "volume-no-signal-down" : "volume-mute-down";
    } else if (!guest) {
        choice.alternateImage = telephone ? "dial-in-mute-down" : weak ? "volume-no-signal-down" : "volume-mute-down";
        choice.enabled = !muted;
    }

    if (telephone) {
        choice.alternateImage = "dial-in-mute-down";
        if (muted) {
            choice.image = "dial-in-muted";
        } else {
            // Level 2 gives "dial-in-2"; signal strength plays no part for a telephone.
            choice.image = "dial-in-" + level;
            choice.enabled = true;
        }
    } else if (muted) {
        if (weak) {
            choice.image = "volume-no-signal-muted";
            choice.alternateImage = "volume-no-signal-muted-down";
        } else {
            choice.image = "volume-muted";
            if (me)
                choice.alternateImage = "volume-unmute-down";
        }
        if (me)
            choice.enabled = true;
    } else {
        // A weak signal hides the level: level 3 shows "volume-3" at signal 2, but
        // "volume-no-signal" at signal 1.
        if (weak) {
            choice.image = "volume-no-signal";
            choice.alternateImage = "volume-no-signal-down";
        } else {
            choice.image = "volume-" + level;
        }
        choice.enabled = true;
    }
    return choice;
}

void KivoVolumeIndicatorDecorator::decorate(KivoVolumeIndicatorDecorable& view)
{
    const KivoVolumeIndicatorChoice choice = choiceFor(view);
    view.setEnabled(choice.enabled);
    const QVariant image = indicatorImageNamed(choice.image);
    if (image.isValid())
        view.setImage(image);
    // The pressed name is empty while hovering, and an empty name resolves to an invalid image, so
    // the view keeps its earlier pressed image.
    const QVariant alternate = indicatorImageNamed(choice.alternateImage);
    if (alternate.isValid())
        view.setAlternateImage(alternate);
}

} // namespace kivo
