#pragma once

// Counted process-wide set-up of the audio client's socket layer: the runtime services and the
// TLS library, and the broken-pipe signal ignored so that a write to a closed socket fails
// instead of ending the process.

// 0, or 1 when the first call fails (the count then stays as it was).
int qsocket_initialize();
// Gives one count back; the last one releases the runtime services. The TLS library's reference
// stays for the life of the process.
int qsocket_terminate();
