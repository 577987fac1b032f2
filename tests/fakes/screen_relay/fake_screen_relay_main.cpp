// kivo-fake-screen-relay: the fake screen relay as a program of its own, for the demo service.
// It listens on 127.0.0.1 (WebSocket and secure WebSocket, each on a port the system picks),
// grants every capability and relays between the clients as the relay does. Its first line on
// standard output is {"port": <port>, "securePort": <port>, "caFile": "<the test authority's PEM
// file>"}; it ends when its standard input closes. Connections that open and close are written
// to standard error.
//
//   kivo-fake-screen-relay

#include "tests/fakes/FakeProgramSupport.h"
#include "tests/fakes/screen_relay/FakeScreenRelay.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

int main(int argc, char*[])
{
    if (argc > 1) {
        std::fprintf(stderr, "usage: kivo-fake-screen-relay\n");
        return 64;
    }
    fakes::FakeScreenRelay relay;
    if (!relay.start()) {
        std::fprintf(stderr, "kivo-fake-screen-relay: cannot listen on 127.0.0.1\n");
        return 1;
    }
    relay.setGrantedCapabilities("15");
    std::printf("{\"port\": %u, \"securePort\": %u, \"caFile\": \"%s\"}\n", unsigned(relay.port()),
                unsigned(relay.securePort()), relay.caFile().c_str());
    std::fflush(stdout);

    std::atomic<bool> quit{false};
    fakes::setWhenInputCloses(quit);

    std::set<int> known;
    size_t upgrades = 0;
    while (!quit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<fakes::RelayUpgrade> seen = relay.upgrades();
        for (; upgrades < seen.size(); ++upgrades)
            std::fprintf(stderr, "fake screen relay: connection %d asks for %s (call %s)\n", seen[upgrades].connection,
                         seen[upgrades].path.c_str(), seen[upgrades].header("X-Strova-Call-Id").value_or("-").c_str());
        const std::vector<int> open = relay.openConnections();
        const std::set<int> now(open.begin(), open.end());
        for (int id : known)
            if (!now.count(id))
                std::fprintf(stderr, "fake screen relay: connection %d closed\n", id);
        known = now;
    }
    relay.stop();
    return 0;
}
