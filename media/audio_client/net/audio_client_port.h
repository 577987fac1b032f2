#pragma once

// The server port of an audio transport mode (1 ws, 2 udp, 3 dtls, 4 wss).

// base + 0 (ws), + 100 (udp), + 200 (dtls), + 300 (wss). An unknown mode is reported on the
// standard error stream and answers the base port.
int audio_client_port_from_base_port(int transport_mode, int base_port);
