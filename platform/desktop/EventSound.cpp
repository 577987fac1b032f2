#include "platform/desktop/EventSound.h"

#include <canberra.h>

#include <algorithm>
#include <cmath>

namespace kivo {

EventSound::EventSound()
{
    if (ca_context_create(&m_context) != CA_SUCCESS)
        m_context = nullptr;
}

EventSound::~EventSound()
{
    if (m_context)
        ca_context_destroy(m_context);
}

int EventSound::play(const QString& path, double volume)
{
    if (!m_context)
        return CA_ERROR_NOTAVAILABLE;
    // The volume in decibels relative to the sound as recorded.
    const double decibels = volume > 0 ? 20.0 * std::log10(std::min(volume, 1.0)) : -100.0;
    const QByteArray file = path.toLocal8Bit();
    const QByteArray gain = QByteArray::number(decibels, 'f', 2);
    return ca_context_play(m_context, 0, CA_PROP_MEDIA_FILENAME, file.constData(), CA_PROP_CANBERRA_VOLUME,
                           gain.constData(), CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr);
}

QString EventSound::errorString(int code)
{
    return QString::fromUtf8(ca_strerror(code));
}

} // namespace kivo
