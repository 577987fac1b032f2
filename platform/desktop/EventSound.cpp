#include "platform/desktop/EventSound.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <canberra.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace kivo {

namespace {

// The finish calls waiting for their sound, by a token that libcanberra hands back. Its callback
// may run on any thread and may call nothing of libcanberra: it takes the call out and queues it
// on the main thread.
struct FinishCalls {
    std::mutex mutex;
    std::uint64_t next = 1;
    std::unordered_map<std::uint64_t, std::function<void(int)>> waiting;
};

FinishCalls& finishCalls()
{
    static FinishCalls* calls = new FinishCalls; // never destroyed: callbacks may come late
    return *calls;
}

void soundFinished(ca_context*, uint32_t, int code, void* userdata)
{
    const auto token = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(userdata));
    std::function<void(int)> finished;
    {
        FinishCalls& calls = finishCalls();
        std::lock_guard lock(calls.mutex);
        const auto found = calls.waiting.find(token);
        if (found == calls.waiting.end())
            return;
        finished = std::move(found->second);
        calls.waiting.erase(found);
    }
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            application, [finished = std::move(finished), code] { finished(code); }, Qt::QueuedConnection);
}

QByteArray decibelsOf(double volume)
{
    // The volume in decibels relative to the sound as recorded.
    const double decibels = volume > 0 ? 20.0 * std::log10(std::min(volume, 1.0)) : -100.0;
    return QByteArray::number(decibels, 'f', 2);
}

} // namespace

namespace {

// One context for the process, made on first use and never destroyed: destroying it unloads the
// sound library's output module while that module's thread may still be finishing a sound.
ca_context* sharedContext()
{
    static ca_context* const context = [] {
        ca_context* made = nullptr;
        return ca_context_create(&made) == CA_SUCCESS ? made : nullptr;
    }();
    return context;
}

} // namespace

EventSound::EventSound() : m_context(sharedContext()) { }

EventSound::~EventSound() = default;

int EventSound::play(const QString& path, double volume)
{
    if (!m_context)
        return CA_ERROR_NOTAVAILABLE;
    const QByteArray file = path.toLocal8Bit();
    const QByteArray gain = decibelsOf(volume);
    return ca_context_play(m_context, 0, CA_PROP_MEDIA_FILENAME, file.constData(), CA_PROP_CANBERRA_VOLUME,
                           gain.constData(), CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr);
}

int EventSound::play(const QString& path, double volume, unsigned id, std::function<void(int)> finished)
{
    if (!m_context)
        return CA_ERROR_NOTAVAILABLE;
    ca_proplist* properties = nullptr;
    if (const int made = ca_proplist_create(&properties); made != CA_SUCCESS)
        return made;
    const QByteArray file = path.toLocal8Bit();
    const QByteArray gain = decibelsOf(volume);
    ca_proplist_sets(properties, CA_PROP_MEDIA_FILENAME, file.constData());
    ca_proplist_sets(properties, CA_PROP_CANBERRA_VOLUME, gain.constData());
    ca_proplist_sets(properties, CA_PROP_CANBERRA_CACHE_CONTROL, "volatile");
    FinishCalls& calls = finishCalls();
    std::uint64_t token = 0;
    {
        std::lock_guard lock(calls.mutex);
        token = calls.next++;
        calls.waiting.emplace(token, std::move(finished));
    }
    const int played = ca_context_play_full(m_context, id, properties, soundFinished,
                                            reinterpret_cast<void*>(static_cast<std::uintptr_t>(token)));
    ca_proplist_destroy(properties);
    if (played != CA_SUCCESS) {
        std::lock_guard lock(calls.mutex);
        calls.waiting.erase(token);
    }
    return played;
}

int EventSound::cancel(unsigned id)
{
    return m_context ? ca_context_cancel(m_context, id) : CA_ERROR_NOTAVAILABLE;
}

QString EventSound::errorString(int code)
{
    return QString::fromUtf8(ca_strerror(code));
}

} // namespace kivo
