/*
 * Chooses the transport table for a connection mode and runs the transports' shared set-up,
 * counted under a spin lock so that only the first initialize and the last terminate do any work.
 */
#include "media/audio_client/net/trn_transport.h"

#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/trn_async_websocket.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_dtls.h"

namespace {

int32_t initLock = 0;
uint32_t initCount = 0;

} // namespace

const trn_transport* trn_transport_for_mode(uint32_t mode)
{
    int override = qsys_env_get_int("TRN_TRANSPORT", 0);
    if (override != 0)
        mode = static_cast<uint32_t>(override);
    switch (mode) {
    case TRN_MODE_WS:
    case TRN_MODE_WSS: return &trn_async_websocket;
    case TRN_MODE_DTLS: return &trn_dtls;
    default: return nullptr;
    }
}

int trn_initialize()
{
    qsys_spin_lock(&initLock);
    if (initCount == 0) {
        if (trn_async_websocket_initialize() != 0) {
            qsys_spin_unlock(&initLock);
            return 1;
        }
        if (trn_dtls_initialize() != 0) {
            // Undoes the first half, so that a failed call leaves nothing set up and the next one
            // can start afresh.
            trn_async_websocket_terminate();
            qsys_spin_unlock(&initLock);
            return 1;
        }
    }
    ++initCount;
    qsys_spin_unlock(&initLock);
    return 0;
}

int trn_terminate()
{
    qsys_spin_lock(&initLock);
    if (initCount > 0 && --initCount == 0) {
        // Taken down in the reverse order of set-up.
        trn_dtls_terminate();
        trn_async_websocket_terminate();
    }
    qsys_spin_unlock(&initLock);
    return 0;
}
