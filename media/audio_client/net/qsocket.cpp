/*
 * Counts the users of the socket layer under a spin lock, so that the set-up runs for the first
 * and the runtime release for the last.
 */
#include "media/audio_client/net/qsocket.h"

#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/ssl.h"

#include <csignal>
#include <cstdint>

namespace {

int32_t lock = 0;
uint32_t count = 0;

} // namespace

int qsocket_initialize()
{
    qsys_spin_lock(&lock);
    if (count == 0) {
        if (qsys_apr_initialize() != 0) {
            qsys_spin_unlock(&lock);
            return 1;
        }
        if (ssl_initialize() != 0) {
            // Gives back the runtime step, so a failed call holds nothing and the next one starts
            // over.
            qsys_apr_terminate();
            qsys_spin_unlock(&lock);
            return 1;
        }
    }
    ++count;
    signal(SIGPIPE, SIG_IGN);
    qsys_spin_unlock(&lock);
    return 0;
}

int qsocket_terminate()
{
    qsys_spin_lock(&lock);
    if (count > 0 && --count == 0)
        qsys_apr_terminate();
    qsys_spin_unlock(&lock);
    return 0;
}
