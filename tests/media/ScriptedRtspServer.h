// An RTSP server on loopback that answers each request with what the test scripts, and keeps
// every request's exact bytes. It takes one connection at a time (the next once that one
// closed, or the test dropped it); Send puts raw bytes (interleaved frames) on it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One worker thread accepts, reads, splits the input into requests and passes each to the
// responder, whose result goes out through the same Send that tests call from their own threads.
// Drop and the destructor only set flags, which the worker picks up between polls. m_lock guards
// the records of requests and accept times, m_sendLock the connection while it is written to or
// replaced. The two locks are not held together.
class ScriptedRtspServer {
public:
    // Reply bytes for the request (its index counts from 0); empty: no reply.
    using Responder = std::function<std::string(const std::string& request, int index)>;

    explicit ScriptedRtspServer(Responder responder) : m_responder(std::move(responder))
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Port 0 in the zeroed address lets the system pick a free one, which getsockname reads
        // back. If a step fails, Port() stays 0.
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_listen, 2) == 0 &&
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedRtspServer()
    {
        m_stop = true;
        // The join comes before the closes, so the worker cannot poll or read a descriptor that is
        // already closed. A responder that blocks also holds up this destructor.
        m_thread.join();
        if (m_peer >= 0)
            close(m_peer);
        close(m_listen);
    }
    ScriptedRtspServer(const ScriptedRtspServer&) = delete;
    ScriptedRtspServer& operator=(const ScriptedRtspServer&) = delete;

    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path) const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + path; }

    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_requests;
    }
    // Waits (bounded) until at least n requests came.
    bool WaitForRequests(size_t n, int ms = 5000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (Requests().size() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void Send(const std::string& bytes)
    {
        // Held across the send so that the worker cannot close the socket midway. MSG_NOSIGNAL
        // turns a write to a closed connection into an error instead of a SIGPIPE that would end
        // the test. Without a connection the bytes are discarded.
        std::lock_guard<std::mutex> g(m_sendLock);
        if (m_peer >= 0)
            send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // The server closes the connection it has.
    void Drop() { m_drop = true; }
    // When each connection was accepted.
    std::vector<std::chrono::steady_clock::time_point> Accepted()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_accepted;
    }

private:
    void Run()
    {
        std::string in;
        while (!m_stop) {
            // The exchange runs first, so a Drop made while nobody is connected is used up and
            // does not hit the next client.
            if (m_drop.exchange(false) && m_peer >= 0) {
                std::lock_guard<std::mutex> g(m_sendLock);
                close(m_peer);
                m_peer = -1;
                // Half a request from the old connection must not become the start of the next
                // one's first.
                in.clear();
            }
            // While a client is connected the listening socket is not polled, so a second client
            // waits in the backlog. Reading m_peer without the lock is fine here, as only this
            // thread changes it while it runs.
            const int fd = m_peer >= 0 ? m_peer : m_listen;
            pollfd p{fd, POLLIN, 0};
            // The 20 ms limit bounds how long an idle worker takes to notice m_stop or m_drop.
            if (poll(&p, 1, 20) <= 0)
                continue;
            if (m_peer < 0) {
                const int peer = accept(m_listen, nullptr, nullptr);
                {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_accepted.push_back(std::chrono::steady_clock::now());
                }
                std::lock_guard<std::mutex> g(m_sendLock);
                m_peer = peer;
                continue;
            }
            char buf[4096];
            const ssize_t n = recv(m_peer, buf, sizeof buf, 0);
            if (n <= 0) {
                std::lock_guard<std::mutex> g(m_sendLock);
                close(m_peer);
                m_peer = -1;
                in.clear();
                continue;
            }
            in.append(buf, static_cast<size_t>(n));
            size_t end;
            // One read may bring several requests or part of one. After "A\r\n\r\nB" the request
            // "A\r\n\r\n" is handled and "B" stays in the buffer until its own blank line arrives.
            while ((end = in.find("\r\n\r\n")) != std::string::npos) {
                const std::string request = in.substr(0, end + 4);
                in.erase(0, end + 4);
                int index;
                {
                    std::lock_guard<std::mutex> g(m_lock);
                    // Requests are kept across connections, so the index goes on counting after a
                    // reconnect.
                    index = static_cast<int>(m_requests.size());
                    m_requests.push_back(request);
                }
                // Called without a lock held, so the responder may itself use Requests() or
                // Send(). The request is already recorded, so WaitForRequests can return before
                // the reply has gone out.
                const std::string reply = m_responder(request, index);
                if (!reply.empty())
                    Send(reply);
            }
        }
    }

    Responder m_responder;
    int m_listen = -1;
    int m_peer = -1;
    uint16_t m_port = 0;
    std::mutex m_lock;
    std::mutex m_sendLock;
    std::vector<std::string> m_requests;
    std::vector<std::chrono::steady_clock::time_point> m_accepted;
    std::atomic<bool> m_stop{false}, m_drop{false};
    std::thread m_thread;
};

// The CSeq of a request, for replies that echo it.
inline std::string CSeqOf(const std::string& request)
{
    const size_t at = request.find("CSeq: ");
    if (at == std::string::npos)
        return "0";
    // For "CSeq: 12\r\n" this skips the six characters of the name and returns "12".
    return request.substr(at + 6, request.find("\r\n", at) - at - 6);
}

inline std::string MethodOf(const std::string& request) { return request.substr(0, request.find(' ')); }

// Each line in headers must bring its own "\r\n", because Content-Length or the closing blank line
// follows directly. A body of 5 bytes adds "Content-Length: 5"; an empty one adds no such header.
inline std::string Reply(const std::string& request, const std::string& status, const std::string& headers = "",
                         const std::string& body = "")
{
    std::string r = "RTSP/1.0 " + status + "\r\nCSeq: " + CSeqOf(request) + "\r\n" + headers;
    if (!body.empty())
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}
