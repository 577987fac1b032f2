#pragma once

// A socket that only answers what the frame streamer and its quality control ask: the output
// queue (set by the test), the rate limit last set or removed, and the bytes written through it.

#include "media/audio_client/net/async_socket.h"

#include <cstddef>
#include <cstdint>

struct SocketDouble {
    async_socket socket{}; // first, so the operations find the double from the socket
    size_t pending = 0;
    uint64_t written = 0;
    bool limited = false;
    size_t readRate = 0, readBurst = 0, writeRate = 0, writeBurst = 0;
    int ticks = 0;
    int limitCalls = 0;

    SocketDouble()
    {
        socket.set_rate_limit = [](async_socket* s, size_t rr, size_t rb, size_t wr, size_t wb, int t) {
            SocketDouble& d = of(s);
            d.limited = true;
            d.readRate = rr;
            d.readBurst = rb;
            d.writeRate = wr;
            d.writeBurst = wb;
            d.ticks = t;
            ++d.limitCalls;
            return 0;
        };
        socket.remove_rate_limit = [](async_socket* s) {
            of(s).limited = false;
            ++of(s).limitCalls;
            return 0;
        };
        socket.get_pending_output = [](async_socket* s) { return of(s).pending; };
        socket.get_rate_totals = [](async_socket* s, uint64_t* read, uint64_t* written) {
            *read = 0;
            *written = of(s).written;
            return 0;
        };
        socket.reset_rate_totals = [](async_socket* s) {
            of(s).written = 0;
            return 0;
        };
    }
    SocketDouble(const SocketDouble&) = delete;
    SocketDouble& operator=(const SocketDouble&) = delete;

    static SocketDouble& of(async_socket* s) { return *reinterpret_cast<SocketDouble*>(s); }
};
