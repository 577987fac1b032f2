/*
 * Builds and reads realtime packets for tests and plays a scripted stream to one connection. A
 * script is a list of steps; play() hands it to a worker thread, where run() waits for each
 * packet's turn, encodes the frame, wraps it in a protobuf message behind a four-byte header and
 * gives it to the server. In the other direction, realtimeAudio() picks the realtime packets out
 * of what the server received, and decodeAudio() and dominantFrequency() turn them into samples
 * and a pitch to check. The caller's threads and the worker share the stop and done flags, the
 * counters and the release count, which a mutex guards.
 */
#include "tests/fakes/audio_server/FakeAudioStream.h"

#include "media/audio_client/wire/auth_message.pb.h"
#include "media/audio_client/wire/rt_message.pb.h"

#include <opus.h>

#include <cmath>
#include <deque>
#include <numbers>
#include <string>

namespace fakes {

namespace {

constexpr uint16_t kRealtimeType = 2;
constexpr uint16_t kAuthType = 3;
constexpr size_t kHeader = 4;
constexpr auto kFrameTime = std::chrono::milliseconds(20);

// Puts the header before the payload: type, then length, each 16 bits with the high byte first.
// The length counts the header too, so a 300-byte payload gives 304 and a realtime packet starts
// 00 02 01 30.
Bytes frame(uint16_t type, const std::string& payload)
{
    const size_t length = payload.size() + kHeader;
    Bytes bytes = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(length >> 8),
                   static_cast<uint8_t>(length)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// G.711 mu-law, written out here from the standard's segment table.
uint8_t mulawEncode(int16_t sample)
{
    // Widened to int first, because -32768 has no positive counterpart in 16 bits.
    int value = sample;
    const int sign = value < 0 ? 0x80 : 0;
    if (value < 0)
        value = -value;
    // The bias of 0x84 puts a set bit at bit 7 or above, so the search below finds a segment for
    // small samples too. The cap keeps loud samples inside the top segment.
    value = std::min(value + 0x84, 0x7fff);
    int exponent = 7;
    for (int mask = 0x4000; !(value & mask) && exponent > 0; mask >>= 1)
        --exponent;
    // The four bits after the leading one. For sample 1000 the biased value is 1132, its top bit
    // is bit 10, so the exponent is 3 and the mantissa 1; the inverted code is 0xCE.
    const int mantissa = (value >> (exponent + 3)) & 0x0f;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

int16_t mulawDecode(uint8_t code)
{
    code = static_cast<uint8_t>(~code);
    const int exponent = (code >> 4) & 0x07;
    // Rebuilds the biased magnitude, from which the next line takes the bias off again. 0xCE
    // inverts to 0x31, giving (8 + 132) << 3 = 1120 and a sample of 988, close to the 1000 that
    // encodes to it.
    const int magnitude = (((code & 0x0f) << 3) + 0x84) << exponent;
    return static_cast<int16_t>((code & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

bool isOpus(uint32_t mode)
{
    return mode >= 6 && mode <= 8;
}

// One direction of one codec.
class Codec {
public:
    explicit Codec(uint32_t mode) : m_mode(mode)
    {
        if (!isOpus(mode))
            return;
        int error = OPUS_OK;
        m_encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
        m_decoder = opus_decoder_create(16000, 1, &error);
        // The three Opus modes differ here just in encoder effort: complexity 2 for mode 6, 5 for
        // mode 7 and 10 for mode 8. The decoder needs no such setting.
        if (m_encoder)
            opus_encoder_ctl(m_encoder, OPUS_SET_COMPLEXITY(mode == 6 ? 2 : mode == 8 ? 10 : 5));
    }
    ~Codec()
    {
        if (m_encoder)
            opus_encoder_destroy(m_encoder);
        if (m_decoder)
            opus_decoder_destroy(m_decoder);
    }
    // The object owns raw Opus handles, and a copy would destroy them a second time.
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    // False both for a mode without a frame size and for an Opus mode whose encoder or decoder
    // could not be created.
    bool ready() const { return fakeCodecFrame(m_mode) > 0 && (!isOpus(m_mode) || (m_encoder && m_decoder)); }

    Bytes encode(const std::vector<int16_t>& samples)
    {
        Bytes out;
        if (isOpus(m_mode)) {
            out.resize(1276);
            const int n = opus_encode(m_encoder, samples.data(), static_cast<int>(samples.size()), out.data(),
                                      static_cast<opus_int32>(out.size()));
            // An Opus error is negative and becomes an empty result, which a caller cannot tell
            // from a frame without audio.
            out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        } else if (m_mode == 2) {
            for (int16_t s : samples) {
                out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
                out.push_back(static_cast<uint8_t>(s));
            }
        } else {
            // Modes 1 and 9 both end here. They share the mu-law coding and differ in the samples
            // per frame the caller passes, 320 or 160.
            for (int16_t s : samples)
                out.push_back(mulawEncode(s));
        }
        return out;
    }

    // False when the frame does not decode.
    bool decode(const Bytes& bytes, std::vector<int16_t>& out)
    {
        if (isOpus(m_mode)) {
            // Room for 60 ms at 16 kHz. A packet holding more makes opus_decode return an error,
            // so the frame counts as undecodable.
            int16_t pcm[960];
            const int n = opus_decode(m_decoder, bytes.data(), static_cast<opus_int32>(bytes.size()), pcm, 960, 0);
            if (n <= 0)
                return false;
            out.insert(out.end(), pcm, pcm + n);
        } else if (m_mode == 2) {
            // Two bytes make a sample, high byte first, so an odd length cannot be whole samples.
            if (bytes.size() % 2)
                return false;
            for (size_t i = 0; i < bytes.size(); i += 2)
                out.push_back(static_cast<int16_t>((bytes[i] << 8) | bytes[i + 1]));
        } else {
            for (uint8_t b : bytes)
                out.push_back(mulawDecode(b));
        }
        return true;
    }

private:
    uint32_t m_mode;
    OpusEncoder* m_encoder = nullptr;
    OpusDecoder* m_decoder = nullptr;
};

} // namespace

std::vector<ReceivedAudio> realtimeAudio(const std::vector<AudioPacket>& packets)
{
    std::vector<ReceivedAudio> out;
    for (const AudioPacket& packet : packets) {
        const Bytes& b = packet.bytes;
        // The size test comes first so that the header bytes exist when they are read. The stated
        // length must equal the whole packet, so a truncated packet or one with trailing bytes is
        // skipped.
        if (b.size() < kHeader || ((b[0] << 8) | b[1]) != kRealtimeType || ((size_t(b[2]) << 8) | b[3]) != b.size())
            continue;
        qrp::RTMessage message;
        if (!message.ParseFromArray(b.data() + kHeader, static_cast<int>(b.size() - kHeader)) || !message.has_audio())
            continue;
        const qrp::AudioMessage& audio = message.audio();
        ReceivedAudio r;
        r.at = packet.at;
        r.seq = audio.seq();
        r.sampleTime = audio.sample_time();
        r.codec = audio.codec();
        r.flags = audio.flags();
        r.audio.assign(audio.audio().begin(), audio.audio().end());
        r.totalFramesLost = audio.total_frames_lost();
        r.serverTime = audio.server_time();
        r.echoTime = audio.echo_time();
        r.ntpTime = audio.ntp_time();
        r.clientTime = audio.client_time();
        r.clientStats = static_cast<size_t>(message.client_stats_size());
        out.push_back(std::move(r));
    }
    return out;
}

int fakeCodecFrame(uint32_t mode)
{
    switch (mode) {
    case 1:
    case 2:
    case 6:
    case 7:
    case 8: return 320;
    case 9: return 160;
    default: return 0;
    }
}

int fakeCodecRate(uint32_t mode)
{
    // Fifty frames of 20 ms make a second: 320 samples give 16000 Hz, 160 give 8000 Hz, and an
    // unknown mode stays 0.
    return fakeCodecFrame(mode) * 50;
}

std::vector<int16_t> decodeAudio(const std::vector<ReceivedAudio>& packets, uint32_t mode)
{
    // One codec serves the whole list because an Opus decoder carries state from frame to frame; a
    // new one per packet would change the result. The packets' own codec fields are not compared
    // with the mode.
    Codec codec(mode);
    std::vector<int16_t> samples;
    if (!codec.ready())
        return samples;
    for (const ReceivedAudio& packet : packets) {
        if (!packet.audio.empty() && !codec.decode(packet.audio, samples))
            return {};
    }
    return samples;
}

double dominantFrequency(const std::vector<int16_t>& samples, int rate, double low, double high)
{
    double best = 0;
    // Starts below any real power, so silent or empty input, with power 0 everywhere, returns the
    // low bound. Equal powers keep the lower frequency, and a range with low above high returns 0.
    double bestPower = -1;
    for (double f = low; f <= high; f += 1) {
        // The power of the samples' correlation with a sine and a cosine of f (Goertzel's recurrence:
        // one multiplication a sample instead of a sine and a cosine).
        const double coefficient = 2 * std::cos(2 * std::numbers::pi * f / rate);
        double previous = 0;
        double beforePrevious = 0;
        for (const int16_t sample : samples) {
            const double current = sample + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = current;
        }
        const double power =
            previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

Bytes realtimePacket(uint16_t seq, uint32_t sampleTime, uint32_t codec, const Bytes& audio)
{
    qrp::RTMessage message;
    qrp::AudioMessage* a = message.mutable_audio();
    a->set_seq(seq);
    a->set_sample_time(sampleTime);
    a->set_codec(codec);
    a->set_audio(std::string(audio.begin(), audio.end()));
    return frame(kRealtimeType, message.SerializeAsString());
}

StreamStep StreamStep::echo(int frames, std::chrono::milliseconds delay)
{
    StreamStep step;
    step.kind = Echo;
    step.frames = frames;
    step.delay = delay;
    return step;
}

StreamStep StreamStep::tone(double frequency, int frames, double amplitude)
{
    StreamStep step;
    step.kind = Tone;
    step.frequency = frequency;
    step.frames = frames;
    step.amplitude = amplitude;
    return step;
}

StreamStep StreamStep::silence(int frames)
{
    StreamStep step;
    step.kind = Silence;
    step.frames = frames;
    return step;
}

StreamStep StreamStep::empty(int frames)
{
    StreamStep step;
    step.kind = Empty;
    step.frames = frames;
    return step;
}

StreamStep StreamStep::lose(int frames)
{
    StreamStep step;
    step.kind = Lose;
    step.frames = frames;
    return step;
}

StreamStep StreamStep::swap()
{
    StreamStep step;
    // Not itself a packet: run() takes no turn for it and just marks the next packet to be held
    // back.
    step.kind = Swap;
    step.frames = 0;
    return step;
}

StreamStep StreamStep::packet(uint16_t seq)
{
    StreamStep step;
    step.kind = Packet;
    step.seq = seq;
    return step;
}

StreamStep StreamStep::hangup(std::optional<uint32_t> status)
{
    StreamStep step;
    step.kind = Hangup;
    step.frames = 0;
    step.status = status;
    return step;
}

// Keeps a reference, so the server must outlive this object and its worker thread.
FakeAudioStream::FakeAudioStream(FakeAudioServer& server) : m_server(server) { }

FakeAudioStream::~FakeAudioStream()
{
    stop();
}

bool FakeAudioStream::play(int connection, std::vector<StreamStep> script, StreamOptions options)
{
    // The done flag starts out true, which lets the first play through. While a script runs it is
    // false and a second play is refused.
    if (!m_done.load() || fakeCodecFrame(options.codec) == 0)
        return false;
    // A finished thread stays joinable until joined, and assigning a new thread over it would
    // terminate the program.
    if (m_thread.joinable())
        m_thread.join();
    m_stop = false;
    // Cleared before the thread starts, so a waitDone() right after play() cannot see the previous
    // script's end.
    m_done = false;
    {
        std::lock_guard<std::mutex> lock(m_releaseMutex);
        // Releases given before play() do not carry over to the new script. The sent and failed
        // counters are not reset and add up over scripts.
        m_released = 0;
    }
    m_thread =
        std::thread([this, connection, script = std::move(script), options] { run(connection, script, options); });
    return true;
}

bool FakeAudioStream::waitDone(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 5 ms. Returns true at once when nothing has been played, and a time-out leaves
    // the script running.
    while (!m_done.load()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void FakeAudioStream::release(size_t packets)
{
    std::lock_guard<std::mutex> lock(m_releaseMutex);
    m_released += packets;
    m_releaseChanged.notify_all();
}

void FakeAudioStream::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_releaseMutex);
        // Set under the mutex so that the worker cannot check its wait condition, miss this change
        // and then sleep through the notification.
        m_stop = true;
        m_releaseChanged.notify_all();
    }
    // Joined after the lock is let go: the worker needs the same mutex to come out of its wait,
    // and holding it here would deadlock.
    if (m_thread.joinable())
        m_thread.join();
}

void FakeAudioStream::run(int connection, std::vector<StreamStep> script, StreamOptions options)
{
    Codec codec(options.codec);
    const int frameSamples = fakeCodecFrame(options.codec);
    const int rate = fakeCodecRate(options.codec);
    uint16_t seq = options.firstSeq;
    uint32_t sampleTime = options.firstSampleTime;
    // Samples elapsed over the whole script, not per step, so a tone split over steps or
    // interrupted by losses continues where its sine would be.
    uint64_t phase = 0;
    const auto start = std::chrono::steady_clock::now();
    uint64_t slot = 0;
    std::optional<Bytes> held; // the first packet of a swapped pair
    bool swapNext = false;
    // Echo: the client's realtime packets on this connection not yet sent back, and how many of
    // the server's received packets were looked at.
    std::deque<ReceivedAudio> heard;
    size_t received = 0;

    auto send = [&](const Bytes& bytes) {
        if (m_server.send(connection, bytes))
            ++m_sent;
        else
            ++m_failed;
    };
    // Waits for the packet's turn; false when the script was stopped meanwhile.
    auto pace = [&] {
        if (options.released) {
            std::unique_lock<std::mutex> lock(m_releaseMutex);
            m_releaseChanged.wait(lock, [this] { return m_stop.load() || m_released > 0; });
            // A stop also ends the wait, possibly with nothing released; the check keeps the
            // unsigned count from wrapping below zero.
            if (m_released > 0)
                --m_released;
        } else if (options.paced) {
            // Sleeps to an absolute time, so encoding and sending time does not add up to drift:
            // slot 0 goes at once, slot 4 at 80 ms, and a late packet is followed by quicker ones
            // until the schedule is met.
            std::this_thread::sleep_until(start + kFrameTime * slot);
        }
        ++slot;
        return !m_stop.load();
    };
    auto realtime = [&](uint16_t packetSeq, uint32_t packetTime, const Bytes& audio) {
        qrp::RTMessage message;
        qrp::AudioMessage* a = message.mutable_audio();
        a->set_seq(packetSeq);
        a->set_sample_time(packetTime);
        a->set_codec(options.codec);
        a->set_audio(std::string(audio.begin(), audio.end()));
        for (const StreamOptions::Profile& p : options.profiles) {
            qrp::ProfileMessage* profile = message.add_profiles();
            profile->set_profile_id(p.id);
            profile->set_volume(p.volume);
            if (p.muted)
                profile->set_muted(true);
        }
        return frame(kRealtimeType, message.SerializeAsString());
    };
    auto emit = [&](Bytes bytes) {
        // Holds this packet until the next one has gone out: after a swap, packets 100 and 101
        // leave as 101, 100.
        if (swapNext) {
            swapNext = false;
            held = std::move(bytes);
            return;
        }
        send(bytes);
        if (held) {
            send(*held);
            held.reset();
        }
    };

    for (const StreamStep& step : script) {
        if (m_stop.load())
            break;
        switch (step.kind) {
        case StreamStep::Swap: swapNext = true; break;
        case StreamStep::Hangup: {
            qrp::AuthMessage hangup;
            hangup.set_message_type(qrp::HANGUP);
            if (step.status)
                hangup.set_status(*step.status);
            // This break leaves just the switch; the stop check at the top of the loop then ends
            // the script.
            if (!pace())
                break;
            send(frame(kAuthType, hangup.SerializeAsString()));
            break;
        }
        case StreamStep::Packet: {
            if (!pace())
                break;
            // Places the packet where its sequence number falls in the stream. With the defaults,
            // 103 is three frames of 320 after 100, so 160960. The 16-bit cast carries this across
            // the wrap: from 65534 to 2 is four frames. The stream's own counters stay as they
            // are.
            const uint32_t time = options.firstSampleTime
                + static_cast<uint32_t>(static_cast<uint16_t>(step.seq - options.firstSeq)) * frameSamples;
            emit(realtime(step.seq, time, codec.encode(std::vector<int16_t>(static_cast<size_t>(frameSamples), 0))));
            break;
        }
        default:
            // The frame count is tested before pace(), so a finished step uses up no slot or
            // release. A lost frame does take its turn, which leaves a real gap in time.
            for (int i = 0; i < step.frames && pace(); ++i) {
                if (step.kind != StreamStep::Lose) {
                    Bytes audio;
                    std::optional<Bytes> echoed;
                    if (step.kind == StreamStep::Echo) {
                        const std::vector<AudioPacket> all = m_server.received();
                        std::vector<AudioPacket> fresh;
                        // Resumes at the first packet not yet looked at, so each is considered
                        // once. Packets of other connections are passed over for good.
                        for (; received < all.size(); ++received) {
                            if (all[received].connection == connection)
                                fresh.push_back(all[received]);
                        }
                        for (ReceivedAudio& packet : realtimeAudio(fresh))
                            heard.push_back(std::move(packet));
                        // What is more than two frames overdue (heard before this step began)
                        // is passed over, keeping the delay.
                        const auto due = std::chrono::steady_clock::now() - step.delay;
                        // With a delay of 100 ms, packets that arrived more than 140 ms ago are
                        // dropped, and the oldest one left is sent once it is at least 100 ms old.
                        while (!heard.empty() && heard.front().at < due - 2 * kFrameTime)
                            heard.pop_front();
                        if (!heard.empty() && heard.front().at <= due) {
                            // A due packet in another codec or without audio is still used up, and
                            // silence goes out in its place.
                            if (heard.front().codec == options.codec && !heard.front().audio.empty())
                                echoed = heard.front().audio;
                            heard.pop_front();
                        }
                    }
                    if (echoed) {
                        // These bytes are already encoded, so they bypass the encoder.
                        audio = std::move(*echoed);
                    } else if (step.kind != StreamStep::Empty) {
                        std::vector<int16_t> samples(static_cast<size_t>(frameSamples), 0);
                        if (step.kind == StreamStep::Tone) {
                            for (int n = 0; n < frameSamples; ++n) {
                                const double t = static_cast<double>(phase + static_cast<uint64_t>(n)) / rate;
                                // Amplitude is a share of full scale: 0.3 peaks at about 9830. It
                                // must stay within 1 for the result to fit 16 bits.
                                samples[static_cast<size_t>(n)] = static_cast<int16_t>(std::lround(
                                    step.amplitude * 32767 * std::sin(2 * std::numbers::pi * step.frequency * t)));
                            }
                        }
                        audio = codec.encode(samples);
                    }
                    emit(realtime(seq, sampleTime, audio));
                }
                // Advances for lost frames as well, so the receiver sees a jump in sequence number
                // and sample time.
                phase += static_cast<uint64_t>(frameSamples);
                ++seq;
                sampleTime += static_cast<uint32_t>(frameSamples);
            }
        }
    }
    // A swap with no packet after it would otherwise swallow the held one.
    if (held)
        send(*held);
    // Set last, so that once waitDone() returns true the counters include the script's final
    // packet.
    m_done = true;
}

} // namespace fakes
