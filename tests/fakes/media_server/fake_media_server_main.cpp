// kivo-fake-media-server: the fake media server for video, its control and media planes joined,
// as a program of its own for the demo service. It listens on 127.0.0.1: the video control
// channel (WebSocket and secure WebSocket) and the media plane with its STUN socket. Clients that
// join see each other's cameras; the scripted participants named by --participants (profile ids)
// are sources in every Index, sending the fake camera's pattern to whoever asks for their streams;
// a client whose session cookie carries a token named
// by --token-profile is that profile to the others. Its first line on standard output is
// {"controlUrl": "<ws URL>", "secureControlUrl": "<wss URL>", "stunServerUrl": "<stun URI>",
// "caFile": "<the test authority's PEM file>"}; it ends when its standard input closes (or on
// SIGTERM). What it sees is written to standard error.
//
//   kivo-fake-media-server [--participants ID,ID,...] [--token-profile TOKEN=ID ...]

#include "tests/fakes/FakeProgramSupport.h"
#include "tests/fakes/media_server/FakeVideoServer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<uint32_t> participants;
    std::vector<std::pair<std::string, uint32_t>> tokenProfiles;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--participants") == 0 && i + 1 < argc) {
            participants = fakes::parseProfileIds(argv[++i]);
            if (participants.empty()) {
                std::fprintf(stderr, "kivo-fake-media-server: --participants wants profile ids, as 11,12\n");
                return 64;
            }
        } else if (std::strcmp(argv[i], "--token-profile") == 0 && i + 1 < argc) {
            const std::string pair = argv[++i];
            const size_t equals = pair.rfind('=');
            const std::vector<uint32_t> id = equals == std::string::npos
                ? std::vector<uint32_t>{}
                : fakes::parseProfileIds(pair.c_str() + equals + 1);
            if (equals == 0 || id.size() != 1) {
                std::fprintf(stderr, "kivo-fake-media-server: --token-profile wants TOKEN=ID, as demo-ada=101\n");
                return 64;
            }
            tokenProfiles.emplace_back(pair.substr(0, equals), id.front());
        } else {
            std::fprintf(stderr,
                         "usage: kivo-fake-media-server [--participants ID,ID,...] [--token-profile TOKEN=ID ...]\n");
            return 64;
        }
    }

    fakes::FakeVideoServer server;
    if (!server.start()) {
        std::fprintf(stderr, "kivo-fake-media-server: cannot listen on 127.0.0.1\n");
        return 1;
    }
    for (uint32_t profile : participants)
        server.addParticipant(profile);
    for (const auto& [token, profile] : tokenProfiles)
        server.setProfileForToken(token, profile);
    std::printf(
        "{\"controlUrl\": \"%s\", \"secureControlUrl\": \"%s\", \"stunServerUrl\": \"%s\", \"caFile\": \"%s\"}\n",
        server.controlUrl().c_str(), server.secureControlUrl().c_str(), server.stunUrl().c_str(),
        server.caFile().c_str());
    std::fflush(stdout);

    std::atomic<bool> quit{false};
    fakes::setWhenInputCloses(quit);

    std::set<int> joined;
    size_t seen = 0;
    while (!quit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int session : server.control().sessions())
            if (joined.insert(session).second)
                std::fprintf(stderr, "fake media server: control session %d opened\n", session);
        const std::vector<fakes::ControlMessage> received = server.control().received();
        for (; seen < received.size(); ++seen) {
            const fakes::ControlMessage& message = received[seen];
            if (message.parsed)
                std::fprintf(stderr, "fake media server: session %d sent %s\n", message.session,
                             SignalFrame_Type_Name(message.frame.type()).c_str());
        }
    }
    server.stop();
    return 0;
}
