// What the controller answers to a login and to the shell's first queries, as bytes on the
// link: the challenge (15), the verdict (28, or anything else), the version (8121), the
// system-name reply (8059) and the session-start reply (20001), in any order and shape. The
// shell's own sequence runs over them: login, system name, session start.
#include "app/Comm.h"
#include "app/MainWndBridge.h"
#include "link/KTServer.h"
#include "ui/MainWnd.h"

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class Listener : public CConnectionListener {
public:
    void OnStatus(const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Stays within one socket buffer, so the write never blocks.
    if (size > 60000)
        return 0;
    CKTComm::InitInstance();
    CKTServer* server = static_cast<CKTServer*>(CKTComm::GetInstanceHandle());
    int sv[2];
    if (!server || socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        CKTComm::ReleaseInstance();
        return 0;
    }
    // The controller's side ends after its bytes: a reply that is not there ends its query
    // with the link instead of its time-out.
    if (size > 0 && write(sv[1], data, size) != static_cast<ssize_t>(size)) {
    }
    shutdown(sv[1], SHUT_WR);
    if (server->AdoptSocket(sv[0]) == LinkResult::Up) {
        Listener listener;
        if (server->Login(&listener) == LoginResult::Accepted) {
            CNSMainWnd::GetSystemName();
            CNSMainWnd::InitSession(0, 1024, 576);
        }
        for (int i = 0; i < 8 && server->Pump(0) != PumpResult::LinkDown; ++i) {
        }
    }
    CKTComm::ReleaseInstance();
    close(sv[1]);
    return 0;
}
