// Shared helpers of the link tests: a private temporary directory, a recording sink and a
// comm server whose link is one end of a socket pair.
#pragma once

#include "TestController.h"
#include "link/KTMSG.h"
#include "link/KTServer.h"
#include "foundation/KTTime.h"
#include "link/QuixConnection.h"

#include <algorithm>
#include <cstdlib>
#include <poll.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

class ScopedTempDir {
public:
    ScopedTempDir()
    {
        const char* base = getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/ovix-link-test-XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()))
            m_path = buf.data();
    }
    ~ScopedTempDir()
    {
        if (!m_path.empty()) {
            std::string cmd = "rm -rf '" + m_path + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
    // With the separator at the end, as the comm server expects it.
    std::string Dir() const { return m_path + "/"; }
    std::string File(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct Seen {
    int sinkId;
    int msgId;
    bool operator==(const Seen& o) const { return sinkId == o.sinkId && msgId == o.msgId; }
};

class RecordingSink : public CSocketSink {
public:
    void OnMessage(const CKTMSG* m) override { messages.push_back({m->GetSinkId(), m->GetMsgId()}); }
    void OnConnectionState(int state) override { states.push_back(state); }
    int Count(int msgId) const
    {
        int n = 0;
        for (const Seen& s : messages)
            n += s.msgId == msgId;
        return n;
    }
    std::vector<Seen> messages;
    std::vector<int> states;
};

inline std::vector<uint8_t> Wire(int sinkId, int msgId, const std::vector<uint8_t>& payload = {})
{
    return CTestController::Build(sinkId, msgId, payload);
}

// A comm server whose link is one end of a socket pair; the test writes the other end.
class PairedServer {
public:
    PairedServer()
    {
        server.reset(new CKTServer(dir.Dir().c_str()));
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            server->AdoptSocket(sv[0]);
            peer = sv[1];
        }
    }
    ~PairedServer()
    {
        server.reset();
        if (peer >= 0)
            close(peer);
    }
    bool Write(const std::vector<uint8_t>& bytes)
    {
        return write(peer, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Reads one message the server sent; false on time-out.
    bool ReadMessage(TestCtlMessage* out, int timeoutMs = 2000);

    ScopedTempDir dir;
    std::unique_ptr<CKTServer> server;
    int peer = -1;
};

inline bool PairedServer::ReadMessage(TestCtlMessage* out, int timeoutMs)
{
    std::vector<uint8_t> in;
    auto readSome = [&](size_t want) {
        while (in.size() < want) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                return false;
            uint8_t b[4096];
            ssize_t n = read(peer, b, std::min(sizeof(b), want - in.size()));
            if (n <= 0)
                return false;
            in.insert(in.end(), b, b + n);
        }
        return true;
    };
    if (!readSome(8))
        return false;
    uint32_t len = in[4] | in[5] << 8 | in[6] << 16 | static_cast<uint32_t>(in[7]) << 24;
    if (!readSome(8 + len))
        return false;
    out->sinkId = static_cast<int16_t>(in[0] | in[1] << 8);
    out->msgId = static_cast<int16_t>(in[2] | in[3] << 8);
    out->payload.assign(in.begin() + 8, in.end());
    return true;
}

// Pumps in 20 ms steps until done() holds or timeoutMs have passed; the last pump result.
template <typename Done>
PumpResult PumpUntil(CKTServer* server, Done done, unsigned timeoutMs = 10000)
{
    PumpResult result = PumpResult::Quiet;
    uint32_t start = GetTickMs();
    while (!done(result) && ElapsedMs(start) < timeoutMs)
        result = server->Pump(20);
    return result;
}
