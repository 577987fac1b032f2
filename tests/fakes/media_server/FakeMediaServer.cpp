#include "tests/fakes/media_server/FakeMediaServer.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <sstream>

namespace fakes {

namespace {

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

void setLength(std::vector<uint8_t>& message, size_t length)
{
    message[2] = static_cast<uint8_t>(length >> 8);
    message[3] = static_cast<uint8_t>(length & 0xff);
}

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

void addIntegrity(std::vector<uint8_t>& message, const std::string& password)
{
    setLength(message, message.size() - 20 + 24);
    addAttribute(message, kMessageIntegrity, hmac(password, message.data(), message.size()));
}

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

bool parseStun(const uint8_t* data, size_t length, StunRequest* out)
{
    if (length < 20 || (data[0] & 0xc0) != 0 || read16(data + 2) + 20u != length || length % 4)
        return false;
    out->type = read16(data);
    out->cookie = read32(data + 4) == kCookie;
    for (size_t at = 20; at + 4 <= length;) {
        const uint16_t type = read16(data + at);
        const uint16_t size = read16(data + at + 2);
        if (at + 4 + size > length)
            return false;
        if (type == kUsername)
            out->username.assign(reinterpret_cast<const char*>(data + at + 4), size);
        else if (type == kUseCandidate)
            out->useCandidate = true;
        else if (type == kMessageIntegrity && size == 20)
            out->integrityAt = at;
        at += 4 + ((size + 3u) & ~3u);
    }
    return true;
}

bool integrityHolds(const uint8_t* data, const StunRequest& request, const std::string& password)
{
    if (request.integrityAt == 0)
        return false;
    std::vector<uint8_t> signedPart(data, data + request.integrityAt);
    setLength(signedPart, request.integrityAt - 20 + 24);
    return hmac(password, signedPart.data(), signedPart.size())
        == std::vector<uint8_t>(data + request.integrityAt + 4, data + request.integrityAt + 24);
}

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

std::string base64(const std::vector<uint8_t>& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    out.resize(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size())));
    return out;
}

} // namespace

FakeMediaServer::FakeMediaServer()
{
    m_ufrag = randomText(8);
    m_pwd = randomText(24);
    m_checkPwd = m_pwd;
    m_key.resize(30);
    RAND_bytes(m_key.data(), 30);
}

FakeMediaServer::~FakeMediaServer()
{
    stop();
}

bool FakeMediaServer::start()
{
    m_mediaSocket = openUdp(&m_mediaPort);
    m_stunSocket = openUdp(&m_stunPort);
    if (m_mediaSocket < 0 || m_stunSocket < 0)
        return false;
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void FakeMediaServer::stop()
{
    if (m_running.exchange(false) && m_thread.joinable())
        m_thread.join();
    for (int* fd : {&m_mediaSocket, &m_stunSocket})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

void FakeMediaServer::setCheckPassword(const std::string& password)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_checkPwd = password;
}

std::string FakeMediaServer::clientUfrag() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_clientUfrag;
}

std::vector<uint8_t> FakeMediaServer::clientKey() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_clientKey;
}

std::string FakeMediaServer::answer(const std::string& offer)
{
    std::string ufrag, key;
    std::istringstream lines(offer);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("a=ice-ufrag:", 0) == 0)
            ufrag = line.substr(12);
        else if (line.rfind("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:", 0) == 0)
            key = line.substr(42, 40);
    }
    std::vector<uint8_t> decoded(33);
    if (ufrag.empty() || key.size() != 40
        || EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(key.data()), 40) != 30)
        return "";
    decoded.resize(30);
    std::lock_guard<std::mutex> guard(m_lock);
    m_clientUfrag = ufrag;
    m_clientKey = decoded;
    std::ostringstream out;
    out << "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video\r\na=ice-lite\r\n"
        << "m=video " << m_mediaPort << " RTP/SAVPF 100 116 117\r\n"
        << "c=IN IP4 127.0.0.1\r\n"
        << "a=candidate:1 1 udp 2130706431 127.0.0.1 " << m_mediaPort << " typ host generation 0\r\n"
        << "a=ice-ufrag:" << m_ufrag << "\r\na=ice-pwd:" << m_pwd << "\r\n"
        << "a=mid:video\r\na=sendrecv\r\na=rtcp-mux\r\n"
        << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << base64(m_key) << "\r\n"
        << "a=rtpmap:100 VP8/90000\r\na=rtcp-fb:100 nack\r\na=rtcp-fb:100 nack pli\r\n"
        << "a=rtcp-fb:100 ccm fir\r\na=rtcp-fb:100 goog-remb\r\n"
        << "a=rtpmap:116 red/90000\r\na=rtpmap:117 ulpfec/90000\r\n";
    return out.str();
}

void FakeMediaServer::run()
{
    uint8_t buffer[2048];
    while (m_running) {
        pollfd fds[2] = {{m_mediaSocket, POLLIN, 0}, {m_stunSocket, POLLIN, 0}};
        if (poll(fds, 2, 20) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t length =
                recvfrom(fds[i].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (length <= 0 || m_silent)
                continue;
            if (i == 0)
                onMedia(buffer, static_cast<size_t>(length), from);
            else
                onStun(buffer, static_cast<size_t>(length), from);
        }
    }
}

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
    StunRequest request;
    if (length < 20 || (data[0] & 0xc0) != 0 || !parseStun(data, length, &request) || request.type != kBindingRequest
        || !request.cookie)
        return; // media comes with the next piece of the server
    std::string ufrag, pwd, clientUfrag;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ufrag = m_ufrag;
        pwd = m_checkPwd;
        clientUfrag = m_clientUfrag;
    }
    std::vector<uint8_t> message;
    if (request.username != ufrag + ":" + clientUfrag || !integrityHolds(data, request, pwd)) {
        ++m_checksRefused;
        message = response(kBindingError, data);
        addAttribute(message, kErrorCode, {0, 0, 4, 1, 'U', 'n', 'a', 'u', 't', 'h', 'o', 'r', 'i', 'z', 'e', 'd'});
        addFingerprint(message);
    } else {
        ++m_checksAnswered;
        if (request.useCandidate)
            ++m_nominations;
        message = response(kBindingSuccess, data);
        addAttribute(message, kXorMappedAddress, address(from, 0, true));
        addIntegrity(message, pwd);
        addFingerprint(message);
    }
    sendto(m_mediaSocket, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

} // namespace fakes
