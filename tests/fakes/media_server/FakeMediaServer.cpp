/*
 * A media endpoint on loopback UDP that plays the far side of a video call. answer() reads an
 * offer, makes a Session with its own ICE credentials and SRTP contexts, and returns the SDP; a
 * nominating ICE check then ties that session to a client address. run() owns both sockets:
 * onMedia() sorts checks from SRTP, onSrtp() records packets, rebuilds frames and forwards them to
 * other sessions, and tick() sends reports. Finished frames go to a second thread, decodeLoop().
 * m_lock guards sessions, m_decodeLock the queue and m_decoderLock the decoders; m_decodeLock may
 * be taken inside m_lock, never the other way round.
 */
#include "tests/fakes/media_server/FakeMediaServer.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <srtp2/srtp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

namespace fakes {

namespace {

// STUN message and attribute types, kept in host order; put16 and put32 write them big endian, as
// the wire format wants.
constexpr uint32_t kCookie = 0x2112A442;
constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kBindingError = 0x0111;
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kUsername = 0x0006;
constexpr uint16_t kMessageIntegrity = 0x0008;
constexpr uint16_t kErrorCode = 0x0009;
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr uint16_t kUseCandidate = 0x0025;
constexpr uint16_t kFingerprint = 0x8028;

uint16_t read16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t read32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(v >> 8);
    out.push_back(v & 0xff);
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}

// The length field sits at bytes 2 and 3 and leaves out the 20-byte STUN header, so callers pass
// the message size less 20.
void setLength(std::vector<uint8_t>& message, size_t length)
{
    message[2] = static_cast<uint8_t>(length >> 8);
    message[3] = static_cast<uint8_t>(length & 0xff);
}

// The attribute's own length is that of the value before padding, while the message length set at
// the end includes the padding. A 5-byte value is written with length 5 and takes 4 + 8 bytes.
void addAttribute(std::vector<uint8_t>& message, uint16_t type, const std::vector<uint8_t>& value)
{
    put16(message, type);
    put16(message, static_cast<uint16_t>(value.size()));
    message.insert(message.end(), value.begin(), value.end());
    while (message.size() % 4)
        message.push_back(0);
    setLength(message, message.size() - 20);
}

std::vector<uint8_t> hmac(const std::string& key, const uint8_t* data, size_t length)
{
    unsigned char digest[20];
    unsigned size = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data, length, digest, &size);
    return std::vector<uint8_t>(digest, digest + size);
}

// The hash covers the header, so the length must already count the attribute about to be added: 4
// bytes of header and 20 of digest. Hashing first and setting the length afterwards would give a
// digest that no peer can reproduce.
void addIntegrity(std::vector<uint8_t>& message, const std::string& password)
{
    setLength(message, message.size() - 20 + 24);
    addAttribute(message, kMessageIntegrity, hmac(password, message.data(), message.size()));
}

// Must be the last attribute, since its CRC covers everything before it. As with the integrity,
// the length is raised first, here by 8: a 4-byte header and a 4-byte CRC.
void addFingerprint(std::vector<uint8_t>& message)
{
    setLength(message, message.size() - 20 + 8);
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, message.data(), static_cast<uInt>(message.size()))) ^ 0x5354554e;
    std::vector<uint8_t> value;
    put32(value, crc);
    addAttribute(message, kFingerprint, value);
}

std::vector<uint8_t> address(const sockaddr_in& from, int portOffset, bool xored)
{
    std::vector<uint8_t> value = {0, 0x01};
    uint16_t port = static_cast<uint16_t>(ntohs(from.sin_port) + portOffset);
    uint32_t ip = ntohl(from.sin_addr.s_addr);
    if (xored) {
        port ^= kCookie >> 16;
        ip ^= kCookie;
    }
    put16(value, port);
    put32(value, ip);
    return value;
}

struct StunRequest {
    uint16_t type = 0;
    bool cookie = false;
    std::string username;
    bool useCandidate = false;
    size_t integrityAt = 0; // offset of the MESSAGE-INTEGRITY attribute, 0: none
};

// Accepts one whole STUN message and notes only the attributes the server acts on; unknown ones
// are stepped over. On false, *out may be partly filled and must not be used.
bool parseStun(const uint8_t* data, size_t length, StunRequest* out)
{
    // The top two bits of a STUN message are zero, which tells it from RTP, whose version 2 sets
    // the highest one. The length field must account for the datagram exactly, so nothing may
    // trail the last attribute.
    if (length < 20 || (data[0] & 0xc0) != 0 || read16(data + 2) + 20u != length || length % 4)
        return false;
    out->type = read16(data);
    out->cookie = read32(data + 4) == kCookie;
    for (size_t at = 20; at + 4 <= length;) {
        const uint16_t type = read16(data + at);
        const uint16_t size = read16(data + at + 2);
        // The size comes from the peer, so it is checked before any of the value is read.
        if (at + 4 + size > length)
            return false;
        if (type == kUsername)
            out->username.assign(reinterpret_cast<const char*>(data + at + 4), size);
        else if (type == kUseCandidate)
            out->useCandidate = true;
        else if (type == kMessageIntegrity && size == 20)
            out->integrityAt = at;
        // Values are padded to 4 bytes: size 9 advances by 4 + 12.
        at += 4 + ((size + 3u) & ~3u);
    }
    return true;
}

// Recomputes the digest as the sender did, over the bytes before MESSAGE-INTEGRITY. parseStun sets
// integrityAt only for a 20-byte value that fits, so the 24 bytes read from there are within the
// datagram.
bool integrityHolds(const uint8_t* data, const StunRequest& request, const std::string& password)
{
    if (request.integrityAt == 0)
        return false;
    std::vector<uint8_t> signedPart(data, data + request.integrityAt);
    // A FINGERPRINT after the integrity has raised the length in the received header, but the
    // sender hashed with a length that ended at the integrity. With the attribute at offset 60 the
    // length is put back to 64, whatever follows.
    setLength(signedPart, request.integrityAt - 20 + 24);
    return hmac(password, signedPart.data(), signedPart.size())
        == std::vector<uint8_t>(data + request.integrityAt + 4, data + request.integrityAt + 24);
}

// Starts a reply with a length of 0, which each added attribute then corrects. The transaction id
// is copied because the client matches replies to its requests by it.
std::vector<uint8_t> response(uint16_t type, const uint8_t* request)
{
    std::vector<uint8_t> message;
    put16(message, type);
    put16(message, 0);
    message.insert(message.end(), request + 4, request + 20); // cookie (or its place) and transaction
    return message;
}

std::string randomText(size_t length)
{
    static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<uint8_t> bytes(length);
    RAND_bytes(bytes.data(), static_cast<int>(length));
    std::string text;
    for (uint8_t b : bytes)
        text += chars[b % 36];
    return text;
}

// Binds to port 0 on loopback, so the system picks a free port and test runs side by side do not
// collide; getsockname then tells which one. Returns -1 on failure with nothing left open and
// *port untouched.
int openUdp(int* port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// EVP_EncodeBlock also writes a closing zero byte, so the buffer has one more than the text needs
// and is then cut to the returned count. A 30-byte key needs 41 bytes and gives 40 characters.
std::string base64(const std::vector<uint8_t>& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    out.resize(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size())));
    return out;
}

// libsrtp2 set up once per process. A second srtp_init fails (the kit's came first), leaving the
// crypto kernel up all the same: srtp_create tells.
void srtpReady()
{
    static const int initialised = (srtp_init(), 1);
    (void)initialised;
}

// The server's own RTCP: just what it writes and reads.
namespace rtcp {

// The low five bits of the first byte hold a block count or a feedback format, depending on the
// packet type. The length stays 0 until end() is called.
void begin(std::vector<uint8_t>& b, int count, int type)
{
    b.push_back(static_cast<uint8_t>(0x80 | count));
    b.push_back(static_cast<uint8_t>(type));
    put16(b, 0);
}

// RTCP gives its length in 32-bit words less one, so a 12-byte packet carries 2. start is where
// this packet begins in the buffer, which lets tick() put several in one datagram. The packet must
// be a multiple of 4 bytes long.
void end(std::vector<uint8_t>& b, size_t start)
{
    const size_t words = (b.size() - start) / 4 - 1;
    b[start + 2] = static_cast<uint8_t>(words >> 8);
    b[start + 3] = static_cast<uint8_t>(words);
}

} // namespace rtcp

} // namespace

// The sender SSRC in the reports and requests the server writes itself.
constexpr uint32_t kServerSsrc = 0x5e4e4e4e;

// One client's state, added by answer() and addressed by its index in m_sessions from then on. The
// indexes in forwardTo and m_delayed rely on sessions keeping their place. It holds both sides'
// ICE names and SRTP keys, what was received, and how packets forwarded into it are to be
// impaired.
struct FakeMediaServer::Session {
    std::string ufrag;
    std::string pwd;
    std::vector<uint8_t> key; // the server's
    std::string clientUfrag;
    std::vector<uint8_t> clientKey;
    // Set by the first nominating check. Until then nothing is sent to the session and its media
    // is not recognised, as media is matched by address.
    bool haveAddress = false;
    sockaddr_in address{};
    srtp_t recv = nullptr;
    srtp_t recvResent = nullptr; // a second replay window: a resent packet's first copy is known
    srtp_t send = nullptr;
    SessionRecord record;
    std::map<uint32_t, std::vector<uint8_t>> partial; // a frame being put together, per SSRC
    struct Assembly {
        bool started = false; // its first packet came
        bool broken = false;  // a packet is missing
        uint16_t next = 0;    // the sequence number the next packet of the frame has
    };
    // Follows the frame in partial, so that the decoder learns whether bytes are missing; both
    // restart with each frame.
    std::map<uint32_t, Assembly> assembly;
    std::map<uint32_t, uint16_t> lastFrameEnd; // the sequence number of the last frame's last packet
    std::vector<uint32_t> simulcast;           // the offer's "SIM" group
    std::vector<uint32_t> offered;             // every SSRC the offer named
    // Per SSRC, the sequence numbers already received.
    std::map<uint32_t, std::map<uint16_t, bool>> seen;
    // Per SSRC, the newest sequence number, compared with wrap-around; tick() reports it back to
    // the sender.
    std::map<uint32_t, uint16_t> highest;
    // The loss fraction put in each report block, in 256ths: 64 stands for a quarter.
    uint8_t loss = 0;
    uint64_t remb = 0;
    std::vector<int> forwardTo; // the sessions it forwards into
    // Goes up with each FIR, since a receiver takes a repeated number for a repeat of the same
    // request.
    uint8_t firSequence = 0;
    // Impairment of what is forwarded into this session.
    double forwardLoss = 0;
    int delayMs = 0;
    int jitterMs = 0;
    int dropFrames = 0;
    std::map<uint32_t, uint32_t> droppingStamp; // per SSRC, the timestamp of a frame being dropped
    // Per SSRC, the timestamps of frames chosen for dropping. Keeping them means that every later
    // packet of such a frame, a resent one too, is dropped as well.
    std::map<uint32_t, std::vector<uint32_t>> droppedStamps;
    // A fixed seed, so the same run of packets meets the same losses and jitter each time.
    std::mt19937 random{7};

    // makeSrtp() can fail halfway, so each context is released only if it was made.
    ~Session()
    {
        if (recvResent)
            srtp_dealloc(recvResent);
        if (recv)
            srtp_dealloc(recv);
        if (send)
            srtp_dealloc(send);
    }

    // Makes the three contexts: 0 and 1 both read with the client's key but have separate replay
    // windows, and 2 writes with the server's. On false the session must be discarded; the
    // destructor frees what was made.
    bool makeSrtp()
    {
        srtpReady();
        for (int which : {0, 1, 2}) {
            const bool outbound = which == 2;
            srtp_policy_t policy;
            // Policies form a linked list, and zeroing leaves its next pointer null, so exactly
            // one policy applies.
            std::memset(&policy, 0, sizeof policy);
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
            policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
            // policy.key points into this copy, so it has to live until srtp_create returns.
            std::vector<uint8_t> material = outbound ? key : clientKey;
            policy.key = material.data();
            policy.window_size = 1024;
            // Lets the same sequence number be protected twice. Without it the send context would
            // refuse a resent packet that is forwarded after its first copy.
            policy.allow_repeat_tx = 1;
            if (srtp_create(which == 0 ? &recv : which == 1 ? &recvResent : &send, &policy) != srtp_err_status_ok)
                return false;
        }
        return true;
    }
};

FakeMediaServer::FakeMediaServer() = default;

FakeMediaServer::~FakeMediaServer()
{
    stop();
}

// Opens both sockets before the thread starts, since run() uses them at once. When one fails, the
// other stays open until stop() closes it, which it does even if the server never ran.
bool FakeMediaServer::start()
{
    // Up before any client of the test starts: a kit in this process sets the library up on its
    // own thread when it makes its first session, and two first set-ups at once leave the crypto
    // kernel half made for one of them (its session, or an answer of ours, then fails).
    srtpReady();
    m_mediaSocket = openUdp(&m_mediaPort);
    m_stunSocket = openUdp(&m_stunPort);
    if (m_mediaSocket < 0 || m_stunSocket < 0)
        return false;
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

// The order matters: the network thread ends first, so that it queues no more frames, then the
// decoding thread, which may still send a key frame request, and only then are the sockets closed.
// A second call finds nothing left to do. Frames still queued are dropped undecoded.
void FakeMediaServer::stop()
{
    if (m_running.exchange(false) && m_thread.joinable())
        m_thread.join();
    {
        std::lock_guard<std::mutex> guard(m_decodeLock);
        m_decodeStopping = true;
        m_decodeWake.notify_all();
    }
    if (m_decodeThread.joinable())
        m_decodeThread.join();
    for (int* fd : {&m_mediaSocket, &m_stunSocket})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

// Replaces the password that checks are verified and answered with, for every session. An empty
// one goes back to each session's own.
void FakeMediaServer::setCheckPassword(const std::string& password)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_checkPwd = password;
}

std::string FakeMediaServer::clientUfrag() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sessions.empty() ? "" : m_sessions.back()->clientUfrag;
}

// Returns a copy taken under the lock, so the caller sees one consistent moment while packets keep
// coming. An unknown index gives an empty record.
FakeMediaServer::SessionRecord FakeMediaServer::session(int index) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return index >= 0 && index < int(m_sessions.size()) ? m_sessions[index]->record : SessionRecord();
}

// A count without copying the record and the bytes of all its frames, which suits a test that
// polls.
size_t FakeMediaServer::framesSeen(int index, uint32_t ssrc) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || index >= int(m_sessions.size()))
        return 0;
    const auto& ssrcs = m_sessions[index]->record.ssrcs;
    auto found = ssrcs.find(ssrc);
    return found == ssrcs.end() ? 0 : found->second.frames.size();
}

int FakeMediaServer::sessions() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_sessions.size());
}

void FakeMediaServer::setReportedLoss(int session, uint8_t fraction)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (session >= 0 && session < int(m_sessions.size()))
        m_sessions[session]->loss = fraction;
}

// In bits per second; 0 leaves the REMB out of the reports.
void FakeMediaServer::setRemb(int session, uint64_t bitrate)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (session >= 0 && session < int(m_sessions.size()))
        m_sessions[session]->remb = bitrate;
}

// Replaces the list of targets, where addForward() extends it.
void FakeMediaServer::forward(int from, int to)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (from >= 0 && from < int(m_sessions.size()))
        m_sessions[from]->forwardTo = {to};
}

// Ignores a target already listed, which would otherwise get each packet twice, and a session
// forwarding into itself.
void FakeMediaServer::addForward(int from, int to)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (from < 0 || from >= int(m_sessions.size()) || to < 0 || from == to)
        return;
    std::vector<int>& targets = m_sessions[from]->forwardTo;
    if (std::find(targets.begin(), targets.end(), to) == targets.end())
        targets.push_back(to);
}

// A generic NACK (type 205, format 1). The second 16-bit field would ask for up to 16 following
// packets; 0 asks for just this one.
void FakeMediaServer::requestResend(int index, uint32_t ssrc, uint16_t sequence)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || index >= int(m_sessions.size()))
        return;
    std::vector<uint8_t> b;
    rtcp::begin(b, 1, 205);
    put32(b, kServerSsrc);
    put32(b, ssrc);
    put16(b, sequence);
    put16(b, 0);
    rtcp::end(b, 0);
    sendRtcp(*m_sessions[index], b);
}

// A Picture Loss Indication (type 206, format 1), which has no payload beyond the two SSRCs. It
// takes m_lock, so it must not be called with that held.
void FakeMediaServer::requestKeyFrame(int index, uint32_t ssrc)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || index >= int(m_sessions.size()))
        return;
    std::vector<uint8_t> b;
    rtcp::begin(b, 1, 206);
    put32(b, kServerSsrc);
    put32(b, ssrc);
    rtcp::end(b, 0);
    sendRtcp(*m_sessions[index], b);
}

// A Full Intra Request (type 206, format 4). The media SSRC in the header is 0, and the stream
// meant is named in the entry after it, with the request number in the top byte.
void FakeMediaServer::requestFullIntra(int index, uint32_t ssrc)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || index >= int(m_sessions.size()))
        return;
    Session& session = *m_sessions[index];
    std::vector<uint8_t> b;
    rtcp::begin(b, 4, 206);
    put32(b, kServerSsrc);
    put32(b, 0);
    put32(b, ssrc);
    put32(b, uint32_t(++session.firSequence) << 24);
    rtcp::end(b, 0);
    sendRtcp(session, b);
}

// With the lock held: one plain RTP packet on its way into `target`, impaired as scripted.
void FakeMediaServer::forwardRtp(Session& target, int targetIndex, const uint8_t* data, int plain, bool resent)
{
    // A session without an address or a send context, or a silenced server, loses the packet
    // without counting it as dropped. 12 bytes is the fixed RTP header, which the reads below
    // need.
    if (!target.send || !target.haveAddress || m_silent || plain < 12)
        return;
    const uint32_t ssrc = read32(data + 8);
    const uint32_t stamp = read32(data + 4);
    auto& dropped = target.droppedStamps[ssrc];
    if (std::find(dropped.begin(), dropped.end(), stamp) != dropped.end()) {
        target.record.forwardedDropped++;
        return;
    }
    // dropFrames counts frames, not packets: with 2 set, the next two new timestamps are
    // remembered and each one's later packets are caught by the search above.
    if (target.dropFrames > 0) {
        // The first packet of a new frame starts the dropping of that frame.
        target.dropFrames--;
        dropped.push_back(stamp);
        target.record.forwardedDropped++;
        return;
    }
    // Resent packets are spared the random loss, so a lost packet can be repaired by a single
    // request. Frame dropping and delay still apply to them.
    if (!resent && target.forwardLoss > 0
        && std::uniform_real_distribution<double>(0, 1)(target.random) < target.forwardLoss) {
        target.record.forwardedDropped++;
        return;
    }
    int delay = target.delayMs;
    if (target.jitterMs > 0)
        delay += std::uniform_int_distribution<int>(0, target.jitterMs)(target.random);
    // Kept unencrypted and with the index of its target, as the encryption happens in sendDue().
    // Jitter gives each packet its own delay, so packets can overtake one another.
    if (delay > 0) {
        m_delayed.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay), targetIndex,
                             std::vector<uint8_t>(data, data + plain)});
        return;
    }
    std::vector<uint8_t> again(data, data + plain);
    // srtp_protect encrypts in place and appends its tag, so the buffer needs room beyond the
    // packet.
    again.resize(plain + SRTP_MAX_TRAILER_LEN);
    int out = plain;
    if (srtp_protect(target.send, again.data(), &out) == srtp_err_status_ok) {
        target.record.bytesSent += static_cast<uint64_t>(out);
        sendto(m_mediaSocket, again.data(), out, 0, reinterpret_cast<const sockaddr*>(&target.address),
               sizeof target.address);
    }
}

// With the lock held: the delayed packets that are due, protected in the order they go.
void FakeMediaServer::sendDue()
{
    const auto now = std::chrono::steady_clock::now();
    // Moved out of m_delayed first and then sorted, because jitter leaves the list in order of
    // arrival and not of departure.
    std::vector<Delayed> due;
    for (auto it = m_delayed.begin(); it != m_delayed.end();)
        if (it->due <= now) {
            due.push_back(std::move(*it));
            it = m_delayed.erase(it);
        } else {
            ++it;
        }
    std::sort(due.begin(), due.end(), [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
    for (Delayed& packet : due) {
        if (packet.session < 0 || packet.session >= int(m_sessions.size()))
            continue;
        Session& target = *m_sessions[packet.session];
        const int plain = static_cast<int>(packet.plain.size());
        packet.plain.resize(plain + SRTP_MAX_TRAILER_LEN);
        int out = plain;
        // A packet that comes due while the server is silent is discarded, not kept for later.
        if (target.send && target.haveAddress && !m_silent
            && srtp_protect(target.send, packet.plain.data(), &out) == srtp_err_status_ok) {
            target.record.bytesSent += static_cast<uint64_t>(out);
            sendto(m_mediaSocket, packet.plain.data(), out, 0, reinterpret_cast<const sockaddr*>(&target.address),
                   sizeof target.address);
        }
    }
}

// With the lock held: a receiver's NACK, PLI or FIR, as it wrote it, to every session that
// forwards into it.
void FakeMediaServer::relayFeedback(int from, const uint8_t* packet, size_t size)
{
    std::vector<uint8_t> copy(packet, packet + size);
    for (auto& source : m_sessions)
        if (from >= 0 && std::find(source->forwardTo.begin(), source->forwardTo.end(), from) != source->forwardTo.end())
            sendRtcp(*source, copy);
}

// Finds the session by identity, since a Session does not know its own index; -1 when it is not in
// the list.
int FakeMediaServer::sessionIndex(const Session& session) const
{
    for (size_t i = 0; i < m_sessions.size(); ++i)
        if (m_sessions[i].get() == &session)
            return int(i);
    return -1;
}

// With the lock held.
void FakeMediaServer::sendRtcp(Session& session, const std::vector<uint8_t>& packet)
{
    if (!session.send || !session.haveAddress || m_silent)
        return;
    std::vector<uint8_t> buffer(packet);
    // SRTCP adds a 4-byte index besides the tag, hence the extra 4.
    buffer.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
    int length = static_cast<int>(packet.size());
    if (srtp_protect_rtcp(session.send, buffer.data(), &length) != srtp_err_status_ok)
        return;
    session.record.bytesSent += static_cast<uint64_t>(length);
    sendto(m_mediaSocket, buffer.data(), length, 0, reinterpret_cast<const sockaddr*>(&session.address),
           sizeof session.address);
}

std::string FakeMediaServer::answer(const std::string& offer)
{
    return answer(offer, AnswerOptions());
}

// Repeats the answer of an existing session with the same credentials and key, so a client can
// renegotiate without a new connection; only the options differ.
std::string FakeMediaServer::answerAgain(int index, const AnswerOptions& options)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || index >= int(m_sessions.size()))
        return "";
    return answerText(*m_sessions[index], options);
}

// Affects packets forwarded into the session from now on; those already delayed keep their time.
// loss is a probability from 0 to 1, and each packet waits delayMs plus a random 0 to jitterMs.
void FakeMediaServer::setImpairment(int to, double loss, int delayMs, int jitterMs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (to < 0 || to >= int(m_sessions.size()))
        return;
    Session& session = *m_sessions[to];
    session.forwardLoss = loss;
    session.delayMs = delayMs;
    session.jitterMs = jitterMs;
}

void FakeMediaServer::dropFrames(int to, int frames)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (to >= 0 && to < int(m_sessions.size()))
        m_sessions[to]->dropFrames = frames;
}

// Writes the report in the name of ssrc, not of the server, so the client takes it as coming from
// that stream's sender. The 64-bit NTP time goes out as whole seconds, then the fraction.
void FakeMediaServer::sendSenderReport(int index, uint32_t ssrc, uint64_t ntp, uint32_t rtpTimestamp, uint32_t packets,
                                       uint32_t octets)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || index >= int(m_sessions.size()))
        return;
    std::vector<uint8_t> b;
    rtcp::begin(b, 0, 200);
    put32(b, ssrc);
    put32(b, static_cast<uint32_t>(ntp >> 32));
    put32(b, static_cast<uint32_t>(ntp));
    put32(b, rtpTimestamp);
    put32(b, packets);
    put32(b, octets);
    rtcp::end(b, 0);
    sendRtcp(*m_sessions[index], b);
}

void FakeMediaServer::sendRtp(int index, uint32_t ssrc, uint16_t sequence, uint32_t timestamp, bool marker,
                              const std::vector<uint8_t>& payload)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || index >= int(m_sessions.size()))
        return;
    // 0x80 is RTP version 2 with no extension or CSRCs; 100 is the payload type the answer gives
    // to VP8.
    std::vector<uint8_t> b = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | 100)};
    put16(b, sequence);
    put32(b, timestamp);
    put32(b, ssrc);
    b.insert(b.end(), payload.begin(), payload.end());
    // Passed as resent to escape the random loss, so a packet a test wrote itself is lost only to
    // frame dropping.
    forwardRtp(*m_sessions[index], index, b.data(), static_cast<int>(b.size()), true);
}

// Takes whole RTP packets, headers included. The lock is held throughout, so forwarded media
// cannot slip in between them.
void FakeMediaServer::sendOwnRtp(const std::vector<int>& sessions, const std::vector<std::vector<uint8_t>>& packets,
                                 bool resent)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const int index : sessions) {
        if (index < 0 || index >= int(m_sessions.size()))
            continue;
        for (const std::vector<uint8_t>& packet : packets)
            forwardRtp(*m_sessions[index], index, packet.data(), static_cast<int>(packet.size()), resent);
    }
}

// The handler runs on the network thread with m_lock held. It must not call a method of this
// server that takes m_lock, as the mutex is not recursive and the thread would wait for itself.
void FakeMediaServer::setFeedbackHandler(FeedbackHandler handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_feedback = std::move(handler);
}

// Describes one bundled video section with a single host candidate on the media socket. The ufrag,
// password and key have to be the session's own, since onMedia() and the SRTP contexts check
// against exactly these.
std::string FakeMediaServer::answerText(const Session& session, const AnswerOptions& options) const
{
    std::ostringstream out;
    out << "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video\r\na=ice-lite\r\n"
        << "m=video " << m_mediaPort << " RTP/SAVPF 100 116 117\r\n"
        << "c=IN IP4 127.0.0.1\r\n"
        << "a=candidate:1 1 udp 2130706431 127.0.0.1 " << m_mediaPort << " typ host generation 0\r\n"
        << "a=ice-ufrag:" << session.ufrag << "\r\na=ice-pwd:" << session.pwd << "\r\n"
        << "a=mid:video\r\na=sendrecv\r\na=rtcp-mux\r\n"
        << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << base64(session.key) << "\r\n"
        << "a=rtpmap:100 VP8/90000\r\n";
    // With firOnly the client is offered no NACK, PLI or REMB, which leaves FIR as its one way to
    // ask for a key frame.
    if (options.firOnly)
        out << "a=rtcp-fb:100 ccm fir\r\n";
    else
        out << "a=rtcp-fb:100 nack\r\na=rtcp-fb:100 nack pli\r\na=rtcp-fb:100 ccm fir\r\na=rtcp-fb:100 goog-remb\r\n";
    out << "a=rtpmap:116 red/90000\r\na=rtpmap:117 ulpfec/90000\r\n";
    for (const AnnouncedTrack& track : options.tracks)
        out << "a=ssrc:" << track.ssrc << " cname:server\r\n"
            << "a=ssrc:" << track.ssrc << " msid:" << track.stream << " " << track.label << "\r\n"
            << "a=ssrc:" << track.ssrc << " mslabel:" << track.stream << "\r\n"
            << "a=ssrc:" << track.ssrc << " label:" << track.label << "\r\n";
    return out.str();
}

namespace {

// What the server reads of an offer.
struct OfferRead {
    std::string ufrag, key;
    std::vector<uint32_t> simulcast, offered;
};

// Picks out what answer() needs and ignores other lines. Missing values stay empty, and it is for
// the caller to refuse them.
OfferRead readOffer(const std::string& offer)
{
    OfferRead read;
    std::istringstream lines(offer);
    for (std::string line; std::getline(lines, line);) {
        // getline splits at the line feed, so the carriage return of an SDP line is still there
        // and would end up in the ufrag.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("a=ice-ufrag:", 0) == 0)
            read.ufrag = line.substr(12);
        else if (line.rfind("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:", 0) == 0)
            read.key = line.substr(42, 40);
        else if (line.rfind("a=ssrc-group:SIM ", 0) == 0) {
            std::istringstream words(line.substr(17));
            // A later SIM group replaces an earlier one, so the last one counts.
            read.simulcast.clear();
            for (uint32_t ssrc = 0; words >> ssrc;)
                read.simulcast.push_back(ssrc);
        } else if (line.rfind("a=ssrc:", 0) == 0) {
            // strtoul stops at the space after the number. An SSRC usually has several attribute
            // lines, so repeats are left out.
            const uint32_t ssrc = static_cast<uint32_t>(std::strtoul(line.c_str() + 7, nullptr, 10));
            if (std::find(read.offered.begin(), read.offered.end(), ssrc) == read.offered.end())
                read.offered.push_back(ssrc);
        }
    }
    return read;
}

} // namespace

// Takes the new offer's SSRCs, but keeps the session's credentials, keys and address: a changed
// ufrag or key in the offer has no effect here.
std::string FakeMediaServer::answerAgain(int index, const std::string& offer, const AnswerOptions& options)
{
    const OfferRead read = readOffer(offer);
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || index >= int(m_sessions.size()))
        return "";
    m_sessions[index]->simulcast = read.simulcast;
    m_sessions[index]->offered = read.offered;
    return answerText(*m_sessions[index], options);
}

// Returns an empty string, and adds no session, when the offer lacks a ufrag or a usable key.
// Session indexes therefore count successful answers only, in the order they were added.
std::string FakeMediaServer::answer(const std::string& offer, const AnswerOptions& options)
{
    const OfferRead read = readOffer(offer);
    const std::string& ufrag = read.ufrag;
    const std::string& key = read.key;
    const std::vector<uint32_t>& simulcast = read.simulcast;
    const std::vector<uint32_t>& offered = read.offered;
    // 40 characters without padding decode to exactly 30 bytes: a 16-byte AES key and a 14-byte
    // salt. Any other count means the key is unusable.
    std::vector<uint8_t> decoded(33);
    if (ufrag.empty() || key.size() != 40
        || EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(key.data()), 40) != 30)
        return "";
    decoded.resize(30);
    auto session = std::make_unique<Session>();
    session->ufrag = randomText(8);
    session->pwd = randomText(24);
    session->key.resize(30);
    RAND_bytes(session->key.data(), 30);
    session->clientUfrag = ufrag;
    session->clientKey = decoded;
    session->simulcast = simulcast;
    session->offered = offered;
    if (!session->makeSrtp())
        return "";
    const std::string text = answerText(*session, options);
    // The lock is taken only now, as nobody else can see the session before it is in the list.
    std::lock_guard<std::mutex> guard(m_lock);
    m_sessions.push_back(std::move(session));
    return text;
}

void FakeMediaServer::run()
{
    uint8_t buffer[2048];
    auto nextTick = std::chrono::steady_clock::now();
    while (m_running) {
        if (std::chrono::steady_clock::now() >= nextTick) {
            tick();
            nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        }
        // At most 20 ms, so that stop() and the ticks are noticed soon, and less when a delayed
        // packet is due earlier: one due in 7 ms shortens the wait to 7. A packet overdue gives 0.
        int wait = 20;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            sendDue();
            const auto now = std::chrono::steady_clock::now();
            for (const Delayed& delayed : m_delayed)
                wait = std::min<int>(
                    wait,
                    std::max<int>(
                        0, int(std::chrono::duration_cast<std::chrono::milliseconds>(delayed.due - now).count())));
        }
        pollfd fds[2] = {{m_mediaSocket, POLLIN, 0}, {m_stunSocket, POLLIN, 0}};
        if (poll(fds, 2, wait) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t length =
                recvfrom(fds[i].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            // A silent server still reads its datagrams and throws them away, so they do not pile
            // up and get answered late when it speaks again.
            if (length <= 0 || m_silent)
                continue;
            if (i == 0)
                onMedia(buffer, static_cast<size_t>(length), from);
            else
                onStun(buffer, static_cast<size_t>(length), from);
        }
    }
}

// Runs about every 200 ms and sends each connected session a receiver report, with a REMB in the
// same datagram if one is set.
void FakeMediaServer::tick()
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& session : m_sessions) {
        if (!session->haveAddress)
            continue;
        std::vector<uint8_t> b;
        const auto& ssrcs = session->record.ssrcs;
        // The count field has five bits, so a report holds at most 31 blocks; the loop below stops
        // at the same number.
        rtcp::begin(b, static_cast<int>(std::min<size_t>(ssrcs.size(), 31)), 201);
        put32(b, kServerSsrc);
        int blocks = 0;
        for (const auto& [ssrc, record] : ssrcs) {
            if (++blocks > 31)
                break;
            put32(b, ssrc);
            // The fraction fills the top byte and the cumulative loss below it stays 0. Jitter and
            // the two sender report times are 0 as well, so the client cannot work out a round
            // trip from them.
            put32(b, uint32_t(session->loss) << 24);
            put32(b, session->highest[ssrc]);
            put32(b, 0);
            put32(b, 0);
            put32(b, 0);
        }
        rtcp::end(b, 0);
        if (session->remb > 0) {
            const size_t start = b.size();
            rtcp::begin(b, 15, 206);
            put32(b, kServerSsrc);
            put32(b, 0);
            b.insert(b.end(), {'R', 'E', 'M', 'B'});
            uint8_t exponent = 0;
            // The mantissa has 18 bits, so the rate is halved until it fits: 1000000 takes two
            // halvings, giving exponent 2 and mantissa 250000. Bits shifted out are lost, which
            // rounds the rate down.
            while ((session->remb >> exponent) > 0x3ffff)
                ++exponent;
            const uint32_t mantissa = static_cast<uint32_t>(session->remb >> exponent);
            b.push_back(static_cast<uint8_t>(std::min<size_t>(ssrcs.size(), 255)));
            // Six bits of exponent share this byte with the top two of the mantissa; the other 16
            // follow.
            b.push_back(static_cast<uint8_t>(exponent << 2 | mantissa >> 16));
            put16(b, static_cast<uint16_t>(mantissa));
            for (const auto& entry : ssrcs)
                put32(b, entry.first);
            rtcp::end(b, start);
        }
        sendRtcp(*session, b);
    }
}

// Answers plain address discovery, with no credentials asked. A request without the magic cookie,
// from an old-style client, gets only the plain mapped address. m_stunOffset moves the port
// reported, so the client sees a mapping different from its real one.
void FakeMediaServer::onStun(const uint8_t* data, size_t length, const sockaddr_in& from)
{
    StunRequest request;
    if (!parseStun(data, length, &request) || request.type != kBindingRequest)
        return;
    ++m_stunRequests;
    std::vector<uint8_t> message = response(kBindingSuccess, data);
    addAttribute(message, kMappedAddress, address(from, m_stunOffset, false));
    if (request.cookie) {
        addAttribute(message, kXorMappedAddress, address(from, m_stunOffset, true));
        addFingerprint(message);
    }
    sendto(m_stunSocket, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

void FakeMediaServer::onMedia(const uint8_t* data, size_t length, const sockaddr_in& from)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Version 2 in the top bits means RTP or RTCP. Such packets carry no session name, so they
    // belong to the session whose nominated address they come from; from elsewhere they are
    // dropped.
    if (length >= 12 && (data[0] >> 6) == 2) {
        for (auto& session : m_sessions)
            if (session->haveAddress && session->address.sin_port == from.sin_port
                && session->address.sin_addr.s_addr == from.sin_addr.s_addr) {
                std::vector<uint8_t> packet(data, data + length);
                session->record.bytesReceived += length;
                onSrtp(*session, packet.data(), packet.size());
                return;
            }
        return;
    }
    StunRequest request;
    if (length < 20 || !parseStun(data, length, &request) || request.type != kBindingRequest || !request.cookie)
        return;
    Session* session = nullptr;
    // The username of a check is the receiver's ufrag, a colon and the sender's, so both halves
    // have to match the same session.
    for (auto& candidate : m_sessions)
        if (request.username == candidate->ufrag + ":" + candidate->clientUfrag)
            session = candidate.get();
    // The replacement password applies to the reply as well, so a client that still uses the one
    // from the answer is refused.
    const std::string pwd = !m_checkPwd.empty() ? m_checkPwd : session ? session->pwd : "";
    std::vector<uint8_t> message;
    if (!session || !integrityHolds(data, request, pwd)) {
        ++m_checksRefused;
        message = response(kBindingError, data);
        // The error code is split into its hundreds and the rest, so 4 and 1 mean 401. This reply
        // has no integrity, as there may be no session to take a password from.
        addAttribute(message, kErrorCode, {0, 0, 4, 1, 'U', 'n', 'a', 'u', 't', 'h', 'o', 'r', 'i', 'z', 'e', 'd'});
        addFingerprint(message);
    } else {
        ++m_checksAnswered;
        // A check without USE-CANDIDATE is answered but moves nothing. Each nominating one sets
        // the address anew, so a client that nominates from another port takes its session along.
        if (request.useCandidate) {
            ++m_nominations;
            session->address = from;
            session->haveAddress = true;
            session->record.connected = true;
        }
        message = response(kBindingSuccess, data);
        addAttribute(message, kXorMappedAddress, address(from, 0, true));
        addIntegrity(message, pwd);
        addFingerprint(message);
    }
    sendto(m_mediaSocket, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

// With the lock held: one SRTP or SRTCP packet of a connected session.
void FakeMediaServer::onSrtp(Session& session, uint8_t* data, size_t length)
{
    const int type = data[1] & 0x7f;
    // With the marker bit masked off, RTCP types 200 to 207 read as 72 to 79, inside the range RTP
    // payload types avoid when both share a port. Payload type 100 falls outside it.
    const bool isRtcp = type >= 64 && type <= 95;
    // Unprotecting works in place, so the second attempt on a resent packet needs the bytes as
    // they arrived.
    std::vector<uint8_t> original(data, data + length);
    int plain = static_cast<int>(length);
    const srtp_err_status_t status =
        isRtcp ? srtp_unprotect_rtcp(session.recv, data, &plain) : srtp_unprotect(session.recv, data, &plain);
    if (status != srtp_err_status_ok) {
        // A resend reuses a sequence number: the replay window refuses it; count it apart.
        if (!isRtcp && status == srtp_err_status_replay_fail && length >= 12) {
            const uint32_t ssrc = read32(data + 8);
            session.record.ssrcs[ssrc].resent++;
            // Its first resend goes on to where the session forwards (the receiver asked for it).
            std::memcpy(data, original.data(), length);
            int again = static_cast<int>(length);
            // recvResent never saw the first copy, so it accepts the first resend and refuses a
            // second one as a replay. At most one resend per packet is therefore forwarded.
            if (srtp_unprotect(session.recvResent, data, &again) == srtp_err_status_ok)
                for (int to : session.forwardTo)
                    if (to < int(m_sessions.size()))
                        forwardRtp(*m_sessions[to], to, data, again, true);
            return;
        }
        session.record.unprotectFailures++;
        return;
    }
    std::vector<int> targets;
    for (int to : session.forwardTo)
        if (to < int(m_sessions.size()))
            targets.push_back(to);
    if (isRtcp) {
        // One datagram can hold several RTCP packets, each giving its length in words less one.
        // The size is at least 4, so the loop moves on, and a length beyond the end stops it.
        for (size_t at = 0; at + 4 <= size_t(plain);) {
            const int count = data[at] & 0x1f;
            const int packetType = data[at + 1];
            const size_t size = 4 * (size_t(read16(data + at + 2)) + 1);
            if (size > size_t(plain) - at)
                break;
            const uint8_t* p = data + at + 4;
            if (packetType == 200 && size >= 28) {
                session.record.ssrcs[read32(p)].senderReports++;
                for (int to : targets) { // forwarded alone, as the sender wrote it
                    std::vector<uint8_t> sr(data + at, data + at + size);
                    sendRtcp(*m_sessions[to], sr);
                }
            } else if (packetType == 201 && size >= 8 + 24 * size_t(count)) {
                session.record.receiverReports++;
                // A report without blocks leaves the last known ones in place.
                if (count > 0)
                    session.record.lastBlocks.clear();
                for (int i = 0; i < count; ++i) {
                    const uint8_t* block = p + 4 + 24 * i;
                    int32_t lost = static_cast<int32_t>(read32(block + 4) & 0xffffff);
                    // The cumulative loss is a signed 24-bit number, negative when duplicates
                    // outnumber losses: 0xFFFFFF becomes -1.
                    if (lost & 0x800000)
                        lost -= 0x1000000;
                    session.record.lastBlocks.push_back({read32(block), block[4], lost, read32(block + 8)});
                }
            } else if (packetType == 202 && size >= 12 && p[4] == 1) {
                // The first item of the first chunk, if it is a CNAME. The text begins 10 bytes
                // into the packet, so its stated length is capped at size - 10.
                session.record.cname.assign(reinterpret_cast<const char*>(p + 6), std::min<size_t>(p[5], size - 10));
            } else if (packetType == 203) {
                for (int i = 0; i < count && 4 + 4 * size_t(i) + 4 <= size; ++i)
                    session.record.byes.push_back(read32(p + 4 * i));
            } else if (packetType == 205 && count == 1 && size >= 16) {
                session.record.nacks++;
                Feedback nack{Feedback::Kind::Nack, sessionIndex(session), read32(p + 4), {}};
                // Each entry names one lost packet and a bit mask of the 16 after it: packet 100
                // with mask 0x0005 means 100, 101 and 103. The cast wraps past 65535 to 0.
                for (size_t at2 = 12; at2 + 4 <= size; at2 += 4) {
                    const uint16_t pid = read16(data + at + at2);
                    const uint16_t blp = read16(data + at + at2 + 2);
                    nack.sequences.push_back(pid);
                    for (int bit = 0; bit < 16; ++bit)
                        if (blp & (1 << bit))
                            nack.sequences.push_back(static_cast<uint16_t>(pid + bit + 1));
                }
                session.record.nackedSequences.insert(session.record.nackedSequences.end(), nack.sequences.begin(),
                                                      nack.sequences.end());
                relayFeedback(sessionIndex(session), data + at, size);
                if (m_feedback)
                    m_feedback(nack);
            } else if (packetType == 206 && count == 1 && size >= 12) {
                session.record.plis++;
                relayFeedback(sessionIndex(session), data + at, size);
                if (m_feedback)
                    m_feedback({Feedback::Kind::Pli, sessionIndex(session), read32(p + 4), {}});
            } else if (packetType == 206 && count == 4 && size >= 20) {
                session.record.firs++;
                relayFeedback(sessionIndex(session), data + at, size);
                if (m_feedback) // the SSRC the request names is its first entry's
                    m_feedback({Feedback::Kind::Fir, sessionIndex(session), read32(p + 8), {}});
            } else if (packetType == 206 && count == 15 && size >= 20 && std::memcmp(p + 8, "REMB", 4) == 0) {
                const uint8_t exponent = p[13] >> 2;
                // The reverse of what tick() writes: exponent 2 and mantissa 250000 give 1000000.
                const uint64_t mantissa = (uint64_t(p[13] & 0x03) << 16) | read16(p + 14);
                session.record.lastRemb = mantissa << exponent;
                session.record.rembs++;
            }
            at += size;
        }
        return;
    }
    if (plain < 12)
        return;
    const uint16_t sequence = read16(data + 2);
    const uint32_t ssrc = read32(data + 8);
    SsrcRecord& record = session.record.ssrcs[ssrc];
    // Counts packets of an SSRC the offer did not name; an offer that named none switches the
    // check off.
    if (!session.offered.empty()
        && std::find(session.offered.begin(), session.offered.end(), ssrc) == session.offered.end())
        session.record.foreignPackets++;
    if (session.seen[ssrc].count(sequence)) {
        record.resent++;
        return;
    }
    session.seen[ssrc][sequence] = true;
    // Counts jumps, not missing packets: 10 followed by 14 is one gap.
    if (record.packets > 0 && sequence != static_cast<uint16_t>(session.highest[ssrc] + 1))
        record.gaps++;
    record.packets++;
    // The signed 16-bit difference survives the wrap: 0 after 65535 differs by 1 and counts as
    // newer, while an older packet that comes late gives a negative value and is passed over.
    if (record.packets == 1 || static_cast<int16_t>(sequence - session.highest[ssrc]) > 0)
        session.highest[ssrc] = record.highest = sequence;
    // Our own VP8 depacketizer: the descriptor's length from its X, I, M, L, T, K bits.
    size_t at = 12 + 4 * size_t(data[0] & 0x0f);
    if (at >= size_t(plain))
        return;
    const uint8_t first = data[at];
    size_t descriptor = 1;
    if (first & 0x80) {
        const uint8_t x = data[at + 1];
        descriptor = 2;
        // The picture id takes two bytes when its own top bit is set, otherwise one.
        if (x & 0x80)
            descriptor += (data[at + descriptor] & 0x80) ? 2 : 1;
        if (x & 0x40)
            descriptor += 1;
        // T and K share a single byte, so either or both add just one.
        if (x & 0x30)
            descriptor += 1;
    }
    if (at + descriptor > size_t(plain))
        return;
    auto& partial = session.partial[ssrc];
    auto& assembly = session.assembly[ssrc];
    // The S bit alone is not enough, as later partitions also have one; only partition 0 opens a
    // frame.
    if ((first & 0x10) && (first & 0x07) == 0) { // the start of partition 0: a new frame
        partial.clear();
        // A frame lost whole (or its end) between the last one and this: this one refers to it.
        auto end = session.lastFrameEnd.find(ssrc);
        // A frame that is itself whole still counts as broken when its first packet does not
        // directly follow the last frame's end, as the frame it builds on may be missing.
        assembly = {true, end != session.lastFrameEnd.end() && sequence != uint16_t(end->second + 1), sequence};
    }
    // A packet out of order marks the frame incomplete too, even if all of its packets arrive in
    // the end, since payloads are appended in order of arrival.
    if (!assembly.started || sequence != assembly.next)
        assembly.broken = true;
    assembly.next = static_cast<uint16_t>(sequence + 1);
    partial.insert(partial.end(), data + at + descriptor, data + plain);
    // The marker bit is on a frame's last packet. The frame is recorded even when broken; only the
    // flag given to frameDone() tells the decoder.
    if (data[1] & 0x80) {
        record.frames.push_back(partial);
        record.frameTimestamps.push_back(read32(data + 4));
        record.frameArrivals.push_back(std::chrono::steady_clock::now());
        frameDone(sessionIndex(session), ssrc, partial, read32(data + 4), assembly.started && !assembly.broken);
        session.lastFrameEnd[ssrc] = sequence;
        partial.clear();
        assembly = {};
    }
    // Forwarding comes last and sends the packet with its header unchanged, encrypted anew for
    // each target.
    for (int to : targets)
        forwardRtp(*m_sessions[to], to, data, plain, false);
}

// Turns decoding on; frames finished earlier are not decoded later. The thread is started once,
// and a further call changes the size and rate only for streams whose decoder does not exist yet.
// After stop() it starts nothing.
void FakeMediaServer::setDecoding(int sourceWidth, int sourceHeight, int framerate)
{
    std::lock_guard<std::mutex> guard(m_decodeLock);
    m_sourceWidth = sourceWidth;
    m_sourceHeight = sourceHeight;
    m_sourceFramerate = framerate;
    if (!m_decodeThread.joinable() && !m_decodeStopping)
        m_decodeThread = std::thread([this] { decodeLoop(); });
}

// With the server's lock held: a frame put together, to the decoding thread when decoding is on.
void FakeMediaServer::frameDone(int session, uint32_t ssrc, std::vector<uint8_t> frame, uint32_t timestamp,
                                bool complete)
{
    std::lock_guard<std::mutex> guard(m_decodeLock);
    if (!m_decodeThread.joinable() || m_decodeStopping)
        return;
    m_decodeQueue.push_back({session, ssrc, std::move(frame), timestamp, complete, std::chrono::steady_clock::now()});
    m_decodeWake.notify_all();
}

void FakeMediaServer::decodeLoop()
{
    std::unique_lock<std::mutex> guard(m_decodeLock);
    while (true) {
        m_decodeWake.wait(guard, [this] { return m_decodeStopping || !m_decodeQueue.empty(); });
        if (m_decodeStopping)
            return;
        DecodeJob job = std::move(m_decodeQueue.front());
        m_decodeQueue.pop_front();
        // Set before the lock is released, so that decodingDone() does not see an empty queue and
        // report the end while this frame is still being decoded.
        m_decodeBusy = true;
        // Copied while m_decodeLock is held, as setDecoding() can change them during the decoding.
        const int width = m_sourceWidth, height = m_sourceHeight, framerate = m_sourceFramerate;
        guard.unlock(); // the network thread queues frames while this one decodes
        const LayerKey key{job.session, job.ssrc};
        bool ask = false;
        {
            std::lock_guard<std::mutex> decoding(m_decoderLock);
            // One decoder per session and SSRC, made with its first frame, since each simulcast
            // layer is a VP8 stream of its own with its own reference pictures.
            auto& decoder = m_decoders[key];
            if (!decoder) {
                decoder = std::make_unique<FakeLayerDecoder>(width, height, framerate, m_patterns);
                decoder->compareOnly(m_compareFrom, m_compareTo);
            }
            const auto now = std::chrono::steady_clock::now();
            if (decoder->decode(job.frame, job.timestamp, job.complete, job.arrived)) {
                auto last = m_lastKeyAsked.find(key);
                // While a stream waits for a key frame, each of its frames asks for one; at 30 a
                // second that would be about 9 requests in 300 ms, of which one is sent.
                if (last == m_lastKeyAsked.end() || now - last->second >= std::chrono::milliseconds(300)) {
                    m_lastKeyAsked[key] = now;
                    m_keyFramesAsked[key]++;
                    ask = true;
                }
            }
        }
        // Sent after m_decoderLock is released, because requestKeyFrame() takes m_lock and the two
        // are not to be nested here.
        if (ask)
            requestKeyFrame(job.session, job.ssrc);
        guard.lock();
        m_decodeBusy = false;
    }
}

// m_decoderLock is held during a decode, so this may wait for one to end. The copy includes the
// entry of every picture; decodedSoFar() is the cheaper choice for polling.
FakeLayerDecoder::Stats FakeMediaServer::decoded(int session, uint32_t ssrc) const
{
    std::lock_guard<std::mutex> guard(m_decoderLock);
    auto found = m_decoders.find({session, ssrc});
    return found == m_decoders.end() ? FakeLayerDecoder::Stats() : found->second->stats();
}

// Applies to decoders that exist and, through the stored range, to those made later.
void FakeMediaServer::compareOnly(int64_t from, int64_t to)
{
    std::lock_guard<std::mutex> guard(m_decoderLock);
    m_compareFrom = from;
    m_compareTo = to;
    for (auto& [key, decoder] : m_decoders)
        decoder->compareOnly(from, to);
}

// The number of pictures and the frame number of the newest, or 0 and -1 before the first.
std::pair<size_t, int64_t> FakeMediaServer::decodedSoFar(int session, uint32_t ssrc) const
{
    std::lock_guard<std::mutex> guard(m_decoderLock);
    auto found = m_decoders.find({session, ssrc});
    if (found == m_decoders.end() || found->second->stats().pictures.empty())
        return {0, -1};
    const auto& pictures = found->second->stats().pictures;
    return {pictures.size(), pictures.back().number};
}

uint64_t FakeMediaServer::keyFramesAsked(int session, uint32_t ssrc) const
{
    std::lock_guard<std::mutex> guard(m_decoderLock);
    auto found = m_keyFramesAsked.find({session, ssrc});
    return found == m_keyFramesAsked.end() ? 0 : found->second;
}

// True only says that the frames queued so far are finished; while clients are sending, another
// may follow at once.
bool FakeMediaServer::decodingDone() const
{
    std::lock_guard<std::mutex> guard(m_decodeLock);
    return m_decodeQueue.empty() && !m_decodeBusy;
}

// In the order the offer's group lists them, from the last offer given for that session; empty
// when it had no such group.
std::vector<uint32_t> FakeMediaServer::simulcastSsrcs(int session) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return session >= 0 && session < int(m_sessions.size()) ? m_sessions[session]->simulcast : std::vector<uint32_t>();
}

} // namespace fakes
