// RTC transport benchmark, on loopback against the fake media server:
//  1. 20 sessions on the file engine, one after another (each keeps sending while the next one
//     connects): the time from SetRemoteDescription to the completed ICE state, p50 and p95.
//  2. The send path per packet on a completed session: a 1,200-byte RTP packet protected with
//     SRTP and handed to the ICE transport, apart and together.
//  3. The kit's threads' CPU time while one session sends a 1.5 Mbps IVF file, once the queue
//     that built up while the estimate rose has drained: as a share of one core by the
//     scheduler's run time and by clock ticks, with the bit rate sent.
//
//   rtc_transport_bench [--seconds=N]   (N: the CPU window, 10 by default)

#include "media/rtc_kit/peer_connection.h"
#include "media/rtc_kit/peer_connection_factory.h"
#include "media/rtc_kit/srtp_session.h"
#include "media/rtc_kit/vp8_packetizer.h"
#include "tests/fakes/media_server/FakeMediaServer.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using webrtc::PeerConnectionInterface;

// What one connection's observers heard.
class Session : public webrtc::PeerConnectionObserver {
public:
    void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState state) override
    {
        std::lock_guard<std::mutex> guard(lock);
        if (state == PeerConnectionInterface::kIceConnectionCompleted && completedAt == Clock::time_point())
            completedAt = Clock::now();
        failed = failed || state == PeerConnectionInterface::kIceConnectionFailed;
        changed.notify_all();
    }
    void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState state) override
    {
        std::lock_guard<std::mutex> guard(lock);
        gathered = gathered || state == PeerConnectionInterface::kIceGatheringComplete;
        changed.notify_all();
    }

    template <typename Condition>
    bool waitFor(Condition condition, std::chrono::seconds bound = 15s)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, bound, condition);
    }

    std::mutex lock;
    std::condition_variable changed;
    std::unique_ptr<webrtc::SessionDescriptionInterface> offer;
    std::string failure;
    bool gathered = false;
    bool failed = false;
    int setDone = 0;
    Clock::time_point completedAt{};
    std::shared_ptr<PeerConnectionInterface> pc;
};

class CreateObserver : public webrtc::CreateSessionDescriptionObserver {
public:
    explicit CreateObserver(Session* session) : m_session(session) { }
    void OnSuccess(webrtc::SessionDescriptionInterface* desc) override
    {
        std::lock_guard<std::mutex> guard(m_session->lock);
        m_session->offer.reset(desc);
        m_session->changed.notify_all();
    }
    void OnFailure(const std::string& error) override
    {
        std::lock_guard<std::mutex> guard(m_session->lock);
        m_session->failure = error;
        m_session->changed.notify_all();
    }

private:
    Session* m_session;
};

class SetObserver : public webrtc::SetSessionDescriptionObserver {
public:
    explicit SetObserver(Session* session) : m_session(session) { }
    void OnSuccess() override
    {
        std::lock_guard<std::mutex> guard(m_session->lock);
        ++m_session->setDone;
        m_session->changed.notify_all();
    }
    void OnFailure(const std::string& error) override
    {
        std::lock_guard<std::mutex> guard(m_session->lock);
        m_session->failure = error;
        m_session->changed.notify_all();
    }

private:
    Session* m_session;
};

// Offer, local description and gathering; then the answer, timed to the completed state.
// Answers the time taken, or a negative duration on failure.
std::chrono::microseconds connect(webrtc::PeerConnectionFactoryInterface& factory, fakes::FakeMediaServer& server,
                                  Session& session)
{
    session.pc = factory.CreatePeerConnection({{server.stunUri(), "", ""}}, nullptr, &session);
    auto stream = factory.CreateLocalMediaStream("stream");
    stream->AddTrack(factory.CreateVideoTrack("camera"));
    session.pc->AddStream(stream);
    session.pc->CreateOffer(std::make_shared<CreateObserver>(&session), webrtc::RTCOfferAnswerOptions());
    if (!session.waitFor([&] { return session.offer || !session.failure.empty(); }) || !session.offer)
        return std::chrono::microseconds(-1);
    std::unique_ptr<webrtc::SessionDescriptionInterface> offer;
    {
        std::lock_guard<std::mutex> guard(session.lock);
        offer = std::move(session.offer);
    }
    session.pc->SetLocalDescription(std::make_shared<SetObserver>(&session), offer.release());
    if (!session.waitFor([&] { return session.gathered && session.setDone == 1; }))
        return std::chrono::microseconds(-1);
    std::string text;
    session.pc->local_description()->ToString(&text);
    webrtc::SdpParseError error;
    auto answer = webrtc::CreateSessionDescription("answer", server.answer(text), &error);
    if (!answer)
        return std::chrono::microseconds(-1);
    const auto start = Clock::now();
    session.pc->SetRemoteDescription(std::make_shared<SetObserver>(&session), answer.release());
    if (!session.waitFor([&] { return session.completedAt != Clock::time_point() || session.failed; })
        || session.failed)
        return std::chrono::microseconds(-1);
    return std::chrono::duration_cast<std::chrono::microseconds>(session.completedAt - start);
}

// A VP8 IVF file of 30 frames a second, each `bytes` long, a key frame first.
bool writeIvf(const std::string& path, size_t bytes, int frames)
{
    cricket::IvfWriter writer;
    if (!writer.Open(path, 640, 360, 30, 1))
        return false;
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> frame(bytes);
        for (size_t j = 0; j < bytes; ++j)
            frame[j] = static_cast<uint8_t>(i * 13 + j * 7);
        frame[0] = static_cast<uint8_t>(i == 0 ? 0x10 : 0x11);
        if (!writer.Append(frame.data(), frame.size(), static_cast<uint64_t>(i)))
            return false;
    }
    writer.Close();
    return true;
}

// CPU time of this process's threads whose names begin "rtc ", by name: in clock ticks from
// stat (utime and stime), and in nanoseconds from schedstat (the scheduler's own run time, which
// does not miss the short wake-ups a tick seldom lands on).
struct ThreadTimes {
    long ticks = 0;
    unsigned long long nanoseconds = 0;
};

std::map<std::string, ThreadTimes> kitThreadTimes()
{
    std::map<std::string, ThreadTimes> times;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return times;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("rtc ", 0) != 0)
            continue;
        std::ifstream stat(base + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        // After the name: state, then fields 4.. ; utime and stime are fields 14 and 15.
        std::vector<std::string> fields;
        size_t at = close + 2;
        while (at < text.size()) {
            const size_t space = text.find(' ', at);
            fields.push_back(text.substr(at, space - at));
            if (space == std::string::npos)
                break;
            at = space + 1;
        }
        if (fields.size() > 12)
            times[name].ticks += std::atol(fields[11].c_str()) + std::atol(fields[12].c_str());
        std::ifstream schedstat(base + "/schedstat");
        unsigned long long running = 0;
        if (schedstat >> running)
            times[name].nanoseconds += running;
    }
    closedir(tasks);
    return times;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::max(1, std::atoi(argv[i] + 10));

    char folderTemplate[] = "/tmp/rtc_transport_bench.XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (!folder)
        return 1;
    const std::string small = std::string(folder) + "/small.ivf";
    const std::string rate = std::string(folder) + "/1500kbps.ivf";
    // 1.5 Mbps at 30 frames a second: 6,250 bytes a frame.
    if (!writeIvf(small, 1500, 30) || !writeIvf(rate, 6250, 30)) {
        std::fprintf(stderr, "cannot write the input files\n");
        return 1;
    }

    fakes::FakeMediaServer server;
    if (!server.start()) {
        std::fprintf(stderr, "the fake media server did not start\n");
        return 1;
    }

    // 1. Twenty sessions, one after another, each staying up and sending.
    webrtc::FileMediaRecord record{small.c_str(), ""};
    webrtc::SetFileMediaRecord(&record);
    auto factory = webrtc::CreatePeerConnectionFactory(1);
    webrtc::SetFileMediaRecord(nullptr);
    if (!factory)
        return 1;
    factory->SetOptions({{"127.0.0.1"}});
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<double> millis;
    for (int i = 0; i < 20; ++i) {
        sessions.push_back(std::make_unique<Session>());
        const auto took = connect(*factory, server, *sessions.back());
        if (took.count() < 0) {
            std::fprintf(stderr, "session %d did not complete\n", i);
            return 1;
        }
        millis.push_back(static_cast<double>(took.count()) / 1000.0);
    }
    std::printf("SetRemoteDescription to completed, 20 loopback sessions on the file engine:\n");
    std::printf("  p50 %.1f ms, p95 %.1f ms, min %.1f ms, max %.1f ms\n", percentile(millis, 0.5),
                percentile(millis, 0.95), *std::min_element(millis.begin(), millis.end()),
                *std::max_element(millis.begin(), millis.end()));

    // 2. The send path per packet on the first session's transport, back to back (a full socket
    // buffer refuses a packet: that costs as much as sending it).
    auto* first = static_cast<webrtc::PeerConnection*>(sessions[0]->pc.get());
    cricket::IceTransport* ice = first->ice_transport();
    std::vector<uint8_t> key(30);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 11 + 3);
    cricket::SrtpSession srtp;
    if (!srtp.SetSend(key.data(), key.size()))
        return 1;
    constexpr int kPackets = 20000;
    constexpr size_t kPayload = 1200;
    std::vector<uint8_t> packet(12 + kPayload + cricket::kSrtpMaxTrailer);
    auto fill = [&](int i) {
        std::memset(packet.data(), 0, 12);
        packet[0] = 0x80;
        packet[1] = 100;
        packet[2] = static_cast<uint8_t>(i >> 8);
        packet[3] = static_cast<uint8_t>(i);
        packet[8] = 0x12;
        packet[9] = 0x34;
        packet[10] = 0x56;
        packet[11] = 0x78;
    };
    std::fill(packet.begin() + 12, packet.end(), 0xa5);
    auto perPacket = [&](bool protect, bool send) {
        const auto start = Clock::now();
        for (int i = 0; i < kPackets; ++i) {
            fill(i);
            int length = static_cast<int>(12 + kPayload);
            if (protect)
                srtp.ProtectRtp(packet.data(), length, static_cast<int>(packet.size()), &length);
            if (send)
                ice->Send(packet.data(), static_cast<size_t>(length));
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kPackets;
    };
    const double protectOnly = perPacket(true, false);
    const double sendOnly = perPacket(false, true);
    const double both = perPacket(true, true);
    std::printf("Send path, %d packets of %zu bytes of payload:\n", kPackets, kPayload);
    std::printf("  protect %.2f us, send %.2f us, protect and send %.2f us a packet\n", protectOnly, sendOnly, both);

    // 3. The kit's CPU share at 1.5 Mbps: one factory, one session, on its own.
    for (auto& session : sessions)
        session->pc->Close();
    sessions.clear();
    factory.reset();
    webrtc::FileMediaRecord rateRecord{rate.c_str(), ""};
    webrtc::SetFileMediaRecord(&rateRecord);
    auto sender = webrtc::CreatePeerConnectionFactory(1);
    webrtc::SetFileMediaRecord(nullptr);
    if (!sender)
        return 1;
    sender->SetOptions({{"127.0.0.1"}});
    Session session;
    if (connect(*sender, server, session).count() < 0)
        return 1;
    auto channel = static_cast<webrtc::PeerConnection*>(session.pc.get())->video_channel();
    // The pacer runs at 2.5 times the estimate: wait until it can carry 1.5 Mbps and the queue
    // that built up before is gone, that is until two seconds in a row send no more than the
    // file's rate with its packets' overhead (the queue drains at the pacer's full rate).
    const auto warmDeadline = Clock::now() + 60s;
    while (channel->send_estimate() < 650000 && Clock::now() < warmDeadline)
        std::this_thread::sleep_for(100ms);
    int steadySeconds = 0;
    while (steadySeconds < 2 && Clock::now() < warmDeadline) {
        const uint64_t sentBefore = channel->stats().bytes_sent;
        std::this_thread::sleep_for(1s);
        const double sentMbps = static_cast<double>(channel->stats().bytes_sent - sentBefore) * 8 / 1e6;
        steadySeconds = sentMbps < 1.65 ? steadySeconds + 1 : 0;
    }
    if (steadySeconds < 2)
        std::fprintf(stderr, "the queue of the warm-up did not drain within 60 s\n");
    const auto timesBefore = kitThreadTimes();
    const uint64_t bytesBefore = channel->stats().bytes_sent;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const auto timesAfter = kitThreadTimes();
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double cpu = 0, cpuTicks = 0;
    std::string threads;
    for (const auto& [name, times] : timesAfter) {
        const auto before = timesBefore.find(name);
        const ThreadTimes zero;
        const ThreadTimes& was = before == timesBefore.end() ? zero : before->second;
        const double spent = static_cast<double>(times.nanoseconds - was.nanoseconds) / 1e9;
        cpu += spent;
        cpuTicks += static_cast<double>(times.ticks - was.ticks) / tick;
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.2f %%", threads.empty() ? "" : ", ", name.c_str(),
                      100.0 * spent / wall);
        threads += part;
    }
    const double mbps = static_cast<double>(channel->stats().bytes_sent - bytesBefore) * 8 / wall / 1e6;
    std::printf("Sending a 1.5 Mbps file for %d s (estimate %.0f kbps):\n", seconds,
                static_cast<double>(channel->send_estimate()) / 1000.0);
    std::printf("  %.2f Mbps of RTP sent, the kit's threads %.2f %% of a core (%s); by clock ticks %.2f %%\n", mbps,
                100.0 * cpu / wall, threads.c_str(), 100.0 * cpuTicks / wall);
    session.pc->Close();
    server.stop();
    std::remove(small.c_str());
    std::remove(rate.c_str());
    rmdir(folder);
    return 0;
}
