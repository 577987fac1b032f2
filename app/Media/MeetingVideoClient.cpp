/*
 * Provides the shared part of a meeting video client: access to the installed factory, storage of
 * the chosen device's id, and delivery of reports to the delegate. The static functions ask the
 * factory and, when there is none, fall back to null, an empty result or the user defaults, so
 * make() gives a client only after installFactory(). The deliver functions pack their values into
 * a closure that deliver() queues on the main queue, where client and delegate are looked up
 * afresh.
 */
#include "app/Media/MeetingVideoClient.h"

#include "platform/DispatchQueue.h"
#include "platform/UserDefaults.h"

#include <QObject>

namespace kivo {

namespace {

std::shared_ptr<MeetingVideoClient::Factory>& factorySlot()
{
    // Built on first use, so it is ready even for a caller that runs during static initialization.
    static std::shared_ptr<MeetingVideoClient::Factory> factory;
    return factory;
}

QString savedDeviceIdInDefaults()
{
    return UserDefaults::standardUserDefaults().objectForKey(QString::fromLatin1(kVideoClientSavedDeviceId)).toString();
}

void saveDeviceIdInDefaults(const std::optional<QString>& identifier)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // No identifier is written as a default QString, so the key is overwritten, not removed.
    defaults.setObject(identifier.value_or(QString()), QString::fromLatin1(kVideoClientSavedDeviceId));
    defaults.synchronize();
}

} // namespace

void MeetingVideoClient::setDelegate(MeetingVideoClientDelegate* delegate)
{
    QObject* object = dynamic_cast<QObject*>(delegate);
    // A delegate must also be a QObject, because delegate() checks m_delegateObject before handing
    // out the plain pointer. Where assertions are compiled out, any other delegate counts as none.
    Q_ASSERT(!delegate || object);
    m_delegate = object ? delegate : nullptr;
    m_delegateObject = object;
}

MeetingVideoClientDelegate* MeetingVideoClient::delegate() const
{
    return m_delegateObject ? m_delegate : nullptr;
}

void MeetingVideoClient::installFactory(std::shared_ptr<Factory> factory)
{
    factorySlot() = std::move(factory);
}

std::shared_ptr<MeetingVideoClient::Factory> MeetingVideoClient::installedFactory()
{
    return factorySlot();
}

std::shared_ptr<MeetingVideoClient> MeetingVideoClient::make()
{
    // The local copy keeps the factory alive through the call, even if installFactory() replaces
    // it meanwhile.
    const std::shared_ptr<Factory> factory = factorySlot();
    return factory ? factory->makeClient() : nullptr;
}

QList<VideoDevice> MeetingVideoClient::devices()
{
    const std::shared_ptr<Factory> factory = factorySlot();
    return factory ? factory->devices() : QList<VideoDevice>();
}

std::optional<VideoDevice> MeetingVideoClient::currentDevice()
{
    const std::shared_ptr<Factory> factory = factorySlot();
    return factory ? factory->currentDevice() : std::nullopt;
}

void MeetingVideoClient::setDevice(const VideoDevice& device)
{
    // The choice is saved first and without needing a factory: with none installed, a device with
    // id "cam1" puts "cam1" in the user defaults and nothing else happens.
    setSavedDeviceId(device.identifier);
    if (const std::shared_ptr<Factory> factory = factorySlot())
        factory->setDevice(device);
}

void MeetingVideoClient::setSavedDeviceId(const std::optional<QString>& identifier)
{
    if (const std::shared_ptr<Factory> factory = factorySlot())
        factory->setSavedDeviceId(identifier);
    else
        saveDeviceIdInDefaults(identifier);
}

QString MeetingVideoClient::savedDeviceId()
{
    const std::shared_ptr<Factory> factory = factorySlot();
    return factory ? factory->savedDeviceId() : savedDeviceIdInDefaults();
}

QString MeetingVideoClient::Factory::savedDeviceId() const
{
    // Uses the same key as the static functions without a factory, so an id saved before
    // installation is still found by a factory that relies on this version.
    return savedDeviceIdInDefaults();
}

void MeetingVideoClient::Factory::setSavedDeviceId(const std::optional<QString>& identifier)
{
    saveDeviceIdInDefaults(identifier);
}

void MeetingVideoClient::deliver(std::function<void(MeetingVideoClientDelegate*, MeetingVideoClient*)> report)
{
    // Weak, so that waiting reports do not prolong the client's life. The client must be owned by
    // a shared_ptr; a report made in its constructor or destructor finds no owner and is dropped.
    std::weak_ptr<MeetingVideoClient> weak = weak_from_this();
    DispatchQueue::main()->async([weak, report = std::move(report)] {
        const std::shared_ptr<MeetingVideoClient> client = weak.lock();
        if (!client)
            return;
        // The delegate is the one set at delivery: if deliverConnected(0) is queued under A and B
        // is set before it runs, B gets the 0. After setDelegate(nullptr) the report is dropped.
        if (MeetingVideoClientDelegate* delegate = client->delegate())
            report(delegate, client.get());
    });
}

void MeetingVideoClient::deliverFrame(const VideoFrameImage& image, qint64 displayId, qint64 profileId, int pauseType,
                                      quint32 videoId)
{
    // Captured by value, since the caller's references may be gone when the queue runs this. Each
    // frame is queued separately; none replaces an earlier one.
    deliver([image, displayId, profileId, pauseType, videoId](MeetingVideoClientDelegate* d, MeetingVideoClient* c) {
        d->didReceiveFrame(c, image, displayId, profileId, pauseType, videoId);
    });
}

void MeetingVideoClient::deliverTracks(const QList<qint64>& displayIds)
{
    deliver([displayIds](MeetingVideoClientDelegate* d, MeetingVideoClient* c) {
        d->didUpdateNumberOfTracks(c, displayIds);
    });
}

void MeetingVideoClient::deliverCameraSendIsAvailable(bool available)
{
    deliver(
        [available](MeetingVideoClientDelegate* d, MeetingVideoClient* c) { d->cameraSendIsAvailable(c, available); });
}

void MeetingVideoClient::deliverConnecting()
{
    deliver([](MeetingVideoClientDelegate* d, MeetingVideoClient* c) { d->videoClientIsConnecting(c); });
}

void MeetingVideoClient::deliverConnected(int controlStatus)
{
    deliver([controlStatus](MeetingVideoClientDelegate* d, MeetingVideoClient* c) {
        d->videoClientDidConnect(c, controlStatus);
    });
}

void MeetingVideoClient::deliverStopped()
{
    deliver([](MeetingVideoClientDelegate* d, MeetingVideoClient* c) { d->videoClientDidStop(c); });
}

void MeetingVideoClient::deliverFailed(int status, int controlStatus)
{
    deliver([status, controlStatus](MeetingVideoClientDelegate* d, MeetingVideoClient* c) {
        d->videoClientDidFail(c, status, controlStatus);
    });
}

} // namespace kivo
