/*
 * Runs the HTTP client against a small server on the loopback address and checks both the page it
 * returns and the requests it sent. The server works in its own thread, gives one prepared
 * response per connection and closes it, so each redirect or retry appears as a further entry in
 * Requests(). The tests take ownership of the returned pages. BuildRedirectRequest is checked on
 * text alone.
 */
#include "link/HtmlPage.h"
#include "link/HttpClient.h"
#include "link/HttpConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Loopback HTTP server: answers each connection with the next canned response
// ("{PORT}" is replaced by its own port), records the requests, then closes.
class FakeHttpServer {
public:
    explicit FakeHttpServer(std::vector<std::string> responses) : responses_(std::move(responses))
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        addr_.sin_family = AF_INET;
        addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free one, which getsockname then reports. Listening
        // starts before the thread does, so a client can connect as soon as the constructor
        // returns.
        bind(fd_, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_);
        socklen_t len = sizeof addr_;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &len);
        listen(fd_, 8);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeHttpServer()
    {
        stop_ = true;
        // The thread must have ended before the socket is closed, or Run could poll a descriptor
        // that is already gone.
        thread_.join();
        close(fd_);
    }
    const sockaddr_in& Address() const { return addr_; }
    int Port() const { return ntohs(addr_.sin_port); }
    std::vector<std::string> Requests()
    {
        // Returns a copy made under the lock, since Run may be adding a request at the same time.
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void Run()
    {
        size_t next = 0;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short wait makes the loop look at stop_ again about every 20 ms when nobody
            // connects.
            if (poll(&p, 1, 20) != 1)
                continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string req;
            char buf[4096];
            // Reads up to the empty line that ends the header. A client that closes or stays
            // silent for two seconds ends the loop too, and what had arrived by then is recorded.
            while (req.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 2000) != 1)
                    break;
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                req.append(buf, size_t(n));
            }
            {
                // Recorded before the response goes out, so a client that has its answer finds its
                // request in the list.
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(req);
            }
            // When the responses are used up, a connection is closed without an answer.
            if (next < responses_.size()) {
                std::string r = responses_[next++];
                size_t at = r.find("{PORT}");
                if (at != std::string::npos)
                    r.replace(at, 6, std::to_string(Port()));
                // Without MSG_NOSIGNAL a client that has already closed would end the whole test
                // program with SIGPIPE.
                send(c, r.data(), r.size(), MSG_NOSIGNAL);
            }
            close(c);
        }
    }

    int fd_ = -1;
    sockaddr_in addr_{};
    std::vector<std::string> responses_;
    std::vector<std::string> requests_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The stated length matches the five bytes of the body, so the page is complete without waiting
// for the connection to close.
const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

TEST(HttpClient, GetPageReadsUntilTheResponseIsComplete)
{
    FakeHttpServer server({kOk});
    std::unique_ptr<CHTMLPage> page(HttpGetWithRedirects(server.Address(), "GET / HTTP/1.0\r\n\r\n", nullptr, 0, 5000));
    ASSERT_TRUE(page);
    EXPECT_STREQ(page->GetText(), kOk);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "GET / HTTP/1.0\r\n\r\n");
}

TEST(HttpClient, FollowsRedirectsAndBuildsTheirRequests)
{
    // The port is known only once the server runs, hence the placeholder in the locations.
    FakeHttpServer server({
        "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{PORT}/next/page\r\n\r\n",
        "HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1:{PORT}/final\r\n\r\n",
        kOk,
    });
    std::unique_ptr<CHTMLPage> page(HttpGetWithRedirects(server.Address(), "GET / HTTP/1.0\r\n\r\n", "", 0, 5000));
    ASSERT_TRUE(page);
    EXPECT_STREQ(page->GetText(), kOk);
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    std::string host = "127.0.0.1:" + std::to_string(server.Port());
    // The first request is the caller's own text; from the second on the client builds them, with
    // the port kept in the Host line.
    EXPECT_EQ(reqs[1], "GET /next/page HTTP/1.0\r\nAccept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.0.3705)\r\nHost: " +
                           host + "\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(reqs[2].substr(0, 15), "GET /final HTTP");
}

TEST(HttpClient, ErrorPagesGiveNullAndRequestTimeoutIsRetried)
{
    for (const char* error : {"HTTP/1.1 404 Not Found\r\n\r\n", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"}) {
        FakeHttpServer server({error});
        EXPECT_EQ(HttpGetWithRedirects(server.Address(), "GET / HTTP/1.0\r\n\r\n", "", 0, 3000), nullptr) << error;
    }
    // The second response can only be reached by asking again, so getting the good page proves the
    // retry.
    FakeHttpServer server({"HTTP/1.1 408 Request Time-out\r\nContent-Length: 0\r\n\r\n", kOk});
    std::unique_ptr<CHTMLPage> page(HttpGetWithRedirects(server.Address(), "GET / HTTP/1.0\r\n\r\n", "", 0, 5000));
    ASSERT_TRUE(page);
    EXPECT_STREQ(page->GetText(), kOk);
}

TEST(HttpClient, EndlessRedirectsStopAfterFive)
{
    // Ten responses are more than the client may use: the first request and five redirects make 6.
    // The last redirect page is then returned as it is, not null.
    std::vector<std::string> loop(10, "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{PORT}/again\r\n\r\n");
    FakeHttpServer server(loop);
    std::unique_ptr<CHTMLPage> page(HttpGetWithRedirects(server.Address(), "GET / HTTP/1.0\r\n\r\n", "", 0, 5000));
    ASSERT_TRUE(page);
    EXPECT_NE(strstr(page->GetText(), "302 Found"), nullptr);
    EXPECT_EQ(server.Requests().size(), 6u);
}

TEST(HttpClient, BuildRedirectRequest)
{
    std::string host;
    int https = -1;
    EXPECT_EQ(BuildRedirectRequest("HTTP/1.1 301 X\r\nLocation: https://secure.test/x\r\n\r\n", host, &https).substr(0, 12),
              "GET /x HTTP/");
    EXPECT_EQ(host, "secure.test");
    EXPECT_EQ(https, 1);
    // Without a location the result is empty, and the host left over from the call before is
    // cleared.
    EXPECT_EQ(BuildRedirectRequest("HTTP/1.1 301 X\r\n\r\n", host, &https), "");
    EXPECT_EQ(host, "");
}

TEST(HttpClient, HttpGetByHostText)
{
    FakeHttpServer server({kOk});
    std::string host = "127.0.0.1:" + std::to_string(server.Port());
    std::unique_ptr<CHTMLPage> page(HttpGet(host.c_str(), "GET / HTTP/1.0\r\n\r\n", "hello", 1, 5000));
    ASSERT_TRUE(page);
    EXPECT_STREQ(page->GetText(), kOk);
}

TEST(ProbeHTTP, AnswersAndAuthorization)
{
    // Any of these statuses proves that a web server is there, but 401 is reported apart from 200
    // and 404. Mode 1 adds the authorization line, whose value is the Base64 form of user and
    // password joined by a colon; the colon inside the password is kept.
    struct Case {
        const char* response;
        int mode;
        int expect;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", 0, kProbeAnswered},
        {"HTTP/1.0 404 Not Found\r\n\r\n", 1, kProbeAnswered},
        {"HTTP/1.0 401 Unauthorized\r\n\r\n", 1, kProbeUnexpected},
    };
    for (const Case& c : cases) {
        FakeHttpServer server({c.response});
        EXPECT_EQ(ProbeHTTP(server.Address(), "admin", "pa:ss", c.mode), c.expect) << c.response;
        auto reqs = server.Requests();
        ASSERT_EQ(reqs.size(), 1u);
        if (c.mode == 1)
            EXPECT_EQ(reqs[0], "GET / HTTP/1.0\r\nAuthorization: Basic YWRtaW46cGE6c3M=\r\n\r\n");
        else
            EXPECT_EQ(reqs[0], "GET / HTTP/1.0\r\n\r\n\r\n"); // the empty header line is kept
    }
    sockaddr_in closed;
    {
        // The server is gone at the end of this block, which leaves an address where nothing
        // listens any more.
        FakeHttpServer server({});
        closed = server.Address();
    }
    EXPECT_EQ(ProbeHTTP(closed, "", "", 0), kProbeNoAnswer);
}

} // namespace
