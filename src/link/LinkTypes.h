// Named modes and results of the controller link.
#pragma once

// The kind of client announced at login; it selects the login's client code. The viewer is
// `Viewer`; the numbers are what the controller knows them by.
enum class ClientType : int {
    Viewer = 0,
    Client1 = 1,
    Client2 = 2,
    Client3 = 3,
    Client4 = 4,
    LanPanel5 = 5,  // 5..7 find their controller again on the LAN by its system name
    LanPanel6 = 6,
    LanPanel7 = 7,
    Client8 = 8,
    Client9 = 9,
    Loopback = 10,  // reconnects through the loopback link
};

constexpr int kClientTypeCount = 11;

// Whether the pump reopens a lost link by itself for this client type.
constexpr bool reconnects(ClientType type)
{
    switch (type) {
    case ClientType::LanPanel5:
    case ClientType::LanPanel6:
    case ClientType::LanPanel7:
    case ClientType::Loopback:
        return true;
    default:
        return false;
    }
}

// One step of the comm server's pump.
enum class PumpResult : int {
    Quiet = 0,     // nothing arrived
    Progress = 1,  // bytes arrived or a message was dispatched
    LinkDown = 2,  // the link is down or just closed
};

// One receive into the comm server's buffer.
enum class ReceiveResult { Nothing, Data, LinkDown };

// Cutting the next message off the received bytes.
enum class CutResult {
    Incomplete,  // no whole message yet
    Message,     // the next message's bytes were handed out
    Oversize,    // a message over the limit: the link was closed
};

enum class LoginResult {
    Accepted,
    NoChallenge,      // no challenge came ("No Response From Server")
    KeyRefused,       // the password cannot form a key; nothing was sent
    UnknownClient,    // a client type without a client code
    Rejected,         // the controller refused, or did not answer in time
};

// The operations that open or adopt a link.
enum class LinkResult {
    Up,
    NoConnection,    // no link could be opened (or none was given, or none was saved)
    LoginFailed,     // the link opened but the login failed; it was closed again
};
