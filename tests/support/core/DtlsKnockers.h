#pragma once

// Strangers at a DTLS server's door: many plain OpenSSL DTLS clients (no certificate checked), all
// driven without waiting from the one thread that calls run(), each on a UDP socket of its own
// bound to one of the given source addresses. Each either completes its handshake and then says
// nothing, or only sends its ClientHello with the server's cookie and goes no further. Nothing is
// sent when they go: they just fall silent, as a dead or hostile peer does.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace fakes {

class DtlsKnockers {
public:
    enum class Stop {
        AfterHandshake, // complete the handshake, then fall silent
        AfterCookie,    // send the ClientHello with the cookie, then fall silent
    };

    // count clients towards 127.0.0.1:port, from the sources in turn (each "127.x.y.z").
    DtlsKnockers(int port, int count, const std::vector<std::string>& sources, Stop stop) : m_stop(stop)
    {
        m_context = SSL_CTX_new(DTLS_client_method());
        SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        for (int i = 0; i < count; ++i) {
            Client client;
            client.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, sources[static_cast<size_t>(i) % sources.size()].c_str(), &local.sin_addr);
            if (client.fd < 0 || bind(client.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
                || connect(client.fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
                if (client.fd >= 0)
                    close(client.fd);
                continue;
            }
            client.ssl = SSL_new(m_context);
            BIO* bio = BIO_new_dgram(client.fd, BIO_NOCLOSE);
            BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, &server);
            SSL_set_bio(client.ssl, bio, bio);
            SSL_set_connect_state(client.ssl);
            m_clients.push_back(client);
        }
    }
    ~DtlsKnockers()
    {
        for (Client& client : m_clients) {
            SSL_free(client.ssl);
            close(client.fd);
        }
        SSL_CTX_free(m_context);
        ERR_clear_error();
    }
    DtlsKnockers(const DtlsKnockers&) = delete;
    DtlsKnockers& operator=(const DtlsKnockers&) = delete;

    // From now on each client sends each of its datagrams once: its retransmission timer is a
    // minute long, so one that a server never reads stalls that client for the rest of a run.
    void neverRetransmit()
    {
        for (Client& client : m_clients)
            DTLS_set_timer_cb(client.ssl, [](SSL*, unsigned int) -> unsigned int { return 60000000; });
    }

    // Drives every client until each is done (or failed), the time is up or cancel is set.
    void run(std::chrono::milliseconds budget, const std::atomic<bool>* cancel = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + budget;
        for (Client& client : m_clients)
            if (!client.finished)
                step(client);
        while (std::chrono::steady_clock::now() < deadline && !(cancel && cancel->load())) {
            std::vector<pollfd> fds;
            std::vector<Client*> waiting;
            int timeoutMs = 50;
            for (Client& client : m_clients) {
                if (client.finished)
                    continue;
                timeval due{};
                if (DTLSv1_get_timeout(client.ssl, &due) == 1)
                    timeoutMs = std::min(timeoutMs, static_cast<int>(due.tv_sec * 1000 + due.tv_usec / 1000));
                fds.push_back(pollfd{client.fd, POLLIN, 0});
                waiting.push_back(&client);
            }
            if (waiting.empty())
                return;
            poll(fds.data(), fds.size(), std::max(timeoutMs, 0));
            for (size_t i = 0; i < waiting.size(); ++i) {
                timeval due{};
                const bool retransmit =
                    DTLSv1_get_timeout(waiting[i]->ssl, &due) == 1 && due.tv_sec == 0 && due.tv_usec == 0;
                if (retransmit)
                    DTLSv1_handle_timeout(waiting[i]->ssl);
                if (fds[i].revents != 0 || retransmit)
                    step(*waiting[i]);
            }
        }
    }

    // After run(): drives on only the clients the server let past the cookie exchange (those that
    // got its ServerHello), until each has finished its handshake or the time is up. The others
    // fall silent at once, so no new ClientHello goes out. On a loaded machine the server may
    // answer the admitted ones after run()'s budget.
    void finishAdmitted(std::chrono::milliseconds budget)
    {
        for (Client& client : m_clients) {
            const OSSL_HANDSHAKE_STATE state = SSL_get_state(client.ssl);
            if (state == TLS_ST_BEFORE || state == TLS_ST_CW_CLNT_HELLO || state == DTLS_ST_CR_HELLO_VERIFY_REQUEST)
                client.finished = true;
        }
        run(budget);
    }

    int connected() const
    {
        return static_cast<int>(
            std::count_if(m_clients.begin(), m_clients.end(), [](const Client& c) { return c.connected; }));
    }
    int size() const { return static_cast<int>(m_clients.size()); }

private:
    struct Client {
        int fd = -1;
        SSL* ssl = nullptr;
        int steps = 0;
        bool connected = false;
        bool finished = false;
    };

    void step(Client& client)
    {
        ERR_clear_error();
        const int result = SSL_do_handshake(client.ssl);
        ++client.steps;
        if (result == 1) {
            client.connected = true;
            client.finished = true;
            return;
        }
        const int error = SSL_get_error(client.ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            client.finished = true;
        // The first step sends the ClientHello, the second answers the server's cookie request
        // with the cookie.
        if (m_stop == Stop::AfterCookie && client.steps >= 2)
            client.finished = true;
        ERR_clear_error();
    }

    Stop m_stop;
    SSL_CTX* m_context = nullptr;
    std::vector<Client> m_clients;
};

} // namespace fakes
