/*
 * Chooses how a join panel is heard and keeps the ring tone going. The tone loops by being started
 * again from the player's finish callback, while the call-waiting and ring-back cues go to the
 * shared audio client. A tone in the program's resources is first copied to a real file, and the
 * ringer then holds the resulting RingTone until it is destroyed. play() picks tone or cue from
 * the active call's state at that moment, and stop() undoes either choice.
 */
#include "app/Calls/ConferenceCallRinger.h"

#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallAudioClient.h"
#include "platform/Log.h"
#include "platform/PrivateFiles.h"
#include "platform/desktop/EventSound.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <atomic>

namespace kivo {

namespace {

// The tone through libcanberra: played again each time it has played to its end, until stopped.
class SystemRingTone : public RingTone {
public:
    explicit SystemRingTone(QString file) : m_file(std::move(file)), m_state(std::make_shared<State>()) { }
    ~SystemRingTone() override { stop(); }

    void play() override
    {
        // A second play() while ringing would start a second loop under the same id.
        if (m_state->playing)
            return;
        m_state->playing = true;
        playOnce(m_state, m_file, m_id);
    }
    void stop() override
    {
        if (!m_state->playing)
            return;
        // Cleared before the cancel, so a finish callback arriving meanwhile finds it false and
        // does not start the tone again.
        m_state->playing = false;
        sound().cancel(m_id);
    }

private:
    struct State {
        bool playing = false;
    };

    static EventSound& sound()
    {
        static EventSound player;
        return player;
    }
    static void playOnce(const std::shared_ptr<State>& state, const QString& file, unsigned id)
    {
        // The player is static and can outlive the tone, so the callback holds the state weakly
        // and copies file and id instead of capturing the object. Only code 0, played to the end,
        // repeats; a cancel or an error ends the loop.
        const std::weak_ptr<State> weak = state;
        const int played = sound().play(file, 1.0, id, [weak, file, id](int code) {
            const std::shared_ptr<State> live = weak.lock();
            if (live && live->playing && code == 0)
                playOnce(live, file, id);
        });
        if (played != 0)
            KLOG_WARNING("the ring tone does not play: %s", qPrintable(EventSound::errorString(played)));
    }

    // Gives each tone its own id on the shared player, so cancelling one leaves the others
    // playing; the first is 0x52494e01.
    static unsigned nextId()
    {
        static std::atomic<unsigned> next{0x52494e00};
        return ++next;
    }

    const QString m_file;
    const unsigned m_id = nextId();
    std::shared_ptr<State> m_state;
};

// The resource copied once per process into the user's private cache folder.
QString fileOfResource(const QString& path)
{
    if (!path.startsWith(QLatin1Char(':')))
        return QFile::exists(path) ? path : QString();
    if (!QFile::exists(path))
        return {};
    const QString folder =
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("sounds"));
    if (!makePrivateDirectoryPath(folder))
        return {};
    const QString copy = QDir(folder).filePath(QFileInfo(path).fileName());
    // QFile::copy does not overwrite, so a copy left by an earlier run would make it fail.
    QFile::remove(copy);
    if (!QFile::copy(path, copy))
        return {};
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return copy;
}

} // namespace

ConferenceCallRinger::ConferenceCallRinger(ToneLoader loader, const QString& tonePath)
{
    if (!loader)
        loader = &ConferenceCallRinger::loadSystemRingTone;
    m_longCallRingSound = loader(tonePath);
    if (!m_longCallRingSound)
        KLOG_WARNING("the ring tone %s could not be loaded; incoming calls ring silently", qPrintable(tonePath));
}

ConferenceCallRinger::~ConferenceCallRinger()
{
    if (m_longCallRingSound)
        m_longCallRingSound->stop();
}

std::unique_ptr<RingTone> ConferenceCallRinger::loadSystemRingTone(const QString& path)
{
    // A resource is copied once per process.
    static QHash<QString, QString> copies;
    QString file;
    if (path.startsWith(QLatin1Char(':'))) {
        // A failed copy is remembered too, as an empty path, so later loads of that resource
        // return null without another try.
        if (!copies.contains(path))
            copies.insert(path, fileOfResource(path));
        file = copies.value(path);
    } else {
        file = fileOfResource(path);
    }
    if (file.isEmpty())
        return nullptr;
    return std::make_unique<SystemRingTone>(file);
}

void ConferenceCallRinger::play()
{
    const std::shared_ptr<Call> active = Call::activeCall();
    const int state = active ? active->state() : kCallStateInactive;
    if (state == kCallStateJoining || state == kCallStateJoined || state == kCallStateRejoining) {
        if (const std::shared_ptr<CallAudioClient> audio = CallAudioClient::sharedInstance())
            audio->playCue(kAudioCueCallWaiting, false, true);
        return;
    }
    if (m_longCallRingSound)
        m_longCallRingSound->play();
}

void ConferenceCallRinger::playRingback()
{
    if (const std::shared_ptr<CallAudioClient> audio = CallAudioClient::sharedInstance())
        audio->playCue(kAudioCueRingBack, true, true);
}

void ConferenceCallRinger::stop()
{
    // Stops everything without asking what was started, since the call state that guided play()
    // may have changed since.
    const std::shared_ptr<CallAudioClient> audio = CallAudioClient::sharedInstance();
    if (audio)
        audio->stopCue(kAudioCueCallWaiting);
    if (m_longCallRingSound)
        m_longCallRingSound->stop();
    if (audio)
        audio->stopCue(kAudioCueRingBack);
}

} // namespace kivo
