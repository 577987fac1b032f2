/*
 * Maps a transport mode to its server port by a fixed offset: with base port 11000, mode 3 gives
 * 11200 and mode 9 gives 11000.
 */
#include "media/audio_client/net/audio_client_port.h"

#include <cstdio>

int audio_client_port_from_base_port(int transport_mode, int base_port)
{
    switch (transport_mode) {
    case 1: return base_port;
    case 2: return base_port + 100;
    case 3: return base_port + 200;
    case 4: return base_port + 300;
    default:
        fprintf(stderr, "unknown audio client transport mode=%d in audio_client_port_from_base_port\n", transport_mode);
        return base_port;
    }
}
