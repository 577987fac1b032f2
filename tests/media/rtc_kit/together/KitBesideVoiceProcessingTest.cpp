// The RTC kit and the voice processing in one program, as the client links them: both work, the
// program exports no name that the voice-processing library also exports (which would take that
// library's calls over), and the kit's libraries bring no libsoup-2.4 into the process (it
// cannot share a process with libsoup 3).

#include "media/audio_client/vqe/vqe_noise_suppressor.h"
#include "media/kit_adaptations/logging.h"
#include "media/rtc_kit/media_session.h"
#include "media/rtc_kit/peer_connection_interface.h"
#include "media/rtc_kit/srtp_session.h"
#include "media/rtc_kit/webrtc_sdp.h"
#include "tests/media/audio_client/vqe/VqeTestSupport.h"

#include <link.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kit_beside_voice_processing_test {

// The path of the loaded shared object whose file name holds `part`, else empty.
std::string loadedObject(const std::string& part)
{
    std::pair<std::string, std::string> wanted(part, "");
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* w = static_cast<std::pair<std::string, std::string>*>(data);
            if (info->dlpi_name && std::string(info->dlpi_name).find(w->first) != std::string::npos)
                w->second = info->dlpi_name;
            return 0;
        },
        &wanted);
    return wanted.second;
}

// The C++ library's own inline code (one definition whichever object brings it) and main.
bool standardName(const std::string& name)
{
    for (const char* prefix :
         {"_ZSt", "_ZNSt", "_ZNKSt", "_ZN9__gnu_cxx", "_ZNK9__gnu_cxx", "_ZTVSt", "_ZTISt", "_ZTSSt"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return name == "main";
}

// The names of the symbols a file defines in its dynamic symbol table, or with `all` in its whole
// symbol table (hidden names there too), the C++ library's left out.
std::set<std::string> definedNames(const std::string& path, bool all = false)
{
    std::set<std::string> names;
    FILE* pipe =
        popen(("nm " + std::string(all ? "" : "-D ") + "--defined-only '" + path + "' 2>/dev/null").c_str(), "r");
    if (!pipe)
        return names;
    char line[4096];
    while (fgets(line, sizeof line, pipe)) {
        char type = 0;
        char name[4000] = {};
        if (sscanf(line, "%*s %c %3999s", &type, name) == 2 && type != 'U' && !standardName(name))
            names.insert(name);
    }
    pclose(pipe);
    return names;
}

std::vector<std::string> common(const std::set<std::string>& ours, const std::set<std::string>& theirs)
{
    std::vector<std::string> shared;
    for (const std::string& name : ours)
        if (theirs.count(name))
            shared.push_back(name);
    return shared;
}

TEST(KitBesideVoiceProcessing, BothRunAndShareNoExportedName)
{
    // The kit: a factory's threads and a connection on libnice, an offer written and read back, a packet through SRTP, a message to the callback.
    auto kit = webrtc::CreatePeerConnectionFactory(0);
    ASSERT_TRUE(kit);
    webrtc::PeerConnectionObserver observer;
    auto connection =
        kit->CreatePeerConnection(webrtc::PeerConnectionInterface::RTCConfiguration(), nullptr, &observer);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->ice_connection_state(), webrtc::PeerConnectionInterface::kIceConnectionNew);
    connection->Close();
    cricket::MediaSessionDescriptionFactory factory;
    std::string error;
    auto offer = factory.CreateOffer({}, {{"stream", "camera"}}, &error);
    ASSERT_TRUE(offer) << error;
    cricket::SessionDescription parsed;
    webrtc::SdpParseError parseError;
    ASSERT_TRUE(webrtc::SdpDeserialize(webrtc::SdpSerialize(*offer), &parsed, &parseError)) << parseError.description;
    ASSERT_TRUE(parsed.video);
    EXPECT_EQ(parsed.video->streams.size(), 1u);

    std::vector<uint8_t> key(30, 7);
    cricket::SrtpSession send, recv;
    ASSERT_TRUE(send.SetSend(key.data(), 30));
    ASSERT_TRUE(recv.SetRecv(key.data(), 30));
    std::vector<uint8_t> packet(12 + 20 + cricket::kSrtpMaxTrailer, 0x5a);
    packet[0] = 0x80;
    packet[1] = 100;
    int length = 0;
    ASSERT_TRUE(send.ProtectRtp(packet.data(), 32, static_cast<int>(packet.size()), &length));
    ASSERT_TRUE(recv.UnprotectRtp(packet.data(), length, &length));
    EXPECT_EQ(length, 32);

    static std::string logged;
    rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
    rtc::LogMessage::SetLogCallback([](const char* text, int, const char*, int, void*) { logged = text; }, nullptr);
    RTC_LOG(LS_WARNING) << "kit " << 1;
    rtc::LogMessage::SetLogCallback(nullptr, nullptr);
    EXPECT_EQ(logged, "kit 1");

    // The voice processing: the library's noise suppressor takes steady noise down.
    vqe_test::FakeOwner owner;
    auto ns = vqe_test::makeModule<vqe_noise_suppressor>(owner, vqe_noise_suppressor_create);
    std::vector<int16_t> noise(16000 * 2);
    uint32_t seed = 99;
    for (auto& s : noise) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int>((seed >> 8) % 601u) - 300);
    }
    std::vector<int16_t> out = noise;
    for (size_t f = 0; f < out.size(); f += 160) {
        ASSERT_EQ(ns->analyze_raw(ns.get(), out.data() + f), 0);
        ASSERT_EQ(ns->process_raw(ns.get(), out.data() + f), 0);
    }
    double in = 0, left = 0;
    for (size_t i = 16000; i < noise.size(); ++i) {
        in += double(noise[i]) * noise[i];
        left += double(out[i]) * out[i];
    }
    EXPECT_LT(left, in / 4);

    // No name exported twice: the library's rtc:: and webrtc:: classes stay its own.
    const std::string library = loadedObject("libwebrtc_audio_processing");
    ASSERT_FALSE(library.empty()) << "the 0.3 library is not loaded";
    const std::set<std::string> theirs = definedNames(library);
    ASSERT_GT(theirs.size(), 100u) << "nm -D read nothing from " << library;
    // The program's own path: nm, a process of its own, would read itself through /proc/self.
    std::error_code failed;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", failed).string();
    ASSERT_FALSE(failed) << failed.message();
    std::vector<std::string> shared = common(definedNames(program), theirs);
    EXPECT_TRUE(shared.empty()) << shared.size() << " exported by both, the first: " << shared.front();
    // Nor would one be were the program linked to export all it defines: the kit's names differ.
    const std::set<std::string> defined = definedNames(program, true);
    ASSERT_TRUE(std::any_of(defined.begin(), defined.end(),
                            [](const std::string& name) { return name.find("8kivo_kit") != std::string::npos; }))
        << "the kit's names were not read from " << program;
    shared = common(defined, theirs);
    EXPECT_TRUE(shared.empty()) << shared.size() << " defined by both, the first: " << shared.front();
}

TEST(KitBesideVoiceProcessing, NoLibsoup24IsLoaded)
{
    ASSERT_FALSE(loadedObject("libnice").empty()) << "the kit's ICE library is not loaded";
    std::ifstream maps("/proc/self/maps");
    ASSERT_TRUE(maps.good());
    for (std::string line; std::getline(maps, line);)
        EXPECT_EQ(line.find("libsoup-2.4"), std::string::npos) << line;
}

} // namespace kit_beside_voice_processing_test
