// A controller for tests: listens on loopback, checks the link primer, runs the login
// against a configured password, answers a few requests, plays messages and records what
// the viewer sends. It frames and parses messages with its own code and checks the login
// response with OpenSSL's AES, so that it does not share the viewer's implementation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

struct TestCtlMessage {
    int sinkId = 0;
    int msgId = 0;
    std::vector<uint8_t> payload;
};

// Reads a payload front to back; any read past the end sets bad and yields zeros.
struct TestCtlReader {
    explicit TestCtlReader(const std::vector<uint8_t>& data) : d(data) {}
    int32_t I32();
    bool Bytes(uint8_t* out, size_t n);
    // A string field, 8-bit or of 16-bit units (top bit of its length), in both forms.
    struct Text {
        std::string narrow;
        std::u16string wide;
        bool isWide = false;
    };
    Text Str();

    const std::vector<uint8_t>& d;
    size_t pos = 0;
    bool bad = false;
};

// The fields of a login message (27) as the controller read them.
struct TestCtlLogin {
    bool parsed = false;
    int32_t version = 0;
    int32_t clientCode = 0;
    std::string product;
    int32_t responseLength = 0;
    uint8_t response[16] = {};
    int32_t loginValue = 0;
    std::string uuid, uuid2, osVersion;
    std::u16string machineName;
    bool machineNameWide = false;
};

class CTestController {
public:
    struct Options {
        std::string password;
        std::string challenge = "ChallengeText-01";
        std::string systemName = "Test Controller";
        std::string versionText = "V";
        int32_t versionMajor = 8, versionMinor = 3, versionBuild = 123;
        int32_t sessionId = 7;
        bool checkPrimer = true;
        bool answerChallenge = true; // false: the controller never answers
        bool answerLogin = true;
        int rejectId = 29;
        bool answerVersion = true;
        // Wire-form messages sent once the login was accepted (or, with playAfterId, once
        // that message of the viewer was answered: 20000 for an interface after session start).
        std::vector<std::vector<uint8_t>> play;
        int playAfterId = 0;
        // Bytes per send call for played messages (0: each message in one call).
        size_t playChunk = 0;
        int playChunkPauseMs = 0;
        // Close the link after this many played bytes (0: never).
        size_t dropAfterBytes = 0;
        // Once the session started (20000 answered), a ping (20155: sequence number, then
        // milliseconds) this often, as a controller keeps its link alive; 0 stays quiet.
        int pingMs = 2000;
        // The receive buffer of the link's socket in bytes (the system doubles it); 0 keeps the
        // system's, which grows as the controller reads. A small one makes a controller that
        // stops reading fill up at once.
        int receiveBuffer = 0;
        // Bytes per second the controller reads at most (0: as fast as they come), as a slow
        // but live controller does. Its pings go out from the thread that reads, so that a ping
        // held by a viewer that reads nothing holds the reading too: a slow reader pings not.
        size_t readRate = 0;
        // Called on the controller's thread for each message of the viewer, after the
        // controller's own answer; what it returns is sent, in order.
        std::function<std::vector<std::vector<uint8_t>>(const TestCtlMessage&)> answer;
    };

    CTestController();
    ~CTestController();
    CTestController(const CTestController&) = delete;
    CTestController& operator=(const CTestController&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port); the port, or -1. Tests that run the
    // controller inside a network namespace of their own may give that namespace's address
    // (network order).
    int Start(const Options& options, int port = 0, uint32_t address = 0);
    void Stop();
    int GetPort() const { return m_port; }
    sockaddr_in GetAddress() const;

    // What the viewer sent, in order (primer excluded).
    std::vector<TestCtlMessage> Received();
    bool WaitForMessage(int msgId, int timeoutMs);
    // Waits until done holds for what the viewer sent so far (checked at each message); false
    // when timeoutMs passed first.
    bool WaitForReceived(const std::function<bool(const std::vector<TestCtlMessage>&)>& done, int timeoutMs);
    int CountReceived(int msgId);
    TestCtlLogin GetLogin();
    int GetConnections() const { return m_connections.load(); }
    int GetPingsSent() const { return m_pingsSent.load(); }
    bool PrimerSeen() const { return m_primerOk.load(); }
    bool LoginAccepted() const { return m_loginAccepted.load(); }
    bool WaitForLogin(int timeoutMs);
    bool WaitForClient(int timeoutMs);

    // Raw bytes to the current viewer link; false when none.
    bool SendRaw(const void* data, size_t length);
    bool SendMessage(int sinkId, int msgId, const std::vector<uint8_t>& payload);
    void DropClient();
    // Ends what the controller sends on the current link (the viewer reads the end of it),
    // still reading what the viewer sends.
    void CloseSending();
    // From now on the controller reads nothing more of the viewer's link (a controller that
    // hangs): once the socket's buffers are full the viewer's sends find no room. It still
    // sends.
    void StopReading();
    // Reads the viewer's link again after StopReading.
    void ResumeReading();
    // Shuts the current link down without waiting for a send in progress, which then fails:
    // a send blocked on a viewer that has gone may otherwise wait for TCP to give up.
    void ShutdownClient();

    // Wire form of one message.
    static std::vector<uint8_t> Build(int sinkId, int msgId, const std::vector<uint8_t>& payload);
    static void PutInt32(std::vector<uint8_t>& out, int32_t v);
    static void PutString(std::vector<uint8_t>& out, const std::string& text);
    // The response a viewer must send for the password and challenge; false when no key forms.
    static bool ExpectedResponse(const std::string& password, const std::string& challenge, uint8_t out[16]);
    // Messages of a file holding wire-form messages back to back; false on a malformed file.
    static bool LoadMessages(const std::string& path, std::vector<std::vector<uint8_t>>* out);
    static bool SaveMessages(const std::string& path, const std::vector<TestCtlMessage>& messages);

private:
    void Run();
    void Serve(int client);
    void Handle(int client, const TestCtlMessage& m);
    void Play(int client);
    void SendPing(int client);
    bool SendAll(int client, const void* data, size_t length);
    void ParseLogin(const TestCtlMessage& m, TestCtlLogin* out);

    Options m_options;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = -1;
    uint32_t m_address = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_reading{true};

    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<TestCtlMessage> m_received;
    TestCtlLogin m_login;
    int m_client = -1;
    std::mutex m_sendLock;

    std::atomic<int> m_connections{0};
    std::atomic<int> m_pingsSent{0};
    bool m_sessionStarted = false; // on the current link; the controller thread's own
    std::atomic<bool> m_primerOk{false};
    std::atomic<bool> m_loginAccepted{false};
};
