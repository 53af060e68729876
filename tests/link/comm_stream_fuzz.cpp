// Feeds arbitrary bytes to the comm server as the controller's stream: framing, routing
// and the version message must hold whatever arrives.
#include "link/KTMSG.h"
#include "link/KTServer.h"
#include "link/QuixConnection.h"

#include "foundation/KTString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class ReadingSink : public CSocketSink {
public:
    void OnMessage(const CKTMSG* m) override
    {
        CKTMSG copy(*m);
        CKTString s;
        copy.ReadString(s);
        copy.GetInt32();
        copy.GetRect();
    }
};

CKTServer* Server()
{
    static CKTServer* server = [] {
        std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/";
        return new CKTServer(dir.c_str());
    }();
    return server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 60000)
        return 0; // stays within one socket buffer, so the write never blocks
    CKTServer* server = Server();
    static ReadingSink main, other;
    static bool once = [&] {
        server->AddSink(&main);
        server->AddSink(&other);
        SetMainWindowSink(&main);
        return true;
    }();
    (void)once;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    server->AdoptSocket(sv[0]);
    if (size > 0 && write(sv[1], data, size) != static_cast<ssize_t>(size)) {
    }
    close(sv[1]);
    for (int i = 0; i < 64 && server->Pump(0) != PumpResult::LinkDown; i++) {
    }
    server->GetConnection()->Close();
    server->Pump(0);
    return 0;
}
